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
    auto progress = [this](const QImage& partial) {
        FPartial = partial;
        repaint();
    };
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = PictureRegistry::LoadFromFile(fileName, progress);
    } catch (...) {
        FPartial = QImage();
        update();
        throw;
    }
    FPartial = QImage();
    SetGraphic(std::move(graphic));
}

void TPictureSlot::Clear()
{
    SetGraphic(nullptr);
    repaint();
}

void TPictureSlot::SetPicture(std::unique_ptr<TGraphic> graphic)
{
    FPartial = QImage();
    SetGraphic(std::move(graphic));
}

void TPictureSlot::SetGraphic(std::unique_ptr<TGraphic> graphic)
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
    if (!FPartial.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), FPartial);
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
