#include "MetafilePlayer.h"

#include "MetafileText.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPicture>
#include <QtMath>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace Metafile {

namespace {

// The size fonts are built at; text is scaled from it to its logical size,
// so font sizes keep their precision whatever the units.
constexpr double FontEm = 256.0;

// A transform that may safely be drawn with: finite, invertible, not
// absurdly small or large.
bool Usable(const QTransform& t)
{
    const double values[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double v : values)
        if (!std::isfinite(v) || std::abs(v) > 1e12)
            return false;
    const double det = t.determinant();
    return std::isfinite(det) && std::abs(det) > 1e-18;
}

double ScaleOf(const QTransform& t)
{
    return std::sqrt(std::abs(t.determinant()));
}

// How far a transform stretches along its strongest and its weakest
// direction (the singular values of its linear part). Unlike the lengths of
// its axes, the weakest stretch also sees a transform that squeezes the
// plane flat by turning and shearing, such as text turned in a mapping that
// is a thousand times wider than high.
struct TStretch {
    double Large = 0;
    double Small = 0;
};

TStretch StretchOf(const QTransform& t)
{
    const double a = t.m11(), b = t.m12(), c = t.m21(), d = t.m22();
    const double sum = a * a + b * b + c * c + d * d;
    const double det = std::abs(a * d - b * c);
    const double large = std::sqrt((sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2);
    return {large, large > 0 ? det / large : 0.0};
}

QRectF NormalizedRect(const TCommand& c)
{
    return QRectF(QPointF(c.V[0], c.V[1]), QPointF(c.V[2], c.V[3])).normalized();
}

// Device coordinates as whole units, kept where QRegion can hold them.
int DeviceUnit(double v)
{
    return static_cast<int>(std::clamp(std::round(v), -268435456.0, 268435456.0));
}

// The union of many rectangles, merged pairwise so that the cost grows
// with n log n rather than n squared.
QRegion Union(const QList<QRect>& rects, qsizetype from, qsizetype to)
{
    if (to - from == 1)
        return QRegion(rects[from]);
    if (to <= from)
        return QRegion();
    const qsizetype middle = from + (to - from) / 2;
    return Union(rects, from, middle).united(Union(rects, middle, to));
}

// A clipping area in device units: a region of whole units, as GDI keeps
// it, intersected with paths once paths or turned rectangles took part. The
// paths are intersected by the painter's own clipping, so a chain of
// intersections costs no path arithmetic.
struct TClip {
    QRegion Region = QRegion(-268435456, -268435456, 536870912, 536870912);
    QList<QPainterPath> Paths; // all of them intersect Region

    bool IsRegion() const { return Paths.isEmpty(); }
    int Elements() const
    {
        int n = Region.rectCount() * 5;
        for (const QPainterPath& p : Paths)
            n += p.elementCount();
        return n;
    }
    QPainterPath AsPath() const
    {
        QPainterPath p;
        p.addRegion(Region);
        for (const QPainterPath& path : Paths)
            p = p.intersected(path);
        return p;
    }
};

// Past this many path elements, a union, difference or exclusive-or of
// clipping paths is left undone: the arithmetic of paths grows faster than
// their size, and no drawing needs clipping that intricate.
constexpr int MaxClipElements = 1024;
constexpr int MaxClipPaths = 64;

TClip CombineClips(const TClip& a, const TClip& b, int mode)
{
    if (mode == RGN_COPY)
        return b;
    if (mode == RGN_AND) {
        TClip out = a;
        out.Region = a.Region.intersected(b.Region);
        out.Paths += b.Paths;
        if (out.Paths.size() > MaxClipPaths) // an intersection that deep shows nothing anyway
            out.Paths.erase(out.Paths.begin() + MaxClipPaths, out.Paths.end());
        return out;
    }
    if (a.IsRegion() && b.IsRegion()) {
        TClip out;
        switch (mode) {
        case RGN_OR: out.Region = a.Region.united(b.Region); break;
        case RGN_XOR: out.Region = a.Region.xored(b.Region); break;
        default: out.Region = a.Region.subtracted(b.Region); break;
        }
        return out;
    }
    if (a.Elements() + b.Elements() > MaxClipElements)
        return a;
    const QPainterPath pa = a.AsPath();
    const QPainterPath pb = b.AsPath();
    QPainterPath path;
    switch (mode) {
    case RGN_OR: path = pa.united(pb); break;
    case RGN_XOR: path = pa.united(pb).subtracted(pa.intersected(pb)); break;
    default: path = pa.subtracted(pb); break;
    }
    TClip out;
    out.Paths.append(path);
    return out;
}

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

class TPlayer {
public:
    TPlayer(const TScript& script, QPainter& painter, const TPlayTarget& target);
    void Play();

private:
    struct TState {
        int MapMode = MM_TEXT;
        QPointF WindowOrg, WindowExt{1, 1}, ViewportOrg, ViewportExt{1, 1};
        QTransform World;
        int Pen = StockBlackPen;
        int Brush = StockWhiteBrush;
        int Font = StockSystemFont;
        int BkMode = OPAQUE;
        QRgb BkColor = qRgb(255, 255, 255);
        QRgb TextColor = qRgb(0, 0, 0);
        std::uint32_t TextAlign = 0;
        int FillMode = ALTERNATE;
        int Rop2 = R2_COPYPEN;
        int CharExtra = 0;
        int JustifyExtra = 0;
        int JustifyCount = 0;
        int ArcDirection = AD_COUNTERCLOCKWISE;
        double MiterLimit = 10;
        int StretchMode = 1;
        QPointF BrushOrg;
        QPointF Current; // logical
        // Clipping, device units: the clipping region and the meta region.
        bool Clipped = false;
        TClip Clip;
        bool MetaClipped = false;
        TClip MetaClip;
        std::uint64_t ClipSerial = 0;
        // The path bracket, device units.
        bool InPath = false;
        QPainterPath Path;
        bool FigureOpen = false;
    };

    struct TFontCache {
        QFont Font;
        double Ascent = 0, Descent = 0, AverageWidth = 0; // at FontEm
    };

    const TScript& S;
    QPainter& P;
    TPlayTarget FTarget;
    QTransform FBase;             // the painter's transform on entry
    QTransform FDeviceToPainter;  // device units to the painter's device
    double FDeviceToTargetScale = 1;
    bool FRasterOps = false;
    bool FBlendModes = false;
    qreal FOpacity = 1;

    TState St;
    std::vector<TState> FSaved;
    QTransform FLogical; // logical (world) units to device units
    double FPageSignX = 1, FPageSignY = 1;
    std::uint64_t FClipSerialCounter = 0;
    std::uint64_t FAppliedClip = 0;
    std::vector<std::unique_ptr<TFontCache>> FFonts;
    QHash<quint64, QImage> FHatches;

    // Mapping.
    QTransform PageTransform(const TState& s, double* signX = nullptr, double* signY = nullptr) const;
    struct TMapping {
        int MapMode;
        QPointF WindowOrg, WindowExt, ViewportOrg, ViewportExt;
        QTransform World;
    };
    TMapping Mapping() const
    {
        return {St.MapMode, St.WindowOrg, St.WindowExt, St.ViewportOrg, St.ViewportExt, St.World};
    }
    void MappingChanged(const TMapping& previous);
    void UpdateMapping();
    QPointF ToDevice(const QPointF& p) const { return FLogical.map(p); }
    void UseLogical(const QTransform& extra = QTransform());
    void UseDevice(const QTransform& extra = QTransform());

    // Objects.
    bool MakePen(QPen& pen, double* userWidth = nullptr);
    QBrush MakeBrush(int index);
    QTransform PatternTransform() const;
    bool Rop2(QColor& color, QPainter::CompositionMode& mode) const;
    const TFontCache& FontFor(int index);

    // Clipping.
    TClip Everything() const;
    TClip LogicalRect(const QRectF& rect) const;
    TClip RegionClip(const TRegionDef& region, bool logical) const;
    void CombineClip(const TClip& clip, int mode);
    void ClipChanged();
    void ApplyClip();
    QPainterPath RegionPath(const TRegionDef& region) const;

    // Drawing.
    void Execute(const TCommand& c);
    void DrawPath(const QPainterPath& logical, bool fill, bool stroke);
    void AddToPath(const QPainterPath& logical, bool connect);
    void Shape(const QPainterPath& logical, bool fill);
    void Lines(const QPainterPath& logical, bool connect);
    QPainterPath Polyline(std::uint32_t first, std::uint32_t count, bool startAtCurrent) const;
    QPainterPath Bezier(std::uint32_t first, std::uint32_t count, bool startAtCurrent) const;
    QPainterPath ArcPath(const TCommand& c, TOp op, QPointF* endPoint = nullptr) const;
    QRectF InsideFrame(QRectF rect);
    void Text(const TTextRun& run);
    void Blit(const TBlit& blit);
    void FillDest(const QRectF& dest, const QBrush& brush, QPainter::CompositionMode mode);
    void Gradient(const TGradient& g);
    void Region(const TCommand& c);
};

TPlayer::TPlayer(const TScript& script, QPainter& painter, const TPlayTarget& target)
    : S(script), P(painter), FTarget(target)
{
    FBase = P.worldTransform();
    FDeviceToPainter = FTarget.DeviceToTarget * FBase;
    FDeviceToTargetScale = ScaleOf(FTarget.DeviceToTarget);
    if (QPaintEngine* engine = P.paintEngine()) {
        FRasterOps = engine->hasFeature(QPaintEngine::RasterOpModes);
        FBlendModes = engine->hasFeature(QPaintEngine::BlendModes);
    }
    FOpacity = P.opacity();
    if (!S.Enhanced) {
        // A WMF plays into a window and viewport that both cover its frame.
        St.WindowOrg = St.ViewportOrg = S.InitialWindow.topLeft();
        St.WindowExt = St.ViewportExt = QPointF(S.InitialWindow.width(), S.InitialWindow.height());
        if (St.WindowExt.x() == 0 || St.WindowExt.y() == 0)
            St.WindowExt = St.ViewportExt = QPointF(1, 1);
    }
    FFonts.resize(S.Fonts.size());
    UpdateMapping();
}

QTransform TPlayer::PageTransform(const TState& s, double* signX, double* signY) const
{
    double sx = 1, sy = 1;
    int mode = s.MapMode;
    // A WMF is played the way programs place one: its window always maps
    // onto the viewport, whatever the mapping mode says of extents.
    if (!S.Enhanced && mode == MM_TEXT)
        mode = MM_ANISOTROPIC;
    switch (mode) {
    case MM_LOMETRIC: case MM_HIMETRIC: case MM_LOENGLISH: case MM_HIENGLISH: case MM_TWIPS: {
        const double perInch = mode == MM_LOMETRIC ? 254.0 : mode == MM_HIMETRIC ? 2540.0
                             : mode == MM_LOENGLISH ? 100.0 : mode == MM_HIENGLISH ? 1000.0 : 1440.0;
        sx = S.DeviceDpiX / perInch;
        sy = -S.DeviceDpiY / perInch;
        break;
    }
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        sx = s.ViewportExt.x() / s.WindowExt.x();
        sy = s.ViewportExt.y() / s.WindowExt.y();
        if (mode == MM_ISOTROPIC) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = sx < 0 ? -m : m;
            sy = sy < 0 ? -m : m;
        }
        break;
    default:
        break;
    }
    if (signX)
        *signX = sx < 0 ? -1 : 1;
    if (signY)
        *signY = sy < 0 ? -1 : 1;
    return QTransform(sx, 0, 0, sy, s.ViewportOrg.x() - s.WindowOrg.x() * sx, s.ViewportOrg.y() - s.WindowOrg.y() * sy);
}

void TPlayer::UpdateMapping()
{
    FLogical = St.World * PageTransform(St, &FPageSignX, &FPageSignY);
}

// After a change of the mapping: keep it when it can be drawn with, else
// go back to the previous one (as GDI refuses degenerate extents).
void TPlayer::MappingChanged(const TMapping& previous)
{
    const QTransform candidate = St.World * PageTransform(St);
    if (!Usable(candidate) || !Usable(candidate * FTarget.DeviceToTarget)) {
        St.MapMode = previous.MapMode;
        St.WindowOrg = previous.WindowOrg;
        St.WindowExt = previous.WindowExt;
        St.ViewportOrg = previous.ViewportOrg;
        St.ViewportExt = previous.ViewportExt;
        St.World = previous.World;
    }
    UpdateMapping();
}

void TPlayer::UseLogical(const QTransform& extra)
{
    P.setWorldTransform(extra * FLogical * FDeviceToPainter);
}

void TPlayer::UseDevice(const QTransform& extra)
{
    P.setWorldTransform(extra * FDeviceToPainter);
}

// The colour and composition mode of the current binary raster operation;
// false when nothing is to be drawn.
bool TPlayer::Rop2(QColor& color, QPainter::CompositionMode& mode) const
{
    mode = QPainter::CompositionMode_SourceOver;
    switch (St.Rop2) {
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
        if (c.Rop != St.Rop2)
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
    const TPenDef& d = S.Pens[static_cast<std::size_t>(St.Pen)];
    const std::uint32_t style = d.Style & PS_STYLE_MASK;
    if (style == PS_NULL)
        return false;
    QColor color = QColor::fromRgb(d.Color);
    QPainter::CompositionMode mode;
    if (!Rop2(color, mode))
        return false;
    // Logical units to the target; pens are never thinner than one picture
    // pixel, and one-pixel pens are exactly that.
    const double scale = ScaleOf(FLogical) * FDeviceToTargetScale;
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
    pen.setMiterLimit(St.MiterLimit);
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
    const QTransform targetToUser = (FLogical * FTarget.DeviceToTarget).inverted(&invertible);
    return invertible ? patternToTarget * targetToUser : QTransform();
}

QBrush TPlayer::MakeBrush(int index)
{
    const TBrushDef& d = S.Brushes[static_cast<std::size_t>(index)];
    switch (d.Style) {
    case BS_NULL:
        return QBrush(Qt::NoBrush);
    case BS_HATCHED: {
        const QRgb background = St.BkMode == OPAQUE ? (St.BkColor | 0xFF000000u) : 0u;
        const quint64 key = (quint64(d.Color & 0xFFFFFF) << 32) ^ (quint64(background) << 3) ^ quint64(d.Hatch & 7);
        auto it = FHatches.find(key);
        if (it == FHatches.end())
            it = FHatches.insert(key, HatchImage(d.Hatch, d.Color | 0xFF000000u, background));
        QBrush brush(*it);
        brush.setTransform(PatternTransform());
        return brush;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
        if (d.Image < 0 || static_cast<std::size_t>(d.Image) >= S.Images.size())
            return QBrush(Qt::black);
        QImage image = S.Images[static_cast<std::size_t>(d.Image)];
        if (d.Monochrome && image.format() == QImage::Format_Indexed8)
            image.setColorTable({St.TextColor | 0xFF000000u, St.BkColor | 0xFF000000u});
        QBrush brush(image);
        brush.setTransform(PatternTransform());
        return brush;
    }
    default:
        return QBrush(QColor::fromRgb(d.Color));
    }
}

namespace {

// The average character width a font's width field asks for, as Windows
// measures it: the lower-case letters and the space weighted by their
// frequency in English text (the classic rule of TrueType's average width,
// which Arial and Times New Roman keep). Newer fonts, the metric-compatible
// substitutes among them, store an average over all their glyphs instead,
// which is much wider; the weighted letters give the same figure as the
// original fonts. Fonts without those letters take their stored average.
double GdiAverageWidth(const QFontMetricsF& metrics)
{
    static constexpr struct {
        char16_t Char;
        int Weight; // per thousand
    } Weights[] = {
        {u'a', 64}, {u'b', 14}, {u'c', 27}, {u'd', 35}, {u'e', 100}, {u'f', 20}, {u'g', 14},
        {u'h', 42}, {u'i', 63}, {u'j', 3},  {u'k', 6},  {u'l', 35},  {u'm', 20}, {u'n', 56},
        {u'o', 56}, {u'p', 17}, {u'q', 4},  {u'r', 49}, {u's', 56},  {u't', 71}, {u'u', 31},
        {u'v', 10}, {u'w', 18}, {u'x', 3},  {u'y', 18}, {u'z', 2},   {u' ', 166},
    };
    double sum = 0;
    for (const auto& w : Weights) {
        if (!metrics.inFont(QChar(w.Char)))
            return metrics.averageCharWidth();
        sum += w.Weight * metrics.horizontalAdvance(QChar(w.Char));
    }
    return sum > 0 ? sum / 1000 : metrics.averageCharWidth();
}

} // namespace

const TPlayer::TFontCache& TPlayer::FontFor(int index)
{
    auto& slot = FFonts[static_cast<std::size_t>(index)];
    if (slot)
        return *slot;
    const TFontDef& d = S.Fonts[static_cast<std::size_t>(index)];
    auto cache = std::make_unique<TFontCache>();
    QFont font;
    const int family = d.PitchAndFamily & 0xF0;
    const bool fixed = (d.PitchAndFamily & 3) == 1;
    QString generic = QStringLiteral("Liberation Sans");
    QFont::StyleHint hint = QFont::SansSerif;
    if (family == 0x10) {
        generic = QStringLiteral("Liberation Serif");
        hint = QFont::Serif;
    } else if (family == 0x30 || fixed) {
        generic = QStringLiteral("Liberation Mono");
        hint = QFont::Monospace;
    }
    QString face = d.Face;
    if (IsSymbolFont(d))
        face.clear(); // its characters are mapped to Unicode; the generic face draws them
    // A list of families takes the first one installed, so the face's
    // substitutes come before it and the generic face after.
    QStringList families;
    if (!face.isEmpty())
        families << QFont::substitutes(face) << face;
    families << generic;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(static_cast<int>(FontEm));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(d.Weight <= 0 ? 400 : d.Weight, 100, 900)));
    font.setItalic(d.Italic);
    font.setUnderline(d.Underline);
    font.setStrikeOut(d.StrikeOut);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetricsF metrics(font);
    cache->Font = font;
    cache->Ascent = metrics.ascent();
    cache->Descent = metrics.descent();
    cache->AverageWidth = GdiAverageWidth(metrics);
    slot = std::move(cache);
    return *slot;
}

