// Objects: pens and brushes as the painter draws them, the binary raster
// operation, and the selection of objects.
#include "pictures/metafile/Player.h"

#include <cmath>

namespace Metafile {

namespace {

QImage HatchImage(int hatch, QRgb color, QRgb background)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(background);
    for (int i = 0; i < 8; ++i) {
        auto set = [&](int x, int y) { image.setPixel(x, y, color); };
        switch (hatch) {
        case HS_HORIZONTAL: set(i, 7); break;
        case HS_VERTICAL: set(7, i); break;
        case HS_FDIAGONAL: set(i, i); break;
        case HS_BDIAGONAL: set(7 - i, i); break;
        case HS_CROSS: set(i, 7); set(7, i); break;
        case HS_DIAGCROSS: set(i, i); set(7 - i, i); break;
        default: set(i, 7); break;
        }
    }
    return image;
}

// Dash patterns of GDI pens: one-pixel pens in pixels, geometric pens in
// pen widths.
const std::vector<double>& PixelDashes(std::uint32_t style)
{
    static const std::vector<double> dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3},
        alternate{1, 1}, none;
    switch (style) {
    case PS_DASH: return dash;
    case PS_DOT: return dot;
    case PS_DASHDOT: return dashDot;
    case PS_DASHDOTDOT: return dashDotDot;
    case PS_ALTERNATE: return alternate;
    default: return none;
    }
}

const std::vector<double>& WidthDashes(std::uint32_t style)
{
    static const std::vector<double> dash{3, 1}, dot{1, 1}, dashDot{3, 1, 1, 1}, dashDotDot{3, 1, 1, 1, 1, 1}, none;
    switch (style) {
    case PS_DASH: return dash;
    case PS_DOT: return dot;
    case PS_DASHDOT: return dashDot;
    case PS_DASHDOTDOT: return dashDotDot;
    default: return none;
    }
}
} // namespace

// The colour and composition mode of the current binary raster operation;
// false when nothing is to be drawn.
bool TPlayer::Rop2(QColor& color, QPainter::CompositionMode& mode) const
{
    mode = QPainter::CompositionMode_SourceOver;
    switch (FState.Rop2) {
    case R2_NOP:
        return false;
    case R2_BLACK:
        color = QColor(0, 0, 0);
        return true;
    case R2_WHITE:
        color = QColor(255, 255, 255);
        return true;
    case R2_NOTCOPYPEN:
        color = QColor(255 - color.red(), 255 - color.green(), 255 - color.blue());
        return true;
    case R2_XORPEN:
        if (FRasterOps)
            mode = QPainter::RasterOp_SourceXorDestination;
        return true;
    case R2_NOTXORPEN:
        if (FRasterOps)
            mode = QPainter::RasterOp_NotSourceXorDestination;
        return true;
    case R2_NOT:
        if (!FRasterOps)
            return false;
        mode = QPainter::RasterOp_NotDestination;
        return true;
    case R2_MASKPEN:
        if (FRasterOps)
            mode = QPainter::RasterOp_SourceAndDestination;
        else if (FBlendModes)
            mode = QPainter::CompositionMode_Multiply;
        return true;
    case R2_MERGEPEN:
        if (FRasterOps)
            mode = QPainter::RasterOp_SourceOrDestination;
        else if (FBlendModes)
            mode = QPainter::CompositionMode_Lighten;
        return true;
    default:
        break;
    }
    // The others combine the pen with what is there bit by bit. Where the
    // device cannot (PDF, printers), they give what they would on white
    // paper.
    struct TCombined {
        int Rop;
        QPainter::CompositionMode Mode;
        enum { Pen, Inverse, Black, Nothing } OnWhite;
    };
    static constexpr TCombined Combined[] = {
        {R2_NOTMERGEPEN, QPainter::RasterOp_NotSourceAndNotDestination, TCombined::Black},
        {R2_MASKNOTPEN, QPainter::RasterOp_NotSourceAndDestination, TCombined::Inverse},
        {R2_MASKPENNOT, QPainter::RasterOp_SourceAndNotDestination, TCombined::Black},
        {R2_NOTMASKPEN, QPainter::RasterOp_NotSourceOrNotDestination, TCombined::Inverse},
        {R2_MERGENOTPEN, QPainter::RasterOp_NotSourceOrDestination, TCombined::Nothing},
        {R2_MERGEPENNOT, QPainter::RasterOp_SourceOrNotDestination, TCombined::Pen},
    };
    for (const TCombined& c : Combined) {
        if (c.Rop != FState.Rop2)
            continue;
        if (FRasterOps) {
            mode = c.Mode;
            return true;
        }
        switch (c.OnWhite) {
        case TCombined::Pen:
            return true;
        case TCombined::Inverse:
            color = QColor(255 - color.red(), 255 - color.green(), 255 - color.blue());
            return true;
        case TCombined::Black:
            color = QColor(0, 0, 0);
            return true;
        case TCombined::Nothing:
            return false;
        }
    }
    return true; // R2_COPYPEN, and values GDI does not define
}

