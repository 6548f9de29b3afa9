#include "PreviewControl.h"

#include "covers/PrinterDevice.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// TPreviewDeviceInfo

TPreviewDeviceInfo::TPreviewDeviceInfo()
{
    SetDefaults();
}

void TPreviewDeviceInfo::SetDefaults()
{
    // An A4 sheet at 300 dpi with strips of 40 pixels.
    FLogPixelsX = FLogPixelsY = 300;
    FPageWidth = 2400;
    FPageHeight = 3281;
    FPhysicalWidth = 2480;
    FPhysicalHeight = 3507;
    FOffsetLeft = FOffsetTop = FOffsetRight = FOffsetBottom = 40;
}

void TPreviewDeviceInfo::SetReferenceHandle(const TPrinterDevice* printer)
{
    FReference = printer;
    if (!printer) {
        SetDefaults();
    } else {
        // The sheet as the printer's jobs are placed on it.
        const TPrintableArea area = printer->PrintableArea();
        FLogPixelsX = std::max(1, area.DpiX);
        FLogPixelsY = std::max(1, area.DpiY);
        FPageWidth = std::max(1, area.Printable.width());
        FPageHeight = std::max(1, area.Printable.height());
        FPhysicalWidth = std::max(area.Paper.width(), FPageWidth);
        FPhysicalHeight = std::max(area.Paper.height(), FPageHeight);
        FOffsetLeft = std::max(0, area.Printable.left());
        FOffsetTop = std::max(0, area.Printable.top());
        FOffsetRight =
            FPageWidth == FPhysicalWidth ? FOffsetLeft : std::max(0, FPhysicalWidth - FPageWidth - FOffsetLeft);
        FOffsetBottom =
            FPageHeight == FPhysicalHeight ? FOffsetTop : std::max(0, FPhysicalHeight - FPageHeight - FOffsetTop);
    }
    if (OnChange)
        OnChange();
}

// ---------------------------------------------------------------------------
// TPreviewControl

namespace {

// Lays the control out again when a scope ends, also when it ends by an error.
class TRelayout {
public:
    explicit TRelayout(std::function<void()> relayout) : FRelayout(std::move(relayout)) {}
    ~TRelayout() { FRelayout(); }
    TRelayout(const TRelayout&) = delete;
    TRelayout& operator=(const TRelayout&) = delete;

private:
    std::function<void()> FRelayout;
};

constexpr int ShadowOffset = 3;
const QColor SelectionColour(0, 0, 128); // navy

} // namespace

TPreviewControl::TPreviewControl(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    FDeviceInfo.OnChange = [this] {
        UpdateLayout();
        viewport()->update();
    };
    horizontalScrollBar()->setEnabled(false);
    verticalScrollBar()->setEnabled(false);
}

TPreviewControl::~TPreviewControl() = default;

void TPreviewControl::Clear()
{
    FPages.clear();
    FSelectedPage = -1;
    UpdateLayout();
    viewport()->update();
}

void TPreviewControl::Add()
{
    const TRelayout relayout([this] {
        UpdateLayout();
        viewport()->update();
    });
    const TPreviewDeviceInfo& d = FDeviceInfo;
    const QRect pageRect(QPoint(0, 0), QSize(d.PhysicalWidth(), d.PhysicalHeight()));
    const QRect printRect(QPoint(d.OffsetLeft(), d.OffsetTop()),
                          QPoint(d.PhysicalWidth() - d.OffsetRight() - 1, d.PhysicalHeight() - d.OffsetBottom() - 1));
    bool needMorePages = false;
    do {
        FPages.push_back(std::make_unique<TPageRecording>(pageRect.size(), d.LogPixelsX(), d.LogPixelsY()));
        const int index = PageCount() - 1;
        needMorePages = false;
        QPainter canvas(FPages.back().get()); // the recording ends with the canvas
        if (OnAddPage)
            OnAddPage(this, index, &canvas, pageRect, printRect, needMorePages);
    } while (needMorePages);
}

QSizeF TPreviewControl::TrueScreenSize() const
{
    return QSizeF(double(FDeviceInfo.PhysicalWidth()) * logicalDpiX() / FDeviceInfo.LogPixelsX(),
                  double(FDeviceInfo.PhysicalHeight()) * logicalDpiY() / FDeviceInfo.LogPixelsY());
}

QSize TPreviewControl::PageScreenSize() const
{
    const QSizeF size = TrueScreenSize() * (FScale / 100.0);
    return QSize(std::max(1, qRound(size.width())), std::max(1, qRound(size.height())));
}