// ---------------------------------------------------------------------------
// Clipping

TClip TPlayer::Everything() const
{
    return TClip();
}

TClip TPlayer::LogicalRect(const QRectF& rect) const
{
    TClip clip;
    if (FLogical.type() <= QTransform::TxScale) {
        const QRectF d = FLogical.mapRect(rect);
        const int left = DeviceUnit(d.left()), top = DeviceUnit(d.top());
        const int right = DeviceUnit(d.right()), bottom = DeviceUnit(d.bottom());
        clip.Region = right > left && bottom > top ? QRegion(left, top, right - left, bottom - top) : QRegion();
        return clip;
    }
    QPainterPath path;
    path.addRect(rect);
    clip.Paths.append(FLogical.map(path));
    return clip;
}

TClip TPlayer::RegionClip(const TRegionDef& region, bool logical) const
{
    TClip clip;
    if (!logical) {
        clip.Region = Union(region.Rects, 0, region.Rects.size());
        return clip;
    }
    if (FLogical.type() <= QTransform::TxScale) {
        QList<QRect> rects;
        rects.reserve(region.Rects.size());
        for (const QRect& r : region.Rects) {
            const QRectF d = FLogical.mapRect(QRectF(r));
            const int left = DeviceUnit(d.left()), top = DeviceUnit(d.top());
            const int right = DeviceUnit(d.right()), bottom = DeviceUnit(d.bottom());
            if (right > left && bottom > top)
                rects.append(QRect(left, top, right - left, bottom - top));
        }
        clip.Region = Union(rects, 0, rects.size());
        return clip;
    }
    clip.Paths.append(FLogical.map(RegionPath(region)));
    return clip;
}