bool TPlayer::MakePen(QPen& pen, double* userWidth)
{
    const TPenDef& d = FScript.Get(FState.Pen);
    const std::uint32_t style = d.Style & PS_STYLE_MASK;
    if (style == PS_NULL)
        return false;
    QColor color = QColor::fromRgb(d.Color);
    QPainter::CompositionMode mode;
    if (!Rop2(color, mode))
        return false;
    // Logical units to the target; pens are never thinner than one picture
    // pixel, and one-pixel pens are exactly that.
    const double scale = ScaleOf(FLogicalToDevice) * FDeviceToTargetScale;
    const bool onePixel = d.Cosmetic || d.Width <= 0;
    double width = onePixel ? FTarget.Pixel : std::max(d.Width * scale, FTarget.Pixel);
    pen = QPen(color);
    pen.setWidthF(width / scale);
    if (userWidth)
        *userWidth = width / scale;
    const std::uint32_t cap = d.Style & PS_ENDCAP_MASK;
    const std::uint32_t join = d.Style & PS_JOIN_MASK;
    pen.setCapStyle(cap == PS_ENDCAP_SQUARE ? Qt::SquareCap : cap == PS_ENDCAP_FLAT ? Qt::FlatCap : Qt::RoundCap);
    pen.setJoinStyle(join == PS_JOIN_BEVEL ? Qt::BevelJoin : join == PS_JOIN_MITER ? Qt::MiterJoin : Qt::RoundJoin);
    if (onePixel) {
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
    }
    pen.setMiterLimit(FState.MiterLimit);
    std::vector<double> dashes;
    if (style == PS_USERSTYLE && !d.Dashes.empty()) {
        for (double e : d.Dashes)
            dashes.push_back(onePixel ? e * FTarget.Pixel / width : e * scale / width);
    } else if (!onePixel && d.FromExtPen) {
        dashes = WidthDashes(style);
    } else {
        for (double e : PixelDashes(style))
            dashes.push_back(e * FTarget.Pixel / width);
        const auto& geometric = WidthDashes(style);
        for (std::size_t i = 0; i < dashes.size() && i < geometric.size(); ++i)
            dashes[i] = std::max(dashes[i], geometric[i]);
    }
    if (!dashes.empty()) {
        if (dashes.size() % 2)
            dashes.insert(dashes.end(), dashes.begin(), dashes.end());
        double total = 0;
        QList<qreal> pattern;
        for (double e : dashes) {
            const double v = std::clamp(e, 0.01, 1e6);
            total += v;
            pattern.append(v);
        }
        if (total > 0.1)
            pen.setDashPattern(pattern);
    }
    return true;
}

QTransform TPlayer::PatternTransform() const
{
    // One pattern pixel is one picture pixel, whatever the device: hatches
    // keep their look on a 600 dpi printer.
    const QTransform patternToTarget = QTransform::fromScale(FTarget.Pixel, FTarget.Pixel) *
                                       QTransform::fromTranslate(FTarget.Clip.left(), FTarget.Clip.top());
    bool invertible = false;
    const QTransform targetToUser = (FLogicalToDevice * FTarget.DeviceToTarget).inverted(&invertible);
    return invertible ? patternToTarget * targetToUser : QTransform();
}

// A hatch: its 8 x 8 pattern in the brush's colour on the background colour
// (transparent in the transparent background mode), made once per colours.
QBrush TPlayer::HatchBrush(const TBrushDef& d)
{
    const QRgb background = FState.BkMode == OPAQUE ? (FState.BkColor | 0xFF000000u) : 0u;
    const quint64 key = (quint64(d.Color & 0xFFFFFF) << 32) ^ (quint64(background) << 3) ^ quint64(d.Hatch & 7);
    auto it = FHatchImages.find(key);
    if (it == FHatchImages.end())
        it = FHatchImages.insert(key, HatchImage(d.Hatch, d.Color | 0xFF000000u, background));
    QBrush brush(*it);
    brush.setTransform(PatternTransform());
    return brush;
}

QBrush TPlayer::MakeBrush(TRef<TBrushDef> index)
{
    const TBrushDef& d = FScript.Get(index);
    switch (d.Style) {
    case BS_NULL:
        return QBrush(Qt::NoBrush);
    case BS_HATCHED:
        return HatchBrush(d);
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
        if (d.Image < 0 || static_cast<std::size_t>(d.Image) >= FScript.Images.size())
            return QBrush(Qt::black);
        QImage image = FScript.Images[static_cast<std::size_t>(d.Image)];
        if (d.Monochrome && image.format() == QImage::Format_Indexed8)
            image.setColorTable({FState.TextColor | 0xFF000000u, FState.BkColor | 0xFF000000u});
        QBrush brush(image);
        brush.setTransform(PatternTransform());
        return brush;
    }
    default:
        return QBrush(QColor::fromRgb(d.Color));
    }
}

void TPlayer::Do(const TSelectPen& c)
{
    FState.Pen = c.Pen;
}

void TPlayer::Do(const TSelectBrush& c)
{
    FState.Brush = c.Brush;
}

void TPlayer::Do(const TSelectFont& c)
{
    FState.Font = c.Font;
}

// Colours are taken as the records give them: the logical palette plays no
// part in drawing (DIB_PAL_COLORS bitmaps read it while parsing).
void TPlayer::Do(const TSelectPalette&) {}

} // namespace Metafile
