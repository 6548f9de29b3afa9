// Bitmaps: transfers of the metafile's images through a ternary raster
// operation, stretched, mirrored, turned onto a parallelogram, blended or
// with a colour left out, and the operations without a source.
#include "pictures/metafile/Player.h"

namespace Metafile {

namespace {

// Ternary raster operations by their index (bits 16 to 23 of the code).
enum : int {
    BLACKNESS = 0x00, NOTSRCERASE = 0x11, NOTSRCCOPY = 0x33, SRCERASE = 0x44, DSTINVERT = 0x55, PATINVERT = 0x5A,
    SRCINVERT = 0x66, SRCAND = 0x88, DSTCOPY = 0xAA, MERGEPAINT = 0xBB, MERGECOPY = 0xC0, SRCCOPY = 0xCC,
    SRCPAINT = 0xEE, WHITENESS = 0xFF
};

bool UsesSource(int rop)
{
    return ((rop >> 2) & 0x33) != (rop & 0x33);
}

bool UsesPattern(int rop)
{
    return ((rop >> 4) & 0x0F) != (rop & 0x0F);
}

} // namespace

void TPlayer::FillDest(const QRectF& dest, const QBrush& brush, QPainter::CompositionMode mode)
{
    UseLogical();
    FPainter.setCompositionMode(mode);
    FPainter.fillRect(dest.normalized(), brush);
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// An operation on the destination alone, or with the brush.
void TPlayer::PatternBlit(const TBlit& b, int rop, bool usesPattern)
{
    const QRectF dest(b.Dest);
    switch (rop) {
    case BLACKNESS: FillDest(dest, Qt::black, QPainter::CompositionMode_SourceOver); break;
    case WHITENESS: FillDest(dest, Qt::white, QPainter::CompositionMode_SourceOver); break;
    case DSTCOPY: break;
    case DSTINVERT:
        if (FRasterOps)
            FillDest(dest, Qt::black, QPainter::RasterOp_NotDestination);
        break;
    case PATINVERT:
        if (FRasterOps)
            FillDest(dest, MakeBrush(FState.Brush), QPainter::RasterOp_SourceXorDestination);
        break;
    default:
        if (usesPattern)
            FillDest(dest, MakeBrush(FState.Brush), QPainter::CompositionMode_SourceOver);
        break;
    }
}

namespace {

// How the source combines with the destination: the composition mode, or
// false where the paint engine cannot combine so and nothing is drawn.
// NOTSRCCOPY inverts the image itself.
bool SourceOperation(int rop, bool rasterOps, bool blendModes, QImage& image, QPainter::CompositionMode& mode)
{
    mode = QPainter::CompositionMode_SourceOver;
    auto combine = [&](QPainter::CompositionMode raster, QPainter::CompositionMode blend) {
        mode = rasterOps ? raster : blend;
        return rasterOps || (blend != QPainter::CompositionMode_SourceOver && blendModes);
    };
    constexpr QPainter::CompositionMode None = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case NOTSRCCOPY:
        image = image.convertToFormat(QImage::Format_RGB32);
        image.invertPixels();
        return true;
    case SRCAND: return combine(QPainter::RasterOp_SourceAndDestination, QPainter::CompositionMode_Multiply);
    case SRCPAINT: return combine(QPainter::RasterOp_SourceOrDestination, QPainter::CompositionMode_Lighten);
    case SRCINVERT: return combine(QPainter::RasterOp_SourceXorDestination, None);
    case SRCERASE: return combine(QPainter::RasterOp_SourceAndNotDestination, None);
    case NOTSRCERASE: return combine(QPainter::RasterOp_NotSourceAndNotDestination, None);
    case MERGEPAINT: return combine(QPainter::RasterOp_NotSourceOrDestination, None);
    default: return true; // SRCCOPY, MERGECOPY and the rest: a plain copy
    }
}

} // namespace

// The transform from the (normalised) source rectangle to logical units, or
// to device units for a destination in device units.
QTransform TPlayer::Placement(const TBlit& b, QRectF& source) const
{
    double sx = 1, sy = 1;
    if (source.width() < 0) {
        source = QRectF(source.right(), source.top(), -source.width(), source.height());
        sx = -1;
    }
    if (source.height() < 0) {
        source = QRectF(source.left(), source.bottom(), source.width(), -source.height());
        sy = -1;
    }
    QTransform place;
    if (b.Parallelogram) {
        const QPointF p0 = b.Corners[0], p1 = b.Corners[1], p2 = b.Corners[2];
        place = QTransform((p1.x() - p0.x()) / source.width(), (p1.y() - p0.y()) / source.width(),
                           (p2.x() - p0.x()) / source.height(), (p2.y() - p0.y()) / source.height(), p0.x(), p0.y());
    } else {
        const QPointF at = b.DestInDevice ? ToDevice(QPointF(b.Dest.topLeft())) : b.Dest.topLeft();
        place = QTransform(sx * b.Dest.width() / source.width(), 0, 0, sy * b.Dest.height() / source.height(), at.x(),
                           at.y());
    }
    if (sx < 0)
        place = QTransform::fromTranslate(-source.width(), 0) * place;
    if (sy < 0)
        place = QTransform::fromTranslate(0, -source.height()) * place;
    return place;
}

void TPlayer::Do(const TTransferBits& c)
{
    const TBlit& b = FScript.Get(c.Blit);
    const int rop = static_cast<int>((b.Rop >> 16) & 0xFF);
    const bool usesSource = UsesSource(rop);
    if (!usesSource || b.Image < 0) {
        if (usesSource && !b.AlphaBlend && !b.Transparent)
            return; // its source did not decode
        PatternBlit(b, rop, UsesPattern(rop));
        return;
    }
    QImage image = FScript.Images[static_cast<std::size_t>(b.Image)];
    if (b.MonochromeSource && image.format() == QImage::Format_Indexed8)
        image.setColorTable({FState.TextColor | 0xFF000000u, FState.BkColor | 0xFF000000u});
    QPainter::CompositionMode mode;
    if (!SourceOperation(rop, FRasterOps, FBlendModes, image, mode))
        return;
    QRectF source = b.Source;
    if (source.width() == 0 || source.height() == 0)
        return;
    const QTransform place = Placement(b, source);
    const QTransform full = b.DestInDevice ? place * FDeviceToPainter : place * FLogicalToDevice * FDeviceToPainter;
    if (!Usable(full))
        return;
    FPainter.setWorldTransform(full);
    FPainter.setCompositionMode(mode);
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, FState.StretchMode == HALFTONE);
    if (b.AlphaBlend)
        FPainter.setOpacity(FPainterOpacity * b.ConstantAlpha / 255.0);
    FPainter.drawImage(QRectF(0, 0, source.width(), source.height()), image, source);
    if (b.AlphaBlend)
        FPainter.setOpacity(FPainterOpacity);
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TPlayer::Do(const TSetStretchBltMode& c)
{
    FState.StretchMode = c.Mode;
}

} // namespace Metafile