void TPlayer::CombineClip(const TClip& clip, int mode)
{
    St.Clip = CombineClips(St.Clipped ? St.Clip : Everything(), clip, mode);
    St.Clipped = true;
    ClipChanged();
}

void TPlayer::ClipChanged()
{
    St.ClipSerial = ++FClipSerialCounter;
    ApplyClip();
}

void TPlayer::ApplyClip()
{
    if (St.ClipSerial == FAppliedClip)
        return;
    FAppliedClip = St.ClipSerial;
    // The painter's saved level below holds the target's clip only.
    P.restore();
    P.save();
    if (!St.Clipped && !St.MetaClipped)
        return;
    TClip clip;
    if (St.Clipped && St.MetaClipped)
        clip = CombineClips(St.Clip, St.MetaClip, RGN_AND);
    else
        clip = St.Clipped ? St.Clip : St.MetaClip;
    P.setWorldTransform(FDeviceToPainter);
    P.setClipRegion(clip.Region, Qt::IntersectClip);
    for (const QPainterPath& path : clip.Paths)
        P.setClipPath(path, Qt::IntersectClip);
}

// A region's rectangles as one path, filled by the winding rule (their
// union) in the region's own units.
QPainterPath TPlayer::RegionPath(const TRegionDef& region) const
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QRect& r : region.Rects)
        path.addRect(QRectF(r));
    return path;
}

// ---------------------------------------------------------------------------
// Shapes