void TPreviewControl::UpdateLayout()
{
    FPageCache.clear();
    const QSize view = viewport()->size();
    const int availableWidth = view.width() - 2 * PageMargin;
    const int availableHeight = view.height() - 2 * PageMargin;
    const QSizeF trueSize = TrueScreenSize();

    // The largest whole percentage at which the page fits.
    const double fit = std::min(availableWidth * 100.0 / trueSize.width(), availableHeight * 100.0 / trueSize.height());
    FScale = std::max(1, int(std::floor(fit + 1e-9)));
    while (FScale > 1
           && (PageScreenSize().width() > availableWidth || PageScreenSize().height() > availableHeight))
        --FScale;

    const QSize page = PageScreenSize();
    const int contentWidth = FPages.empty() ? 0 : page.width() + 2 * PageMargin;
    const int contentHeight = PageCount() * (page.height() + 2 * PageMargin);
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, contentWidth - view.width()));
    h->setPageStep(std::max(1, view.width()));
    h->setSingleStep(20);
    h->setEnabled(h->maximum() > 0);
    v->setRange(0, std::max(0, contentHeight - view.height()));
    v->setPageStep(std::max(1, view.height()));
    v->setSingleStep(20);
    v->setEnabled(v->maximum() > 0);
}

QRect TPreviewControl::PageScreenRect(int index) const
{
    const QSize view = viewport()->size();
    const QSize page = PageScreenSize();
    const int contentWidth = page.width() + 2 * PageMargin;
    const int contentHeight = PageCount() * (page.height() + 2 * PageMargin);
    const int x = contentWidth <= view.width() ? (view.width() - page.width()) / 2
                                               : PageMargin - horizontalScrollBar()->value();
    const int top = contentHeight <= view.height() ? (view.height() - contentHeight) / 2
                                                   : -verticalScrollBar()->value();
    const int y = top + PageMargin + index * (page.height() + 2 * PageMargin);
    return QRect(QPoint(x, y), page);
}

QImage TPreviewControl::RenderPage(int index) const
{
    const TPageRecording& page = Page(index);
    const qreal ratio = devicePixelRatioF();
    const QSize size = PageScreenSize();
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    const double scaleX = double(size.width()) / page.PaperSize().width();
    const double scaleY = double(size.height()) / page.PaperSize().height();
    painter.scale(scaleX, scaleY);
    // Output pixels per recorded pixel now, and at the page's true size.
    const double output = std::max(scaleX, scaleY) * ratio;
    const double trueSize = double(logicalDpiX()) / page.DpiX() * ratio;
    page.ReplayForDisplay(painter, output, trueSize);
    return image;
}

void TPreviewControl::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // The application workspace's colour, as an MDI area's background.
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    if (FPageCache.size() != FPages.size())
        FPageCache.assign(FPages.size(), QImage());
    const TPreviewDeviceInfo& d = FDeviceInfo;
    for (int i = 0; i < PageCount(); ++i) {
        const QRect r = PageScreenRect(i);
        const QRect outer = r.adjusted(-3, -3, ShadowOffset + 3, ShadowOffset + 3);
        if (!outer.intersects(event->rect()))
            continue;
        painter.fillRect(r.translated(ShadowOffset, ShadowOffset), Qt::black);
        QImage& cache = FPageCache[std::size_t(i)];
        if (cache.isNull() || cache.deviceIndependentSize().toSize() != r.size())
            cache = RenderPage(i);
        if (cache.isNull())
            painter.fillRect(r, Qt::white);
        else
            painter.drawImage(r.topLeft(), cache);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawRect(r.adjusted(-1, -1, 0, 0));
        // The printable area.
        const double sx = double(r.width()) / d.PhysicalWidth();
        const double sy = double(r.height()) / d.PhysicalHeight();
        const QRectF printable(QPointF(r.left() + d.OffsetLeft() * sx, r.top() + d.OffsetTop() * sy),
                               QPointF(r.left() + (d.PhysicalWidth() - d.OffsetRight()) * sx,
                                       r.top() + (d.PhysicalHeight() - d.OffsetBottom()) * sy));
        painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
        painter.drawRect(printable.toRect().adjusted(0, 0, -1, -1));
        if (i == FSelectedPage) {
            painter.setPen(QPen(SelectionColour, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter.drawRect(QRectF(r).adjusted(-2, -2, 1, 1));
        }
    }
}

void TPreviewControl::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateLayout();
}

void TPreviewControl::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    for (int i = 0; i < PageCount(); ++i)
        if (PageScreenRect(i).contains(p)) {
            FSelectedPage = i;
            viewport()->update();
            break;
        }
    event->accept();
}

void TPreviewControl::scrollContentsBy(int, int)
{
    viewport()->update();
}
