// Text: fonts built for the metafile's font records, and runs of text
// placed as GDI places them (alignment, escapement, spacing arrays,
// justification, the current position), drawn as glyphs or outlines.
#include "pictures/metafile/Player.h"

#include "pictures/metafile/MetafileText.h"

#include <QFontMetricsF>
#include <cmath>

namespace Metafile {

namespace {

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

QString Joined(const std::vector<TCluster>& clusters)
{
    QString all;
    for (const auto& c : clusters)
        all += c.Text;
    return all;
}

} // namespace

const TPlayer::TFontCache& TPlayer::FontFor(TRef<TFontDef> index)
{
    auto& slot = FFontCache[index.Index];
    if (slot)
        return *slot;
    const TFontDef& d = FScript.Get(index);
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

// One text run laid out: its characters, where they go and how glyphs map
// to the painter.
struct TPlayer::TTextLayout {
    const TFontCache* Font = nullptr;
    std::vector<TCluster> Clusters;
    bool Spaced = false;        // placed one by one (else drawn as one string)
    std::vector<double> Xs, Ys; // each character's place along the baseline, logical units
    double Width = 0;           // the run's advance, logical units
    double StartX = 0;          // the alignment's shift along the baseline, logical units
    double Baseline = 0;        // glyph units below the reference point
    double Em = 0;              // the font's em, logical units
    double Stretch = 1;         // horizontal stretch of the font's width
    QPointF Reference;          // logical
    QTransform Linear;          // the logical mapping's linear part
    QTransform Along;           // text space (along the baseline, y down) to device, without the origin
    QTransform GlyphToPainter;
    double GlyphScaleX() const { return Em / FontEm * Stretch; }
};

namespace {

// The font's em in logical units: from a stock font's cell height in
// pixels, the character height (negative) or the cell height (positive).
double EmSize(const TFontDef& def, double ascent, double descent, const TPlayTarget& target, double targetScale,
              double unitY)
{
    if (def.Stock || def.Height == 0) {
        const double pixels = def.Stock && def.Height ? def.Height : 16.0;
        double em = pixels * target.Pixel / targetScale / std::max(unitY, 1e-12);
        if (def.Stock && def.Height) // stock heights are cell heights
            em = em * FontEm / (ascent + descent);
        return em;
    }
    if (def.Height < 0)
        return -static_cast<double>(def.Height);
    return def.Height * FontEm / (ascent + descent);
}

} // namespace

// Lays out a run: false when nothing can be drawn or moved (no characters,
// a font of no size, a mapping text cannot be drawn with).
bool TPlayer::LayOut(const TTextRun& run, TTextLayout& t)
{
    const TFontDef& def = FScript.Get(FState.Font);
    const TFontCache& font = FontFor(FState.Font);
    t.Font = &font;
    bool hasAdvances = false;
    t.Clusters = DecodeText(run, def, hasAdvances);
    if (t.Clusters.empty())
        return false;

    // Glyph space (the font at FontEm, y down) to device: the logical
    // mapping without its mirroring, as GDI keeps text upright, turned by the
    // escapement.
    const QTransform& m = FLogicalToDevice;
    t.Linear = QTransform(m.m11(), m.m12(), m.m21(), m.m22(), 0, 0);
    const QTransform upright = QTransform::fromScale(FPageSignX, FPageSignY) * t.Linear;
    const double unitY = std::hypot(upright.m21(), upright.m22()); // device units per logical unit, vertically
    t.Em = EmSize(def, font.Ascent, font.Descent, FTarget, FDeviceToTargetScale, unitY);
    if (!(t.Em > 0) || !std::isfinite(t.Em))
        return false;
    const double k = t.Em / FontEm; // glyph units to logical units
    if (def.Width > 0 && font.AverageWidth > 0) {
        t.Stretch = def.Width / (font.AverageWidth * k);
        if (!(t.Stretch > 0.05 && t.Stretch < 20))
            t.Stretch = 1;
    }
    t.Along = QTransform().rotate(-static_cast<double>(def.Escapement) / 10.0) * upright;
    Advance(t, hasAdvances);

    const std::uint32_t align = FState.TextAlign;
    t.Reference = (align & TA_UPDATECP) ? FState.Current : QPointF(run.Reference);
    const std::uint32_t horizontal = align & TA_CENTER;
    t.StartX = horizontal == TA_CENTER ? -t.Width / 2 : horizontal == TA_RIGHT ? -t.Width : 0;
    const std::uint32_t vertical = align & TA_BASELINE;
    t.Baseline = vertical == TA_BASELINE ? 0 : vertical == TA_BOTTOM ? -font.Descent : font.Ascent;

    // Text space: logical units along the baseline, y down, origin at the
    // reference point.
    const QPointF origin = ToDevice(t.Reference);
    const QTransform textToDevice = t.Along * QTransform::fromTranslate(origin.x(), origin.y());
    if (!Usable(textToDevice))
        return false;
    t.GlyphToPainter = QTransform::fromScale(k * t.Stretch, k) * textToDevice * FDeviceToPainter;
    return true;
}

// Each character's place along the baseline and the run's width: from the
// spacing array, or from the font with the character extra and the
// justification's share of each break.
void TPlayer::Advance(TTextLayout& t, bool hasAdvances) const
{
    const double k = t.Em / FontEm;
    QFontMetricsF metrics(t.Font->Font);
    int breaks = 0;
    for (const auto& c : t.Clusters)
        if (c.Text == QLatin1String(" "))
            ++breaks;
    const bool justified = FState.JustifyExtra != 0 && breaks > 0;
    t.Spaced = hasAdvances || FState.CharExtra != 0 || justified;
    t.Xs.resize(t.Clusters.size());
    t.Ys.resize(t.Clusters.size());
    double x = 0, y = 0;
    for (std::size_t i = 0; i < t.Clusters.size(); ++i) {
        t.Xs[i] = x;
        t.Ys[i] = y;
        if (hasAdvances) {
            x += t.Clusters[i].Advance;
            y -= t.Clusters[i].Rise;
        } else {
            x += metrics.horizontalAdvance(t.Clusters[i].Text) * k * t.Stretch + FState.CharExtra;
            if (justified && t.Clusters[i].Text == QLatin1String(" "))
                x += double(FState.JustifyExtra) / breaks;
        }
    }
    t.Width = t.Spaced ? x : metrics.horizontalAdvance(Joined(t.Clusters)) * k * t.Stretch;
}

void TPlayer::DrawGlyphs(const TTextRun& run, const TTextLayout& t)
{
    // The size of the em on the painter's device, along the glyphs' most and
    // least stretched directions. Glyphs of more than a hundred thousand
    // pixels (or less than a hundredth of one) show nothing sensible and
    // overflow the font engine's fixed-point metrics. Glyphs less than a
    // pixel across in any direction, very large or strongly distorted ones
    // are drawn as outlines: the raster engine caches glyphs as bitmaps, and
    // for such glyphs the font engine renders an empty bitmap where the
    // cache expects pixels.
    const TStretch stretched = StretchOf(t.GlyphToPainter);
    const double emLarge = stretched.Large * FontEm, emSmall = stretched.Small * FontEm;
    const bool visible = std::isfinite(emLarge) && emLarge > 0.01 && emLarge < 1e5;
    const bool outlines = !(emSmall >= 1) || emLarge > 1e4 || emLarge > 4 * emSmall;

    const TFontCache& font = *t.Font;
    const double scaleX = t.GlyphScaleX(), k = t.Em / FontEm;
    const bool clipped = visible && (run.Options & ETO_CLIPPED) && run.HasRect;
    if (clipped) {
        FPainter.save();
        UseLogical();
        FPainter.setClipRect(run.Rect.normalized(), Qt::IntersectClip);
    }
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    FPainter.setWorldTransform(t.GlyphToPainter);
    if (visible && FState.BkMode == OPAQUE && !(run.Options & ETO_OPAQUE)) {
        const QRectF cell(t.StartX / scaleX, t.Baseline - font.Ascent, t.Width / scaleX, font.Ascent + font.Descent);
        FPainter.fillRect(cell.normalized(), QColor::fromRgb(FState.BkColor));
    }
    FPainter.setFont(font.Font);
    FPainter.setPen(QColor::fromRgb(FState.TextColor));
    FPainter.setBrush(Qt::NoBrush);
    auto show = [&](const QPointF& at, const QString& text) {
        if (!outlines) {
            FPainter.drawText(at, text);
            return;
        }
        QPainterPath path;
        path.addText(at, font.Font, text);
        FPainter.fillPath(path, QColor::fromRgb(FState.TextColor));
    };
    if (!visible) {
        // nothing drawn; the current position still moves
    } else if (!t.Spaced) {
        show(QPointF(t.StartX / scaleX, t.Baseline), Joined(t.Clusters));
    } else {
        for (std::size_t i = 0; i < t.Clusters.size(); ++i)
            if (!t.Clusters[i].Text.isEmpty())
                show(QPointF((t.StartX + t.Xs[i]) / scaleX, t.Baseline + t.Ys[i] / k), t.Clusters[i].Text);
    }
    if (clipped)
        FPainter.restore();
}

void TPlayer::Do(const TTextOut& c)
{
    const TTextRun& run = FScript.Get(c.Run);
    // Opaque rectangle first, whatever the text.
    if ((run.Options & ETO_OPAQUE) && run.HasRect) {
        UseLogical();
        FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        FPainter.fillRect(run.Rect.normalized(), QColor::fromRgb(FState.BkColor));
    }
    if (run.Options & ETO_GLYPH_INDEX)
        return; // glyph numbers of a font we do not have
    TTextLayout layout;
    if (!LayOut(run, layout))
        return;
    DrawGlyphs(run, layout);
    if (!(FState.TextAlign & TA_UPDATECP))
        return;
    // The current position moves to the far end of the text.
    const std::uint32_t horizontal = FState.TextAlign & TA_CENTER;
    const double advance = horizontal == TA_CENTER ? 0 : horizontal == TA_RIGHT ? -layout.Width : layout.Width;
    const QPointF deviceAdvance = layout.Along.map(QPointF(advance, 0));
    bool invertible = false;
    const QTransform back = layout.Linear.inverted(&invertible);
    if (invertible)
        FState.Current = layout.Reference + back.map(deviceAdvance);
}

void TPlayer::Do(const TSetTextColor& c)
{
    FState.TextColor = c.Colour;
}

void TPlayer::Do(const TSetTextAlign& c)
{
    FState.TextAlign = c.Align;
}

void TPlayer::Do(const TSetTextCharExtra& c)
{
    FState.CharExtra = c.Extra;
}

void TPlayer::Do(const TSetTextJustification& c)
{
    FState.JustifyExtra = c.Extra;
    FState.JustifyBreaks = c.Breaks;
}

} // namespace Metafile
