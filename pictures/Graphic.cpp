#include "pictures/Graphic.h"

#include <QPainter>

TGraphic::~TGraphic() = default;

TRasterGraphic::TRasterGraphic(QImage image) : FImage(std::move(image)) {}

void TRasterGraphic::Draw(QPainter& canvas, const QRect& rect) const
{
    if (rect.width() <= 0 || rect.height() <= 0 || FImage.isNull())
        return;
    canvas.drawImage(QRectF(rect), FImage, QRectF(FImage.rect()));
}
