/*
 * Draws raster pictures while telling the paint device where their pixels came from.
 * TRasterGraphic::Draw passes its image and origin to DrawPixels, which sets the origin on the
 * device, draws, and clears it through a scoped object.
 */
#include "pictures/Graphic.h"

#include <QPaintDevice>
#include <QPainter>

TGraphic::~TGraphic() = default;

TPixelOriginSink::~TPixelOriginSink() = default;

namespace {

// Names an origin to a device for one draw, also when drawing raises.
class TOriginNamed {
public:
    TOriginNamed(TPixelOriginSink* sink, const TPixelOrigin& origin) : FSink(sink)
    {
        // The sink gets a pointer to the caller's origin, valid for this draw, so the destructor
        // must clear it.
        if (FSink)
            FSink->SetNextImageOrigin(&origin);
    }
    ~TOriginNamed()
    {
        if (FSink)
            FSink->SetNextImageOrigin(nullptr);
    }
    TOriginNamed(const TOriginNamed&) = delete;
    TOriginNamed& operator=(const TOriginNamed&) = delete;

private:
    TPixelOriginSink* FSink;
};

} // namespace

void DrawPixels(QPainter& canvas, const QRectF& target, const QImage& image, const QRectF& source,
                const TPixelOrigin& origin)
{
    // A device that is no TPixelOriginSink gives null here, and the image is drawn without naming
    // an origin.
    const TOriginNamed named(dynamic_cast<TPixelOriginSink*>(canvas.device()), origin);
    canvas.drawImage(target, image, source);
}

TRasterGraphic::TRasterGraphic(QImage image, TPixelOrigin origin)
    : FImage(std::move(image)), FOrigin(std::move(origin))
{
}

TRasterGraphic::TRasterGraphic(TDecodedImage decoded)
    : TRasterGraphic(std::move(decoded.Image), std::move(decoded.Origin))
{
}

void TRasterGraphic::Draw(QPainter& canvas, const QRect& rect) const
{
    if (rect.width() <= 0 || rect.height() <= 0 || FImage.isNull())
        return;
    DrawPixels(canvas, QRectF(rect), FImage, QRectF(FImage.rect()), FOrigin);
}