void TPlayer::DrawPath(const QPainterPath& logical, bool fill, bool stroke)
{
    QPainterPath path = logical;
    path.setFillRule(St.FillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    QBrush brush(Qt::NoBrush);
    if (fill) {
        brush = MakeBrush(St.Brush);
        QColor c = brush.color();
        if (brush.style() == Qt::NoBrush || !Rop2(c, mode))
            brush = QBrush(Qt::NoBrush);
        else if (brush.style() == Qt::SolidPattern)
            brush.setColor(c);
    }
    QPen pen(Qt::NoPen);
    double penWidth = 0;
    if (stroke && !MakePen(pen, &penWidth))
        pen = QPen(Qt::NoPen);
    if (brush.style() == Qt::NoBrush && pen.style() == Qt::NoPen)
        return;
    if (pen.style() != Qt::NoPen) {
        QColor c = pen.color();
        Rop2(c, mode);
    }
    UseLogical();
    P.setCompositionMode(mode);
    const bool rasterOp = mode >= QPainter::RasterOp_SourceOrDestination;
    if (rasterOp)
        P.setRenderHint(QPainter::Antialiasing, false);
    if (brush.style() != Qt::NoBrush) {
        if (rasterOp && pen.style() != Qt::NoPen && path.elementCount() <= MaxClipElements) {
            // GDI fills inside the outline; combining twice would undo it.
            QPainterPathStroker stroker(pen);
            P.fillPath(path.subtracted(stroker.createStroke(path)), brush);
        } else {
            P.fillPath(path, brush);
        }
    }
    if (pen.style() != Qt::NoPen)
        P.strokePath(path, pen);
    P.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (rasterOp)
        P.setRenderHint(QPainter::Antialiasing, true);
}

void TPlayer::AddToPath(const QPainterPath& logical, bool connect)
{
    const QPainterPath device = FLogical.map(logical);
    if (connect && St.FigureOpen && !St.Path.isEmpty()) {
        // Continue the open figure: skip the figure's own first point.
        for (int i = 0; i < device.elementCount(); ++i) {
            const QPainterPath::Element e = device.elementAt(i);
            if (e.isMoveTo()) {
                if (i == 0)
                    continue;
                St.Path.moveTo(e.x, e.y);
            } else if (e.isLineTo()) {
                St.Path.lineTo(e.x, e.y);
            } else if (e.type == QPainterPath::CurveToElement && i + 2 < device.elementCount()) {
                const auto c2 = device.elementAt(i + 1);
                const auto end = device.elementAt(i + 2);
                St.Path.cubicTo(QPointF(e.x, e.y), QPointF(c2.x, c2.y), QPointF(end.x, end.y));
                i += 2;
            }
        }
    } else {
        St.Path.addPath(device);
    }
    St.FigureOpen = connect || !logical.isEmpty();
}

void TPlayer::Shape(const QPainterPath& logical, bool fill)
{
    if (St.InPath) {
        St.Path.addPath(FLogical.map(logical));
        St.FigureOpen = false;
        return;
    }
    DrawPath(logical, fill, true);
}

void TPlayer::Lines(const QPainterPath& logical, bool connect)
{
    if (St.InPath) {
        AddToPath(logical, connect);
        return;
    }
    DrawPath(logical, false, true);
}

QPainterPath TPlayer::Polyline(std::uint32_t first, std::uint32_t count, bool startAtCurrent) const
{
    QPainterPath path;
    if (startAtCurrent)
        path.moveTo(St.Current);
    for (std::uint32_t i = 0; i < count; ++i) {
        const QPointF p = S.Points[first + i];
        if (i == 0 && !startAtCurrent)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

QPainterPath TPlayer::Bezier(std::uint32_t first, std::uint32_t count, bool startAtCurrent) const
{
    QPainterPath path;
    std::uint32_t i = 0;
    if (startAtCurrent) {
        path.moveTo(St.Current);
    } else {
        if (count == 0)
            return path;
        path.moveTo(S.Points[first]);
        i = 1;
    }
    for (; i + 3 <= count; i += 3)
        path.cubicTo(S.Points[first + i], S.Points[first + i + 1], S.Points[first + i + 2]);
    return path;
}

// The elliptic arc of ARC, ARCTO, CHORD and PIE: from the ray towards the
// start point to the ray towards the end point, counter-clockwise on the
// device unless the arc direction says otherwise.
QPainterPath TPlayer::ArcPath(const TCommand& c, TOp op, QPointF* endPoint) const
{
    const QRectF box = NormalizedRect(c);
    QPainterPath path;
    if (box.width() <= 0 || box.height() <= 0)
        return path;
    const QPointF centre = box.center();
    const double rx = box.width() / 2;
    const double ry = box.height() / 2;
    auto angle = [&](double x, double y) {
        if (x == centre.x() && y == centre.y())
            return 0.0;
        return qRadiansToDegrees(std::atan2(-(y - centre.y()) / ry, (x - centre.x()) / rx));
    };
    const double a0 = angle(c.V[4], c.V[5]);
    const double a1 = angle(c.V[6], c.V[7]);
    // Qt's positive sweep turns counter-clockwise in logical space, which
    // is clockwise on the device when the mapping mirrors.
    const bool mirrored = FLogical.determinant() < 0;
    const bool clockwise = (St.ArcDirection == AD_CLOCKWISE) != mirrored;
    double sweep;
    if (!clockwise) {
        sweep = a1 - a0;
        while (sweep <= 0)
            sweep += 360;
    } else {
        sweep = a1 - a0;
        while (sweep >= 0)
            sweep -= 360;
    }
    const QPointF start(centre.x() + rx * std::cos(qDegreesToRadians(a0)),
                        centre.y() - ry * std::sin(qDegreesToRadians(a0)));
    if (op == TOp::Pie) {
        path.moveTo(centre);
        path.lineTo(start);
    } else if (op == TOp::ArcTo) {
        path.moveTo(St.Current);
        path.lineTo(start);
    } else {
        path.moveTo(start);
    }
    path.arcTo(box, a0, sweep);
    if (endPoint)
        *endPoint = path.currentPosition();
    if (op == TOp::Pie || op == TOp::Chord)
        path.closeSubpath();
    return path;
}

QRectF TPlayer::InsideFrame(QRectF rect)
{
    const TPenDef& d = S.Pens[static_cast<std::size_t>(St.Pen)];
    if ((d.Style & PS_STYLE_MASK) != PS_INSIDEFRAME)
        return rect;
    QPen pen;
    double width = 0;
    if (!MakePen(pen, &width))
        return rect;
    const double half = std::min({width / 2, rect.width() / 2, rect.height() / 2});
    return rect.adjusted(half, half, -half, -half);
}

// ---------------------------------------------------------------------------
// Text

void TPlayer::Text(const TTextRun& run)
{
    const TFontDef& def = S.Fonts[static_cast<std::size_t>(St.Font)];
    const TFontCache& font = FontFor(St.Font);

    // Opaque rectangle first, whatever the text.
    if ((run.Options & ETO_OPAQUE) && run.HasRect) {
        UseLogical();
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        P.fillRect(run.Rect.normalized(), QColor::fromRgb(St.BkColor));
    }
    if (run.Options & ETO_GLYPH_INDEX)
        return; // glyph numbers of a font we do not have
    bool hasAdvances = false;
    const std::vector<TCluster> clusters = DecodeText(run, def, hasAdvances);
    if (clusters.empty())
        return;

    // Glyph space (the font at FontEm, y down) to device: the logical
    // mapping without its mirroring, as GDI keeps text upright, turned by the
    // escapement.
    const QTransform linear(FLogical.m11(), FLogical.m12(), FLogical.m21(), FLogical.m22(), 0, 0);
    const QTransform upright = QTransform::fromScale(FPageSignX, FPageSignY) * linear;
    const double unitY = std::hypot(upright.m21(), upright.m22()); // device units per logical unit, vertically
    double em;
    if (def.Stock || def.Height == 0) {
        const double pixels = def.Stock && def.Height ? def.Height : 16.0;
        em = pixels * FTarget.Pixel / FDeviceToTargetScale / std::max(unitY, 1e-12);
        if (def.Stock && def.Height) // stock heights are cell heights
            em = em * FontEm / (font.Ascent + font.Descent);
    } else if (def.Height < 0) {
        em = -static_cast<double>(def.Height);
    } else {
        em = def.Height * FontEm / (font.Ascent + font.Descent);
    }
    if (!(em > 0) || !std::isfinite(em))
        return;
    const double k = em / FontEm; // glyph units to logical units
    double stretch = 1;
    if (def.Width > 0 && font.AverageWidth > 0) {
        stretch = def.Width / (font.AverageWidth * k);
        if (!(stretch > 0.05 && stretch < 20))
            stretch = 1;
    }
    const QTransform escapement = QTransform().rotate(-static_cast<double>(def.Escapement) / 10.0);

    // Positions along the baseline, logical units.
    QFontMetricsF metrics(font.Font);
    std::vector<double> xs(clusters.size()), ys(clusters.size());
    double x = 0, y = 0;
    int breaks = 0;
    for (const auto& c : clusters)
        if (c.Text == QLatin1String(" "))
            ++breaks;
    const bool spaced = hasAdvances || St.CharExtra != 0 || (St.JustifyExtra != 0 && breaks > 0);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        xs[i] = x;
        ys[i] = y;
        if (hasAdvances) {
            x += clusters[i].Advance;
            y -= clusters[i].Rise;
        } else {
            x += metrics.horizontalAdvance(clusters[i].Text) * k * stretch + St.CharExtra;
            if (St.JustifyExtra != 0 && breaks > 0 && clusters[i].Text == QLatin1String(" "))
                x += double(St.JustifyExtra) / breaks;
        }
    }
    double width = x;
    if (!spaced) {
        QString all;
        for (const auto& c : clusters)
            all += c.Text;
        width = metrics.horizontalAdvance(all) * k * stretch;
    }

    const std::uint32_t align = St.TextAlign;
    const bool updateCp = align & TA_UPDATECP;
    const QPointF reference = updateCp ? St.Current : QPointF(run.Reference);
    double startX = 0;
    const std::uint32_t horizontal = align & TA_CENTER;
    if (horizontal == TA_CENTER)
        startX = -width / 2;
    else if (horizontal == TA_RIGHT)
        startX = -width;
    double baseline = 0; // glyph units below the reference point
    const std::uint32_t vertical = align & TA_BASELINE;
    if (vertical == TA_BASELINE)
        baseline = 0;
    else if (vertical == TA_BOTTOM)
        baseline = -font.Descent;
    else
        baseline = font.Ascent;

    // Text space: logical units along the baseline, y down, origin at the
    // reference point.
    const QPointF origin = ToDevice(reference);
    const QTransform textToDevice = escapement * upright * QTransform::fromTranslate(origin.x(), origin.y());
    if (!Usable(textToDevice))
        return;
    const QTransform glyphToText = QTransform::fromScale(k * stretch, k);
    // The size of the em on the painter's device, along the glyphs' most and
    // least stretched directions. Glyphs of more than a hundred thousand
    // pixels (or less than a hundredth of one) show nothing sensible and
    // overflow the font engine's fixed-point metrics. Glyphs less than a
    // pixel across in any direction, very large or strongly distorted ones
    // are drawn as outlines: the raster engine caches glyphs as bitmaps, and
    // for such glyphs the font engine renders an empty bitmap where the
    // cache expects pixels.
    const QTransform glyphToPainter = glyphToText * textToDevice * FDeviceToPainter;
    const TStretch stretched = StretchOf(glyphToPainter);
    const double emLarge = stretched.Large * FontEm, emSmall = stretched.Small * FontEm;
    const bool visible = std::isfinite(emLarge) && emLarge > 0.01 && emLarge < 1e5;
    const bool outlines = !(emSmall >= 1) || emLarge > 1e4 || emLarge > 4 * emSmall;

    const bool clipped = visible && (run.Options & ETO_CLIPPED) && run.HasRect;
    if (clipped) {
        P.save();
        UseLogical();
        P.setClipRect(run.Rect.normalized(), Qt::IntersectClip);
    }
    P.setCompositionMode(QPainter::CompositionMode_SourceOver);
    P.setWorldTransform(glyphToPainter);
    if (visible && St.BkMode == OPAQUE && !(run.Options & ETO_OPAQUE)) {
        const QRectF cell(startX / (k * stretch), baseline - font.Ascent, width / (k * stretch),
                          font.Ascent + font.Descent);
        P.fillRect(cell.normalized(), QColor::fromRgb(St.BkColor));
    }
    P.setFont(font.Font);
    P.setPen(QColor::fromRgb(St.TextColor));
    P.setBrush(Qt::NoBrush);
    auto show = [&](const QPointF& at, const QString& text) {
        if (!outlines) {
            P.drawText(at, text);
            return;
        }
        QPainterPath path;
        path.addText(at, font.Font, text);
        P.fillPath(path, QColor::fromRgb(St.TextColor));
    };
    if (!visible) {
        // nothing drawn; the current position still moves
    } else if (!spaced) {
        QString all;
        for (const auto& c : clusters)
            all += c.Text;
        show(QPointF(startX / (k * stretch), baseline), all);
    } else {
        for (std::size_t i = 0; i < clusters.size(); ++i)
            if (!clusters[i].Text.isEmpty())
                show(QPointF((startX + xs[i]) / (k * stretch), baseline + ys[i] / k), clusters[i].Text);
    }
    if (clipped)
        P.restore();

    if (updateCp) {
        // The current position moves to the far end of the text.
        double advance = horizontal == TA_CENTER ? 0 : horizontal == TA_RIGHT ? -width : width;
        const QPointF deviceAdvance = (escapement * upright).map(QPointF(advance, 0));
        bool invertible = false;
        const QTransform back = linear.inverted(&invertible);
        if (invertible)
            St.Current = reference + back.map(deviceAdvance);
    }
}

// ---------------------------------------------------------------------------
// Bitmaps

void TPlayer::FillDest(const QRectF& dest, const QBrush& brush, QPainter::CompositionMode mode)
{
    UseLogical();
    P.setCompositionMode(mode);
    P.fillRect(dest.normalized(), brush);
    P.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TPlayer::Blit(const TBlit& b)
{
    const int rop = static_cast<int>((b.Rop >> 16) & 0xFF);
    const QRectF dest(b.Dest);
    const bool usesSource = ((rop >> 2) & 0x33) != (rop & 0x33);
    const bool usesPattern = ((rop >> 4) & 0x0F) != (rop & 0x0F);
    if (!usesSource || b.Image < 0) {
        if (usesSource && !b.AlphaBlend && !b.Transparent)
            return; // its source did not decode
        switch (rop) {
        case 0x00: FillDest(dest, Qt::black, QPainter::CompositionMode_SourceOver); break;
        case 0xFF: FillDest(dest, Qt::white, QPainter::CompositionMode_SourceOver); break;
        case 0xAA: break;
        case 0x55:
            if (FRasterOps)
                FillDest(dest, Qt::black, QPainter::RasterOp_NotDestination);
            break;
        case 0x5A:
            if (FRasterOps)
                FillDest(dest, MakeBrush(St.Brush), QPainter::RasterOp_SourceXorDestination);
            break;
        default:
            if (usesPattern)
                FillDest(dest, MakeBrush(St.Brush), QPainter::CompositionMode_SourceOver);
            break;
        }
        return;
    }
    QImage image = S.Images[static_cast<std::size_t>(b.Image)];
    if (b.MonochromeSource && image.format() == QImage::Format_Indexed8)
        image.setColorTable({St.TextColor | 0xFF000000u, St.BkColor | 0xFF000000u});
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case 0xCC: case 0xC0: break;
    case 0x33:
        image = image.convertToFormat(QImage::Format_RGB32);
        image.invertPixels();
        break;
    case 0x88:
        if (FRasterOps)
            mode = QPainter::RasterOp_SourceAndDestination;
        else if (FBlendModes)
            mode = QPainter::CompositionMode_Multiply;
        else
            return;
        break;
    case 0xEE:
        if (FRasterOps)
            mode = QPainter::RasterOp_SourceOrDestination;
        else if (FBlendModes)
            mode = QPainter::CompositionMode_Lighten;
        else
            return;
        break;
    case 0x66:
        if (!FRasterOps)
            return;
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case 0x44:
        if (!FRasterOps)
            return;
        mode = QPainter::RasterOp_SourceAndNotDestination;
        break;
    case 0x11:
        if (!FRasterOps)
            return;
        mode = QPainter::RasterOp_NotSourceAndNotDestination;
        break;
    case 0xBB:
        if (!FRasterOps)
            return;
        mode = QPainter::RasterOp_NotSourceOrDestination;
        break;
    default:
        break;
    }
    QRectF source = b.Source;
    if (source.width() == 0 || source.height() == 0)
        return;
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
    } else if (b.DestInDevice) {
        const QPointF at = ToDevice(QPointF(b.Dest.topLeft()));
        place = QTransform(sx * b.Dest.width() / source.width(), 0, 0, sy * b.Dest.height() / source.height(), at.x(),
                           at.y());
    } else {
        place = QTransform(sx * b.Dest.width() / source.width(), 0, 0, sy * b.Dest.height() / source.height(),
                           b.Dest.x(), b.Dest.y());
    }
    if (sx < 0)
        place = QTransform::fromTranslate(-source.width(), 0) * place;
    if (sy < 0)
        place = QTransform::fromTranslate(0, -source.height()) * place;
    const QTransform full = b.DestInDevice ? place * FDeviceToPainter : place * FLogical * FDeviceToPainter;
    if (!Usable(full))
        return;
    P.setWorldTransform(full);
    P.setCompositionMode(mode);
    P.setRenderHint(QPainter::SmoothPixmapTransform, St.StretchMode == HALFTONE);
    if (b.AlphaBlend)
        P.setOpacity(FOpacity * b.ConstantAlpha / 255.0);
    P.drawImage(QRectF(0, 0, source.width(), source.height()), image, source);
    if (b.AlphaBlend)
        P.setOpacity(FOpacity);
    P.setRenderHint(QPainter::SmoothPixmapTransform, false);
    P.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TPlayer::Gradient(const TGradient& g)
{
    UseLogical();
    P.setPen(Qt::NoPen);
    P.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (g.Mode != 2) {
        for (std::size_t i = 0; i + 1 < g.Indices.size(); i += 2) {
            const auto& a = g.Vertices[g.Indices[i]];
            const auto& b = g.Vertices[g.Indices[i + 1]];
            const QRectF rect = QRectF(a.Point, b.Point).normalized();
            if (rect.isEmpty())
                continue;
            QLinearGradient gradient(a.Point, g.Mode == 0 ? QPointF(b.Point.x(), a.Point.y())
                                                          : QPointF(a.Point.x(), b.Point.y()));
            gradient.setColorAt(0, a.Color);
            gradient.setColorAt(1, b.Color);
            P.fillRect(rect, gradient);
        }
        return;
    }
    // Triangles with colours at the corners: small flat triangles, each of
    // its centre's interpolated colour; finer for the few large triangles of
    // a drawing than for the many small ones of a mesh.
    const std::size_t triangles = g.Indices.size() / 3;
    const int steps = triangles > 256 ? 1 : triangles > 32 ? 4 : 12;
    for (std::size_t i = 0; i + 2 < g.Indices.size(); i += 3) {
        const auto& a = g.Vertices[g.Indices[i]];
        const auto& b = g.Vertices[g.Indices[i + 1]];
        const auto& c = g.Vertices[g.Indices[i + 2]];
        auto point = [&](double u, double v) {
            return a.Point + (b.Point - a.Point) * (u / steps) + (c.Point - a.Point) * (v / steps);
        };
        auto color = [&](double u, double v) {
            const double wb = u / steps, wc = v / steps, wa = 1 - wb - wc;
            return QColor::fromRgbF(std::clamp(wa * a.Color.redF() + wb * b.Color.redF() + wc * c.Color.redF(), 0.0, 1.0),
                                    std::clamp(wa * a.Color.greenF() + wb * b.Color.greenF() + wc * c.Color.greenF(), 0.0, 1.0),
                                    std::clamp(wa * a.Color.blueF() + wb * b.Color.blueF() + wc * c.Color.blueF(), 0.0, 1.0));
        };
        for (int u = 0; u < steps; ++u)
            for (int v = 0; u + v < steps; ++v) {
                const QPointF t1[3] = {point(u, v), point(u + 1, v), point(u, v + 1)};
                const QColor c1 = color(u + 1.0 / 3, v + 1.0 / 3);
                P.setPen(QPen(c1, 0));
                P.setBrush(c1);
                P.drawPolygon(t1, 3);
                if (u + v + 2 <= steps) {
                    const QPointF t2[3] = {point(u + 1, v), point(u + 1, v + 1), point(u, v + 1)};
                    const QColor c2 = color(u + 2.0 / 3, v + 2.0 / 3);
                    P.setPen(QPen(c2, 0));
                    P.setBrush(c2);
                    P.drawPolygon(t2, 3);
                }
            }
    }
    P.setPen(Qt::NoPen);
    P.setBrush(Qt::NoBrush);
}

void TPlayer::Region(const TCommand& c)
{
    if (c.Index >= S.Regions.size())
        return;
    const TRegionDef& def = S.Regions[c.Index];
    switch (c.Op) {
    case TOp::FillRegion:
    case TOp::PaintRegion: {
        const int brush = c.Op == TOp::FillRegion ? c.V[0] : St.Brush;
        QBrush b = MakeBrush(brush);
        if (b.style() == Qt::NoBrush)
            return;
        UseLogical();
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        P.fillPath(RegionPath(def), b);
        break;
    }
    case TOp::FrameRegion: {
        QBrush b = MakeBrush(c.V[0]);
        if (b.style() == Qt::NoBrush)
            return;
        // A band of the given width and height inside the region's outline:
        // the region less the region shrunk by the band.
        const QRegion region = Union(def.Rects, 0, def.Rects.size());
        const int w = static_cast<int>(std::clamp<std::int64_t>(std::abs(std::int64_t(c.V[1])), 1, 1 << 20));
        const int h = static_cast<int>(std::clamp<std::int64_t>(std::abs(std::int64_t(c.V[2])), 1, 1 << 20));
        const QRegion inner =
            region.translated(w, 0) & region.translated(-w, 0) & region.translated(0, h) & region.translated(0, -h);
        QPainterPath band;
        band.addRegion(region.subtracted(inner));
        UseLogical();
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        P.fillPath(band, b);
        break;
    }
    case TOp::InvertRegion:
        if (!FRasterOps)
            return;
        UseLogical();
        P.setCompositionMode(QPainter::RasterOp_NotDestination);
        P.fillPath(RegionPath(def), Qt::black);
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The commands

void TPlayer::Execute(const TCommand& c)
{
    const TMapping previous = Mapping();
    auto mapping = [&] { MappingChanged(previous); };
    switch (c.Op) {
    case TOp::SetMapMode:
        if (c.V[0] >= MM_TEXT && c.V[0] <= MM_ANISOTROPIC) {
            St.MapMode = c.V[0];
            if (S.Enhanced && St.MapMode != MM_ANISOTROPIC) {
                // As GDI does: each mode but the anisotropic one sets the
                // extents, the isotropic mode those of MM_LOMETRIC; the
                // anisotropic mode keeps whatever the previous mode left.
                // (A WMF keeps the extents it was placed with.)
                if (St.MapMode == MM_TEXT) {
                    St.WindowExt = St.ViewportExt = QPointF(1, 1);
                } else {
                    const double perInch = St.MapMode == MM_HIMETRIC ? 2540.0 : St.MapMode == MM_LOENGLISH ? 100.0
                                         : St.MapMode == MM_HIENGLISH ? 1000.0 : St.MapMode == MM_TWIPS ? 1440.0 : 254.0;
                    St.WindowExt = QPointF(perInch, perInch);
                    St.ViewportExt = QPointF(S.DeviceDpiX, -S.DeviceDpiY);
                }
            }
            mapping();
        }
        break;
    case TOp::SetWindowOrg:
        St.WindowOrg = QPointF(c.V[0], c.V[1]);
        mapping();
        break;
    case TOp::SetViewportOrg:
        St.ViewportOrg = QPointF(c.V[0], c.V[1]);
        mapping();
        break;
    case TOp::OffsetWindowOrg:
        St.WindowOrg += QPointF(c.V[0], c.V[1]);
        mapping();
        break;
    case TOp::OffsetViewportOrg:
        St.ViewportOrg += QPointF(c.V[0], c.V[1]);
        mapping();
        break;
    case TOp::SetWindowExt:
    case TOp::SetViewportExt: {
        // Extents count only in the scalable mapping modes (always in a WMF).
        const bool scalable = St.MapMode == MM_ISOTROPIC || St.MapMode == MM_ANISOTROPIC ||
                              (!S.Enhanced && St.MapMode == MM_TEXT);
        if (!scalable || c.V[0] == 0 || c.V[1] == 0)
            break;
        (c.Op == TOp::SetWindowExt ? St.WindowExt : St.ViewportExt) = QPointF(c.V[0], c.V[1]);
        mapping();
        break;
    }
    case TOp::ScaleWindowExt:
    case TOp::ScaleViewportExt: {
        const bool scalable = St.MapMode == MM_ISOTROPIC || St.MapMode == MM_ANISOTROPIC ||
                              (!S.Enhanced && St.MapMode == MM_TEXT);
        if (!scalable || c.V[1] == 0 || c.V[3] == 0 || c.V[0] == 0 || c.V[2] == 0)
            break;
        QPointF& ext = c.Op == TOp::ScaleWindowExt ? St.WindowExt : St.ViewportExt;
        ext = QPointF(ext.x() * c.V[0] / c.V[1], ext.y() * c.V[2] / c.V[3]);
        mapping();
        break;
    }
    case TOp::SetWorldTransform:
    case TOp::ModifyWorldTransform: {
        const QTransform x = S.Transforms[c.Index];
        const int mode = c.Op == TOp::SetWorldTransform ? 4 : c.V[0];
        switch (mode) {
        case 1: St.World = QTransform(); break;
        case 2: St.World = x * St.World; break;
        case 3: St.World = St.World * x; break;
        default: St.World = x; break;
        }
        mapping();
        break;
    }
    case TOp::SaveDC:
        FSaved.push_back(St);
        St.InPath = false;
        break;
    case TOp::RestoreDC: {
        const int levels = c.V[0];
        if (levels <= 0 || static_cast<std::size_t>(levels) > FSaved.size())
            break;
        FSaved.resize(FSaved.size() - static_cast<std::size_t>(levels - 1));
        St = FSaved.back();
        FSaved.pop_back();
        UpdateMapping();
        ApplyClip();
        break;
    }
    case TOp::SetBkMode: St.BkMode = c.V[0] == TRANSPARENT ? TRANSPARENT : OPAQUE; break;
    case TOp::SetBkColor: St.BkColor = c.Color; break;
    case TOp::SetTextColor: St.TextColor = c.Color; break;
    case TOp::SetTextAlign: St.TextAlign = static_cast<std::uint32_t>(c.V[0]); break;
    case TOp::SetPolyFillMode: St.FillMode = c.V[0] == WINDING ? WINDING : ALTERNATE; break;
    case TOp::SetRop2:
        if (c.V[0] >= R2_BLACK && c.V[0] <= R2_WHITE)
            St.Rop2 = c.V[0];
        break;
    case TOp::SetTextCharExtra: St.CharExtra = c.V[0]; break;
    case TOp::SetTextJustification:
        St.JustifyExtra = c.V[0];
        St.JustifyCount = c.V[1];
        break;
    case TOp::SetArcDirection: St.ArcDirection = c.V[0] == AD_CLOCKWISE ? AD_CLOCKWISE : AD_COUNTERCLOCKWISE; break;
    case TOp::SetMiterLimit: St.MiterLimit = std::clamp(static_cast<double>(c.V[0]), 1.0, 100.0); break;
    case TOp::SetStretchBltMode: St.StretchMode = c.V[0]; break;
    case TOp::SetBrushOrg: St.BrushOrg = QPointF(c.V[0], c.V[1]); break;
    case TOp::SelectPen: St.Pen = static_cast<int>(c.Index); break;
    case TOp::SelectBrush: St.Brush = static_cast<int>(c.Index); break;
    case TOp::SelectFont: St.Font = static_cast<int>(c.Index); break;
    case TOp::SelectPalette: break;

    case TOp::IntersectClipRect:
    case TOp::ExcludeClipRect:
        CombineClip(LogicalRect(NormalizedRect(c)), c.Op == TOp::IntersectClipRect ? RGN_AND : RGN_DIFF);
        break;
    case TOp::OffsetClipRgn:
        if (St.Clipped) {
            const QPointF d = FLogical.map(QPointF(c.V[0], c.V[1])) - FLogical.map(QPointF(0, 0));
            St.Clip.Region.translate(DeviceUnit(d.x()), DeviceUnit(d.y()));
            for (QPainterPath& path : St.Clip.Paths)
                path.translate(d);
            ClipChanged();
        }
        break;
    case TOp::SelectClipRegion:
        if (c.Index >= S.Regions.size()) {
            if (St.Clipped) {
                St.Clipped = false;
                St.Clip = TClip();
                ClipChanged();
            }
        } else {
            CombineClip(RegionClip(S.Regions[c.Index], c.V[1] != 0), c.V[0]);
        }
        break;
    case TOp::SelectClipPath:
        if (!St.Path.isEmpty()) {
            TClip path;
            path.Paths.append(St.Path);
            path.Paths.front().setFillRule(St.FillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
            CombineClip(path, c.V[0]);
        }
        St.Path = QPainterPath();
        St.InPath = false;
        break;
    case TOp::SetMetaRgn:
        if (St.Clipped) {
            St.MetaClip = St.MetaClipped ? CombineClips(St.MetaClip, St.Clip, RGN_AND) : St.Clip;
            St.MetaClipped = true;
            St.Clipped = false;
            St.Clip = TClip();
            ClipChanged();
        }
        break;

    case TOp::BeginPath:
        St.InPath = true;
        St.Path = QPainterPath();
        St.FigureOpen = false;
        break;
    case TOp::EndPath:
        St.InPath = false;
        break;
    case TOp::CloseFigure:
        if (St.InPath) {
            St.Path.closeSubpath();
            St.FigureOpen = false;
        }
        break;
    case TOp::AbortPath:
        St.InPath = false;
        St.Path = QPainterPath();
        break;
    case TOp::FlattenPath: {
        QPainterPath flat;
        for (const QPolygonF& polygon : St.Path.toSubpathPolygons())
            flat.addPolygon(polygon);
        St.Path = flat;
        break;
    }
    case TOp::WidenPath: {
        QPen pen;
        double width = 0;
        if (MakePen(pen, &width)) {
            QPainterPathStroker stroker(pen);
            stroker.setWidth(width * ScaleOf(FLogical));
            St.Path = stroker.createStroke(St.Path);
        }
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    case TOp::FillPath:
    case TOp::StrokePath:
    case TOp::StrokeAndFillPath: {
        if (St.InPath)
            St.InPath = false;
        bool invertible = false;
        const QTransform back = FLogical.inverted(&invertible);
        if (invertible && !St.Path.isEmpty())
            DrawPath(back.map(St.Path), c.Op != TOp::StrokePath, c.Op != TOp::FillPath);
        St.Path = QPainterPath();
        break;
    }

    case TOp::MoveTo:
        St.Current = QPointF(c.V[0], c.V[1]);
        if (St.InPath) {
            St.Path.moveTo(ToDevice(St.Current));
            St.FigureOpen = true;
        }
        break;
    case TOp::LineTo: {
        QPainterPath path;
        path.moveTo(St.Current);
        path.lineTo(c.V[0], c.V[1]);
        Lines(path, true);
        St.Current = QPointF(c.V[0], c.V[1]);
        break;
    }
    case TOp::Polyline:
        if (c.Count >= 2 || St.InPath)
            Lines(Polyline(c.Index, c.Count, false), false);
        break;
    case TOp::PolylineTo:
        if (c.Count == 0)
            break;
        Lines(Polyline(c.Index, c.Count, true), true);
        St.Current = S.Points[c.Index + c.Count - 1];
        break;
    case TOp::PolyBezier:
        if (c.Count >= 4)
            Lines(Bezier(c.Index, c.Count, false), false);
        break;
    case TOp::PolyBezierTo: {
        const std::uint32_t used = c.Count - c.Count % 3;
        if (used == 0)
            break;
        Lines(Bezier(c.Index, used, true), true);
        St.Current = S.Points[c.Index + used - 1];
        break;
    }
    case TOp::PolyDraw: {
        QPainterPath path;
        path.moveTo(St.Current);
        QPointF figureStart = St.Current;
        for (std::uint32_t i = 0; i < c.Count; ++i) {
            const std::uint8_t type = S.Bytes[static_cast<std::size_t>(c.V[0]) + i];
            const QPointF p = S.Points[c.Index + i];
            switch (type & ~1u) {
            case 6: path.moveTo(p); figureStart = p; break;
            case 2: path.lineTo(p); break;
            case 4:
                if (i + 2 < c.Count) {
                    path.cubicTo(p, S.Points[c.Index + i + 1], S.Points[c.Index + i + 2]);
                    i += 2;
                }
                break;
            default: break;
            }
            if (type & 1) {
                path.closeSubpath();
                path.moveTo(figureStart);
            }
        }
        Lines(path, true);
        St.Current = path.currentPosition();
        break;
    }
    case TOp::Polygon:
        if (c.Count >= 2) {
            QPainterPath path = Polyline(c.Index, c.Count, false);
            path.closeSubpath();
            Shape(path, true);
        }
        break;
    case TOp::PolyPolygon:
    case TOp::PolyPolyline: {
        QPainterPath path;
        std::uint32_t point = static_cast<std::uint32_t>(c.V[0]);
        for (std::uint32_t i = 0; i < c.Count; ++i) {
            const std::uint32_t n = S.Counts[c.Index + i];
            QPainterPath part = Polyline(point, n, false);
            if (c.Op == TOp::PolyPolygon)
                part.closeSubpath();
            path.addPath(part);
            point += n;
        }
        if (c.Op == TOp::PolyPolygon)
            Shape(path, true);
        else
            Lines(path, false);
        break;
    }
    case TOp::Rectangle: {
        QPainterPath path;
        path.addRect(InsideFrame(NormalizedRect(c)));
        Shape(path, true);
        break;
    }
    case TOp::RoundRect: {
        const QRectF rect = InsideFrame(NormalizedRect(c));
        QPainterPath path;
        path.addRoundedRect(rect, std::min(std::abs(double(c.V[4])) / 2.0, rect.width() / 2),
                            std::min(std::abs(double(c.V[5])) / 2.0, rect.height() / 2));
        Shape(path, true);
        break;
    }
    case TOp::Ellipse: {
        QPainterPath path;
        path.addEllipse(InsideFrame(NormalizedRect(c)));
        Shape(path, true);
        break;
    }
    case TOp::Arc:
        Lines(ArcPath(c, TOp::Arc), false);
        break;
    case TOp::ArcTo: {
        QPointF end;
        const QPainterPath path = ArcPath(c, TOp::ArcTo, &end);
        if (!path.isEmpty()) {
            Lines(path, true);
            St.Current = end;
        }
        break;
    }
    case TOp::Chord:
    case TOp::Pie:
        Shape(ArcPath(c, c.Op), true);
        break;
    case TOp::AngleArc: {
        const double start = S.Reals[c.Index];
        const double sweep = S.Reals[c.Index + 1];
        const double r = c.V[2];
        const QRectF box(c.V[0] - r, c.V[1] - r, 2 * r, 2 * r);
        QPainterPath path;
        path.moveTo(St.Current);
        path.arcTo(box, start, std::clamp(sweep, -3600.0, 3600.0));
        Lines(path, true);
        St.Current = path.currentPosition();
        break;
    }
    case TOp::SetPixel: {
        UseDevice();
        const QPointF at = ToDevice(QPointF(c.V[0], c.V[1]));
        const double size = FTarget.Pixel / FDeviceToTargetScale;
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        P.fillRect(QRectF(at.x(), at.y(), size, size), QColor::fromRgb(c.Color));
        break;
    }
    case TOp::Text:
        Text(S.Texts[c.Index]);
        break;
    case TOp::FillRegion:
    case TOp::FrameRegion:
    case TOp::PaintRegion:
    case TOp::InvertRegion:
        Region(c);
        break;
    case TOp::Blit:
        Blit(S.Blits[c.Index]);
        break;
    case TOp::GradientFill:
        Gradient(S.Gradients[c.Index]);
        break;
    }
}

void TPlayer::Play()
{
    // Outer level: the painter as the caller left it, then the target's
    // clip; inner level: the metafile's clipping, replaced as it changes.
    P.save();
    P.setCompositionMode(QPainter::CompositionMode_SourceOver);
    P.setBackgroundMode(Qt::TransparentMode);
    P.setBrushOrigin(0, 0);
    P.setLayoutDirection(Qt::LeftToRight);
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setRenderHint(QPainter::TextAntialiasing, true);
    P.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!FTarget.Clip.isEmpty()) {
        P.setWorldTransform(FBase);
        P.setClipRect(FTarget.Clip, Qt::IntersectClip);
    }
    P.save();
    try {
        for (const TCommand& c : S.Commands)
            Execute(c);
    } catch (...) {
        P.restore();
        P.restore();
        throw;
    }
    P.restore();
    P.restore();
}

} // namespace

void PlayScript(const TScript& script, QPainter& painter, const TPlayTarget& target)
{
    InstallFontSubstitutions();
    TPlayer player(script, painter, target);
    player.Play();
}

void PlayScript(const TScript& script, QPainter& painter, const QRectF& rect, double pixelsPerPicturePixel)
{
    const QRectF frame = script.Frame.Device;
    if (rect.isEmpty() || frame.isEmpty())
        return;
    TPlayTarget target;
    target.DeviceToTarget = QTransform::fromTranslate(-frame.left(), -frame.top()) *
                            QTransform::fromScale(rect.width() / frame.width(), rect.height() / frame.height()) *
                            QTransform::fromTranslate(rect.left(), rect.top());
    target.Clip = rect;
    target.Pixel = pixelsPerPicturePixel;
    PlayScript(script, painter, target);
}

QRectF MeasureScript(const TScript& script)
{
    QPicture picture;
    {
        QPainter painter(&picture);
        TPlayTarget target;
        // One device unit of a picture that states no size is one pixel.
        target.Pixel = 96.0 / std::max(1.0, script.DeviceDpiX);
        PlayScript(script, painter, target);
    }
    // QRect's width of a rectangle spanning the whole int range overflows;
    // its corners do not.
    const QRect r = picture.boundingRect();
    if (!r.isValid())
        return QRectF();
    return QRectF(QPointF(r.left(), r.top()), QPointF(double(r.right()) + 1.0, double(r.bottom()) + 1.0));
}

void InstallFontSubstitutions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const struct {
            const char* Face;
            const char* Substitute;
        } pairs[] = {
            {"Arial", "Liberation Sans"},
            {"Helvetica", "Liberation Sans"},
            {"MS Sans Serif", "Liberation Sans"},
            {"Microsoft Sans Serif", "Liberation Sans"},
            {"Times New Roman", "Liberation Serif"},
            {"Times", "Liberation Serif"},
            {"MS Serif", "Liberation Serif"},
            {"Courier New", "Liberation Mono"},
            {"Courier", "Liberation Mono"},
        };
        for (const auto& p : pairs)
            QFont::insertSubstitution(QString::fromLatin1(p.Face), QString::fromLatin1(p.Substitute));
    });
}

} // namespace Metafile
