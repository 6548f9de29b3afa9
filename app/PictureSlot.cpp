#include "PictureSlot.h"

#include "ui/Application.h"
#include "pictures/PictureRegistry.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

TPictureSlot::TPictureSlot(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TPictureSlot::~TPictureSlot() = default;

void TPictureSlot::LoadFromFile(const QString& fileName)
{
    // Incremental display: each report of the reader is shown at once.
    const auto progress = [this](const QImage& picture, int top, int bottom) { ShowPartial(picture, top, bottom); };
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = PictureRegistry::LoadFromFile(fileName, progress);
    } catch (...) {
        update(); // what the slot held before
        throw;
    }
    SetPicture(std::move(graphic));
}

void TPictureSlot::ShowPartial(const QImage& picture, int top, int bottom)
{
    // Painted at once, while the picture is lent; the slot keeps no
    // reference to it, or the reader's next row would copy the whole picture.
    FPartial = {&picture, top, bottom};
    repaint();
    FPartial = {};
}

void TPictureSlot::PaintPartial(QPainter& painter) const
{
    const QImage& picture = *FPartial.Picture;
    if (picture.isNull() || FPartial.Bottom <= FPartial.Top)
        return;
    // The rows decoded so far, where they belong in the box; the rest stays
    // empty.
    const qreal scale = qreal(height()) / picture.height();
    const QRectF target(0, FPartial.Top * scale, width(), (FPartial.Bottom - FPartial.Top) * scale);
    const QRectF source(0, FPartial.Top, picture.width(), FPartial.Bottom - FPartial.Top);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture, source);
}

void TPictureSlot::Clear()
{
    SetPicture(nullptr);
    repaint();
}

void TPictureSlot::SetPicture(std::unique_ptr<TGraphic> graphic)
{
    FGraphic = std::move(graphic);
    FScreenCache = QImage();
    update();
}

QImage TPictureSlot::ScaledForScreen()
{
    const qreal ratio = devicePixelRatioF();
    const QSize target = (QSizeF(size()) * ratio).toSize();
    if (FScreenCache.size() == target || target.isEmpty())
        return FScreenCache;
    // Scaled once per size, so repaints of a large photograph stay cheap.
    if (const auto* raster = dynamic_cast<const TRasterGraphic*>(FGraphic.get())) {
        FScreenCache = raster->Image().scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        FScreenCache = QImage(target, QImage::Format_ARGB32_Premultiplied);
        FScreenCache.fill(Qt::transparent);
        QPainter painter(&FScreenCache);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        FGraphic->Draw(painter, FScreenCache.rect());
    }
    FScreenCache.setDevicePixelRatio(ratio);
    return FScreenCache;
}

void TPictureSlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (FPartial.Picture) {
        PaintPartial(painter);
        return;
    }
    if (!FGraphic)
        return; // an empty slot draws nothing: the group box shows through
    try {
        painter.drawImage(rect(), ScaledForScreen());
    } catch (...) {
        // A picture that cannot draw itself leaves the box empty on screen;
        // printing it reports the error.
    }
}

void TPictureSlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (OnMouseUp) {
        const QPoint p = event->position().toPoint();
        OnMouseUp(this, event->button(), event->modifiers(), p.x(), p.y());
    }
}

void TPictureSlot::dragEnterEvent(QDragEnterEvent* event)
{
    const auto urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile())
        event->acceptProposedAction();
}

void TPictureSlot::dropEvent(QDropEvent* event)
{
    const auto urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return;
    event->acceptProposedAction();
    // Loaded once the drop is over, so an error box does not hold up the
    // other program's drag.
    const QString fileName = urls.front().toLocalFile();
    QTimer::singleShot(0, this, [this, fileName] { Guarded([&] { LoadFromFile(fileName); }); });
}
