// EMF+: GDI+'s graphics state (world and page transforms, saved states and
// containers, clipping kept in the device context's), and its shapes,
// images and text. Coordinates are world units; the page transform turns
// them into the pixels of GDI+'s reference device, whose resolution the
// EMF+ header gives.
#include "pictures/metafile/Player.h"

#include "pictures/Graphic.h"

#include <QFontMetricsF>
#include <cmath>

namespace Metafile {

namespace {

// Text is drawn as outlines: no glyph cache sees a distorted glyph, and a
// printer receives the shapes GDI+ would draw. Ems outside these bounds, in
// the painter's pixels, draw nothing.
constexpr double MinTextEm = 0.01;
constexpr double MaxTextEm = 100000;

enum : std::uint32_t { FormatNoWrap = 0x1000, FormatNoClip = 0x4000 };

// How many world units one picture pixel spans: the thinnest line drawn.
double WorldPerPixelOf(const QTransform& worldToTarget, double pixel)
{
    const double scale = ScaleOf(worldToTarget);
    return scale > 0 ? pixel / scale : 0;
}

// A string's lines: its own, then words carried over where one runs past
// room (world units; negative for no wrapping). Widths are summed word by
// word, so a long line costs no more than a short one per word.
QStringList WrapLines(const QString& text, const QFontMetricsF& metrics, double k, double room)
{
    QStringList lines;
    const double space = metrics.horizontalAdvance(u' ') * k;
    for (const QString& paragraph : QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(u'\n')) {
        if (room < 0) {
            lines.append(paragraph);
            continue;
        }
        QString line;
        double width = 0;
        for (const QString& word : paragraph.split(u' ')) {
            const double wordWidth = metrics.horizontalAdvance(word) * k;
            if (!line.isEmpty() && width + space + wordWidth > room) {
                lines.append(line);
                line = word;
                width = wordWidth;
            } else {
                width += line.isEmpty() ? wordWidth : space + wordWidth;
                line = line.isEmpty() ? word : line + u' ' + word;
            }
        }
        lines.append(line);
    }
    return lines;
}

} // namespace

// Pixels of the reference device in a unit.
double TPlayer::UnitFactor(int unit) const
{
    const double dpi = FScript.PlusDpiX;
    switch (unit) {
    case UnitPoint: return dpi / 72.0;
    case UnitInch: return dpi;
    case UnitDocument: return dpi / 300.0;
    case UnitMillimeter: return dpi / 25.4;
    default: return 1; // world, display and pixel
    }
}

// World units to the script's device units.
QTransform TPlayer::PlusToDevice() const
{
    const double page = UnitFactor(FPlus.PageUnit) * FPlus.PageScale;
    return FPlus.World * QTransform::fromScale(page, page) *
           QTransform::fromScale(FScript.DeviceDpiX / FScript.PlusDpiX, FScript.DeviceDpiY / FScript.PlusDpiY);
}

double TPlayer::WorldPerDevicePixel() const
{
    return WorldPerPixelOf(PlusToTarget(), FTarget.Pixel);
}

void TPlayer::UsePlus(const QTransform& extra)
{
    FPainter.setWorldTransform(extra * PlusToDevice() * FDeviceToPainter);
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A brush's paint over a shape of world units: a hatch in picture pixels, a
// path gradient inside its boundary only.
void TPlayer::FillWith(const QPainterPath& shape, const TPlusBrush& brush)
{
    if (brush.Brush.style() == Qt::NoBrush || !Usable(PlusToDevice()))
        return;
    UsePlus();
    QBrush paint = brush.Brush;
    if (brush.DevicePattern) {
        bool invertible = false;
        const QTransform targetToWorld = PlusToTarget().inverted(&invertible);
        if (invertible)
            paint.setTransform(QTransform::fromScale(FTarget.Pixel, FTarget.Pixel) * targetToWorld);
    }
    if (brush.Bounded) {
        FPainter.save();
        FPainter.setClipPath(brush.Boundary, Qt::IntersectClip);
        FPainter.fillPath(shape, paint);
        FPainter.restore();
        return;
    }
    FPainter.fillPath(shape, paint);
}

void TPlayer::Do(const TPlusFill& c)
{
    FillWith(FScript.Get(c.Shape).Path, FScript.Get(c.Brush));
}

void TPlayer::Do(const TPlusStroke& c)
{
    if (!Usable(PlusToDevice()))
        return;
    const TPlusPen& def = FScript.Get(c.Pen);
    QPen pen = def.Pen;
    if (def.Brush.Brush.style() == Qt::NoBrush)
        return;
    // Widths in other units than the world's are lengths on the page; no
    // line is thinner than a picture pixel, as GDI+ draws none thinner than
    // a device pixel.
    double width = pen.widthF();
    if (def.Unit != UnitWorld) {
        const double page = UnitFactor(FPlus.PageUnit) * FPlus.PageScale;
        width = width * UnitFactor(def.Unit) / page / std::max(ScaleOf(FPlus.World), 1e-12);
    }
    pen.setWidthF(std::max(width, WorldPerDevicePixel()));
    UsePlus();
    FPainter.strokePath(FScript.Get(c.Shape).Path, pen);
}

void TPlayer::Do(const TPlusClear& c)
{
    UseDevice();
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    FPainter.fillRect(FScript.Frame.Device, QColor::fromRgba(c.Colour));
}

void TPlayer::Do(const TPlusDrawImage& c)
{
    const TPlusImageDraw& d = FScript.Get(c.Draw);
    const QRectF& s = d.Source;
    const QPointF across = d.Corners[1] - d.Corners[0];
    const QPointF down = d.Corners[2] - d.Corners[0];
    const QTransform placement = QTransform::fromTranslate(-s.x(), -s.y()) *
                                 QTransform(across.x() / s.width(), across.y() / s.width(), down.x() / s.height(),
                                            down.y() / s.height(), d.Corners[0].x(), d.Corners[0].y());
    if (!Usable(placement) || !Usable(placement * PlusToDevice()))
        return;
    UsePlus(placement);
    FPainter.save();
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The device learns whether the pixels are lossy (a JPEG image).
    DrawPixels(FPainter, s, FScript.Images[static_cast<std::size_t>(d.Image)], s, TPixelOrigin{d.Lossy, {}});
    FPainter.restore();
}

// The outlines of a string in world units, an em of em units: laid out in
// its rectangle line by line (DrawString), or placed glyph by glyph
// (DrawDriverString).
QPainterPath TPlayer::TextShape(const TPlusText& t, double em) const
{
    QFont font(t.Font.Family);
    font.setPixelSize(static_cast<int>(FontEm));
    font.setBold(t.Font.Style & 1);
    font.setItalic(t.Font.Style & 2);
    font.setUnderline(t.Font.Style & 4);
    font.setStrikeOut(t.Font.Style & 8);
    const QFontMetricsF metrics(font);
    const double k = em / FontEm;
    QPainterPath shape;
    auto place = [&](const QString& text, QPointF baseline, const QTransform& glyph = QTransform()) {
        QPainterPath p;
        p.addText(QPointF(0, 0), font, text);
        shape.addPath((glyph * QTransform::fromScale(k, k)).map(p).translated(baseline));
    };
    if (!t.Positions.empty()) {
        QPointF at = t.Positions[0];
        for (qsizetype i = 0; i < t.Text.size(); ++i) {
            if (std::size_t(i) < t.Positions.size())
                at = t.Positions[std::size_t(i)];
            place(t.Text.mid(i, 1), at, t.GlyphTransform);
            at.rx() += metrics.horizontalAdvance(t.Text.at(i)) * k;
        }
        return shape;
    }
    const QRectF box = t.Layout;
    const double margin = t.Margin * em;
    const bool wrap = box.width() > 0 && !(t.FormatFlags & FormatNoWrap);
    const double room = std::max(box.width() - 2 * margin, em);
    const QStringList lines = WrapLines(t.Text, metrics, k, wrap ? room : -1);
    const double lineHeight = metrics.lineSpacing() * k;
    const double height = lineHeight * double(lines.size());
    double top = box.top();
    if (t.LineAlign == 1)
        top = box.height() > 0 ? box.top() + (box.height() - height) / 2 : box.top() - height / 2;
    else if (t.LineAlign == 2)
        top = box.height() > 0 ? box.bottom() - height : box.top() - height;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const double width = metrics.horizontalAdvance(lines[i]) * k;
        double x = box.left() + margin;
        if (t.Align == 1)
            x = box.width() > 0 ? box.left() + (box.width() - width) / 2 : box.left() - width / 2;
        else if (t.Align == 2)
            x = box.width() > 0 ? box.right() - margin - width : box.left() - margin - width;
        place(lines[i], QPointF(x, top + lineHeight * double(i) + metrics.ascent() * k));
    }
    return shape;
}

void TPlayer::Do(const TPlusDrawText& c)
{
    const TPlusText& t = FScript.Get(c.Text);
    const QTransform toDevice = PlusToDevice();
    if (!Usable(toDevice))
        return;
    double em = t.Font.EmSize;
    if (t.Font.Unit != UnitWorld)
        em = em * UnitFactor(t.Font.Unit) / (UnitFactor(FPlus.PageUnit) * FPlus.PageScale);
    const double onPainter = std::abs(em) * ScaleOf(toDevice * FDeviceToPainter);
    if (!std::isfinite(onPainter) || onPainter < MinTextEm || onPainter > MaxTextEm)
        return;
    const QPainterPath shape = TextShape(t, std::abs(em));
    const bool clipped = t.Positions.empty() && !t.Layout.isEmpty() && !(t.FormatFlags & FormatNoClip);
    if (clipped) {
        FPainter.save();
        UsePlus();
        FPainter.setClipRect(t.Layout, Qt::IntersectClip);
    }
    FillWith(shape, t.Brush);
    if (clipped)
        FPainter.restore();
}

// ---------------------------------------------------------------------------
// State

void TPlayer::Do(const TPlusWorldTransform& c)
{
    const QTransform m = c.Matrix.Transform();
    QTransform world;
    switch (c.Change) {
    case TPlusWorld::Replace: world = m; break;
    case TPlusWorld::Reset: break;
    case TPlusWorld::Prepend: world = m * FPlus.World; break;
    case TPlusWorld::Append: world = FPlus.World * m; break;
    }
    // GDI+ refuses a matrix it cannot invert, and keeps the one in force.
    if (Usable(world))
        FPlus.World = world;
}

void TPlayer::Do(const TPlusPageTransform& c)
{
    if (c.Unit == UnitWorld || c.Unit > UnitMillimeter || !(c.Scale > 1e-6f) || !(c.Scale < 1e6f))
        return;
    FPlus.PageUnit = c.Unit;
    FPlus.PageScale = c.Scale;
}

void TPlayer::Do(const TPlusSave& c)
{
    if (FPlusSaved.size() >= std::size_t(MaxSaveDepth))
        FPlusSaved.erase(FPlusSaved.begin());
    FPlusSaved.push_back({c.Id, FPlus, FState.Clipped, FState.Clip});
}

void TPlayer::Do(const TPlusBeginContainer& c)
{
    Do(TPlusSave{c.Id});
    const QTransform world = c.Placement.Transform() * FPlus.World;
    if (Usable(world))
        FPlus.World = world;
}

void TPlayer::Do(const TPlusRestore& c)
{
    // The state saved under the id, and every one saved after it, go.
    for (std::size_t i = FPlusSaved.size(); i-- > 0;) {
        if (FPlusSaved[i].Id != c.Id)
            continue;
        const TPlusSaved saved = FPlusSaved[i];
        FPlusSaved.resize(i);
        FPlus = saved.Plus;
        FState.Clipped = saved.Clipped;
        FState.Clip = saved.Clip;
        ClipChanged();
        return;
    }
}

// ---------------------------------------------------------------------------
// Clipping, kept in the device context's clipping region in device units

void TPlayer::Do(const TPlusClip& c)
{
    const QTransform toDevice = PlusToDevice();
    if (!Usable(toDevice))
        return;
    TClip shape;
    shape.Paths.append(toDevice.map(FScript.Get(c.Shape).Path));
    const TClip current = FState.Clipped ? FState.Clip : TClip();
    switch (c.Combine) {
    case TPlusCombine::Replace: FState.Clip = shape; break;
    case TPlusCombine::Intersect: FState.Clip = CombineClips(current, shape, RGN_AND); break;
    case TPlusCombine::Union: FState.Clip = CombineClips(current, shape, RGN_OR); break;
    case TPlusCombine::Xor: FState.Clip = CombineClips(current, shape, RGN_XOR); break;
    case TPlusCombine::Exclude: FState.Clip = CombineClips(current, shape, RGN_DIFF); break;
    case TPlusCombine::Complement: FState.Clip = CombineClips(shape, current, RGN_DIFF); break;
    }
    FState.Clipped = true;
    ClipChanged();
}

void TPlayer::Do(const TPlusResetClip&)
{
    Do(TResetClip{});
}

void TPlayer::Do(const TPlusOffsetClip& c)
{
    if (!FState.Clipped)
        return;
    const QTransform toDevice = PlusToDevice();
    const QPointF d = toDevice.map(c.Offset) - toDevice.map(QPointF(0, 0));
    if (!std::isfinite(d.x()) || !std::isfinite(d.y()))
        return;
    FState.Clip.Region.translate(DeviceUnit(d.x()), DeviceUnit(d.y()));
    for (QPainterPath& path : FState.Clip.Paths)
        path.translate(d);
    ClipChanged();
}

} // namespace Metafile
