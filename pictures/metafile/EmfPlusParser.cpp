// EMF+ records: the stream inside the comments, state and transforms,
// clipping, shapes, images and text (see EmfPlus.h).
#include "pictures/metafile/EmfPlus.h"

#include "pictures/metafile/MetafileText.h"

#include "base/Error.h"

#include <cmath>

namespace Metafile::EmfPlus {

namespace {

// GDI+ clip combinations by their number.
std::optional<TPlusCombine> CombineOf(std::uint16_t flags)
{
    // The mode sits in bits 8 to 11, above the object slot in the low byte: 0x0105 is mode 1
    // (Intersect) with slot 5.
    const int mode = (flags >> 8) & 0xF;
    // The field can hold up to 15 but the enum ends at Complement (5), so 6 to 15 give nullopt
    // instead of a cast to a value the enum lacks.
    if (mode > static_cast<int>(TPlusCombine::Complement))
        return std::nullopt;
    return static_cast<TPlusCombine>(mode);
}

// A signed integer of 7 bits (one byte, top bit clear) or 15 bits (two
// bytes, top bit set), as relative points store their offsets.
int ReadRelative(TByteReader& r)
{
    // The top bit picks the length and the next bit is the sign. 0x05 is 5 and 0x7F is 127 - 128 =
    // -1; the pair 0x81 0x00 is 256, and 0xFF 0xFE is 0x7FFE - 0x8000 = -2.
    const std::uint8_t first = r.U8();
    if (first & 0x80) {
        const int value = ((first & 0x7F) << 8) | r.U8();
        return value & 0x4000 ? value - 0x8000 : value;
    }
    return first & 0x40 ? first - 0x80 : first;
}

} // namespace

float ReadFloat(TByteReader& r)
{
    const float v = r.F32LE();
    // NaN and infinity stop here, so the rectangles, points and matrices read through this
    // function hold finite numbers.
    if (!std::isfinite(v))
        throw TPlusDamaged{};
    return v;
}

QRectF ReadRect(TByteReader& r, bool shortForm)
{
    if (shortForm) {
        // Declarators in one statement are evaluated from left to right, so the fields are read in
        // record order. As arguments of the constructor call their order would be unspecified.
        // This form takes 8 bytes, the float form 16.
        const int x = r.I16LE(), y = r.I16LE(), w = r.I16LE(), h = r.I16LE();
        return QRectF(x, y, w, h);
    }
    const float x = ReadFloat(r), y = ReadFloat(r), w = ReadFloat(r), h = ReadFloat(r);
    return QRectF(x, y, w, h);
}

QPointF ReadPointF(TByteReader& r)
{
    // Read into locals first, because the order in which call arguments are evaluated is
    // unspecified and x must come off the reader before y.
    const float x = ReadFloat(r);
    const float y = ReadFloat(r);
    return QPointF(x, y);
}

std::vector<QPointF> ReadPointList(TByteReader& r, std::uint32_t count, std::uint16_t flags)
{
    // Every form takes at least two bytes a point: a count past the record is
    // damage, not an allocation.
    if (count > r.Remaining() / 2 || count > MaxPoints)
        throw TPlusDamaged{};
    std::vector<QPointF> points;
    points.reserve(count);
    // Relative points add up from the origin, so the first one is its own offset from (0, 0). The
    // bytes 05 7F 03 02 give (5, -1) and then (8, 1).
    QPointF at;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Tested before the short form, so a record with both flags is read as relative.
        if (flags & FlagRelative) {
            const int dx = ReadRelative(r);
            const int dy = ReadRelative(r);
            at += QPointF(dx, dy);
            points.push_back(at);
        } else if (flags & FlagShortPoints) {
            const int x = r.I16LE();
            const int y = r.I16LE();
            points.emplace_back(x, y);
        } else {
            points.push_back(ReadPointF(r));
        }
    }
    return points;
}

QTransform ReadMatrix(TByteReader& r)
{
    // Stored as m11, m12, m21, m22, dx, dy, which is also the argument order of QTransform's
    // affine constructor.
    float m[6];
    for (float& v : m)
        v = ReadFloat(r);
    return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
}

TXform XformOf(const QTransform& t)
{
    return TXform{float(t.m11()), float(t.m12()), float(t.m21()), float(t.m22()), float(t.dx()), float(t.dy())};
}

// The Bézier segments of a cardinal spline through the points, as GDI+
// draws curves: each tangent is the chord of the two neighbours scaled by
// the tension; an open curve's ends take their own point as the missing
// neighbour.
QPainterPath CardinalSpline(const std::vector<QPointF>& points, double tension, bool closed, std::size_t offset,
                            std::size_t segments)
{
    QPainterPath path;
    const std::size_t n = points.size();
    if (n < 2)
        return path;
    // A Bézier control point lies a third of the tangent away from its end point, hence the 3.
    // With x values 0, 10, 20 and tension 0.5, k is 1/6 and the first open segment gets its
    // controls at 1.67 and 6.67. Tension 0 gives straight lines.
    const double k = tension / 3.0;
    auto at = [&](std::ptrdiff_t i) {
        // In C++ the remainder of a negative number is negative or zero, so n is added and the
        // remainder taken again: index -1 becomes n - 1, the last point. The casts keep the
        // arithmetic signed.
        if (closed)
            return points[static_cast<std::size_t>((i % std::ptrdiff_t(n) + std::ptrdiff_t(n)) % std::ptrdiff_t(n))];
        return points[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, std::ptrdiff_t(n) - 1))];
    };
    // A closed curve has one segment more, from the last point back to the first.
    const std::size_t total = closed ? n : n - 1;
    if (offset >= total)
        return path;
    // The count is limited before it is added, so a huge value from the record can't wrap the sum.
    // Five open points have 4 segments: offset 1 with 0xFFFFFFFF segments gives min(4, 1 + 4) = 4,
    // the rest of the curve.
    const std::size_t last = std::min(total, offset + std::min(segments, total));
    path.moveTo(at(std::ptrdiff_t(offset)));
    for (std::size_t i = offset; i < last; ++i) {
        const auto s = std::ptrdiff_t(i);
        const QPointF c1 = at(s) + k * (at(s + 1) - at(s - 1));
        const QPointF c2 = at(s + 1) - k * (at(s + 2) - at(s));
        path.cubicTo(c1, c2, at(s + 1));
    }
    // A run that stops before the final segment stays open even on a closed curve.
    if (closed && last == total)
        path.closeSubpath();
    return path;
}

QPainterPath BezierPath(const std::vector<QPointF>& points)
{
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points[0]);
    // The first point starts the curve and each further three make a segment. An incomplete group
    // at the end is left out: of 9 points, 7 and 8 go unused.
    for (std::size_t i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    return path;
}

// GDI+ angles run clockwise on the page (y down), Qt's the other way.
QPainterPath ArcShape(const QRectF& box, double start, double sweep, bool pie, bool moveTo)
{
    QPainterPath path;
    // A box with a negative width or height is turned to positive sides, so the angles refer to
    // the same ellipse whichever corner came first.
    const QRectF r = box.normalized();
    // More than a full turn is cut to one full turn in the same direction.
    sweep = std::clamp(sweep, -360.0, 360.0);
    if (pie) {
        // Starting at the centre makes arcTo add the first radius as a line to the arc's start;
        // closeSubpath then adds the second.
        path.moveTo(r.center());
        path.arcTo(r, -start, -sweep);
        path.closeSubpath();
    } else {
        if (moveTo)
            path.arcMoveTo(r, -start);
        // Both angles change sign: start 90 and sweep 90 run from the bottom to the left on the
        // page, which Qt takes as -90 and -90.
        path.arcTo(r, -start, -sweep);
    }
    return path;
}

// ---------------------------------------------------------------------------
// The stream

void TPlusParser::Records(QByteArrayView data)
{
    TByteReader stream(data, FBuilder.Format());
    try {
        // A record header is 12 bytes: type, flags, whole size and data size. A tail shorter than
        // that ends the loop quietly.
        while (stream.Remaining() >= 12) {
            const std::uint16_t type = stream.U16LE();
            const std::uint16_t flags = stream.U16LE();
            const std::uint32_t size = stream.U32LE();
            const std::uint32_t dataSize = stream.U32LE();
            // The test for 12 must come first, since size is unsigned and size - 12 would wrap
            // round to a huge number.
            if (size < 12 || size - 12 > stream.Remaining() || dataSize > size - 12)
                Damaged();
            // The record gets a reader limited to its own data, so a handler can't run into the
            // next record. The stream moves on by the whole size, whatever the handler leaves
            // unread: size 32 with 17 data bytes skips 20, three of them padding.
            TByteReader r = stream.Sub(stream.Pos(), dataSize);
            stream.Skip(size - 12);
            // Handled before the test of FStarted, because the header is what sets it.
            if (type == Header) {
                ReadHeader(r);
                continue;
            }
            // Both flags are members, so they carry over from one call of Records to the next.
            if (!FStarted || FEnded)
                continue;
            // GDI records draw after GetDC, up to the next EMF+ record of
            // any kind.
            FGdiWindow = type == GetDC;
            // Types outside this range are passed over, but they have still set or ended the GDI
            // window above.
            if (type > Header && type <= StrokeFillPath)
                Record(type, flags, r);
        }
    } catch (const EError&) {
        // A field past its record's end.
        Damaged();
    }
}

void TPlusParser::ReadHeader(TByteReader& r)
{
    // The first header counts; a later one changes nothing, so the resolution stays fixed once
    // drawing has begun.
    if (FStarted)
        return;
    r.Skip(4); // version
    r.Skip(4); // flags: the reference device
    const std::uint32_t dpiX = r.U32LE();
    const std::uint32_t dpiY = r.U32LE();
    TScript& script = FBuilder.Script();
    // Both resolutions must be within range, or both are taken from the device: a valid dpiX
    // beside a dpiY of 0 is not used.
    if (dpiX >= 1 && dpiY >= 1 && dpiX <= 1000000 && dpiY <= 1000000) {
        script.PlusDpiX = dpiX;
        script.PlusDpiY = dpiY;
    } else {
        script.PlusDpiX = script.DeviceDpiX;
        script.PlusDpiY = script.DeviceDpiY;
    }
    // Set last, so a header cut short does not start the stream.
    FStarted = true;
}

void TPlusParser::Record(std::uint16_t type, std::uint16_t flags, TByteReader& r)
{
    if (type == EndOfFile) {
        // From here on Records ignores what follows, later headers included, as FStarted is still
        // set.
        FEnded = true;
        return;
    }
    if (type == Object) {
        ObjectRecord(flags, r);
        return;
    }
    if (type == Clear) {
        Add(TPlusClear{r.U32LE()});
        return;
    }
    // Rendering hints, compositing, comments and the rest change nothing
    // the player draws differently.
    StateRecord(type, flags, r) || ClipRecord(type, flags, r) || FillRecord(type, flags, r) ||
        DrawRecord(type, flags, r) || ImageRecord(type, flags, r) || TextRecord(type, flags, r);
}

// ---------------------------------------------------------------------------
// State

bool TPlusParser::StateRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r)
{
    const TPlusWorld order = flags & FlagAppend ? TPlusWorld::Append : TPlusWorld::Prepend;
    switch (type) {
    // The id comes from the file and is passed on as it is; Restore and EndContainer name the
    // state to go back to by the same kind of id.
    case Save: Add(TPlusSave{r.U32LE()}); break;
    case BeginContainerNoParams: Add(TPlusBeginContainer{r.U32LE(), TXform{}}); break;
    case Restore:
    case EndContainer: Add(TPlusRestore{r.U32LE()}); break;
    case BeginContainer: {
        const QRectF dest = ReadRect(r, false);
        const QRectF source = ReadRect(r, false);
        const std::uint32_t id = r.U32LE();
        QTransform placement;
        // Guards the divisions below. The product applies its factors from left to right: source
        // (0, 0, 100, 50) onto destination (10, 20, 200, 100) scales by 2 and moves by (10, 20),
        // so (50, 25) lands on (110, 70).
        if (std::abs(source.width()) > 1e-9 && std::abs(source.height()) > 1e-9)
            placement = QTransform::fromTranslate(-source.x(), -source.y()) *
                        QTransform::fromScale(dest.width() / source.width(), dest.height() / source.height()) *
                        QTransform::fromTranslate(dest.x(), dest.y());
        // A destination without width or height would give a matrix with no inverse, so the
        // container falls back to the identity.
        if (!std::isfinite(placement.determinant()) || std::abs(placement.determinant()) < 1e-12)
            placement = QTransform();
        Add(TPlusBeginContainer{id, XformOf(placement)});
        break;
    }
    case SetWorldTransform: Add(TPlusWorldTransform{XformOf(ReadMatrix(r)), TPlusWorld::Replace}); break;
    case ResetWorldTransform: Add(TPlusWorldTransform{TXform{}, TPlusWorld::Reset}); break;
    case MultiplyWorldTransform: Add(TPlusWorldTransform{XformOf(ReadMatrix(r)), order}); break;
    case TranslateWorldTransform: {
        const QPointF d = ReadPointF(r);
        Add(TPlusWorldTransform{XformOf(QTransform::fromTranslate(d.x(), d.y())), order});
        break;
    }
    case ScaleWorldTransform: {
        const QPointF s = ReadPointF(r);
        Add(TPlusWorldTransform{XformOf(QTransform::fromScale(s.x(), s.y())), order});
        break;
    }
    case RotateWorldTransform: {
        QTransform rotation;
        // No change of sign here, unlike the arcs: with y pointing down, a positive angle in
        // QTransform already turns clockwise.
        rotation.rotate(ReadFloat(r));
        Add(TPlusWorldTransform{XformOf(rotation), order});
        break;
    }
    // The unit is in the low byte of the flags; the record's data holds the scale alone.
    case SetPageTransform: Add(TPlusPageTransform{flags & 0xFF, ReadFloat(r)}); break;
    // Nothing has been read at this point, so the next family gets the reader untouched. True
    // means the type belongs here, even when the record ends up drawing nothing; the other
    // families keep to the same rule.
    default: return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Clipping

bool TPlusParser::ClipRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r)
{
    switch (type) {
    case ResetClip: Add(TPlusResetClip{}); return true;
    case OffsetClip: Add(TPlusOffsetClip{ReadPointF(r)}); return true;
    case SetClipRect:
    case SetClipPath:
    case SetClipRegion: break;
    default: return false;
    }
    const std::optional<TPlusCombine> combine = CombineOf(flags);
    // The record is recognised but has no usable mode, so the clip stays as it is.
    if (!combine)
        return true;
    if (type == SetClipRect) {
        QPainterPath shape;
        shape.addRect(ReadRect(r, false).normalized());
        Add(TPlusClip{KeepPath(shape), *combine});
    } else if (type == SetClipPath) {
        // The object's path is already in the script's table, so the command shares its reference
        // and its elements are not counted again. A slot without a path leaves the clip alone.
        if (const auto* path = ObjectAs<TRef<TPlusPath>>(flags & 0xFF))
            Add(TPlusClip{*path, *combine});
    } else if (const auto* region = ObjectAs<TRegion>(flags & 0xFF)) {
        // Replacing the clip with the infinite region is the same as having no clip. Other
        // combinations go through the region's stored shape.
        if (region->Infinite && *combine == TPlusCombine::Replace)
            Add(TPlusResetClip{});
        else
            Add(TPlusClip{region->Shape, *combine});
    }
    return true;
}

// ---------------------------------------------------------------------------
// Shapes

TRef<TPlusPath> TPlusParser::KeepPath(QPainterPath path)
{
    // Must come before the move, which leaves the path without dependable contents.
    CountElements(path);
    return FBuilder.Keep(TPlusPath{std::move(path)});
}

// Path elements count against the points a script may hold.
void TPlusParser::CountElements(const QPainterPath& path)
{
    // The total runs over the parser's whole life, so many small paths reach the limit just as one
    // large path does.
    FElements += static_cast<std::size_t>(path.elementCount());
    if (FElements > MaxPoints)
        FBuilder.Fail();
}

std::optional<TRef<TPlusBrush>> TPlusParser::BrushOf(std::uint16_t flags, std::uint32_t value)
{
    // The flag decides what the value means: an ARGB colour, alpha included (0x80FF0000 is red at
    // alpha 128), or an object slot. A colour adds a new brush to the script's table.
    if (flags & FlagColour) {
        TPlusBrush colour;
        colour.Brush = QBrush(QColor::fromRgba(value));
        return FBuilder.Keep(std::move(colour));
    }
    if (const auto* brush = ObjectAs<TRef<TPlusBrush>>(value))
        return *brush;
    return std::nullopt;
}

std::optional<TRef<TPlusPen>> TPlusParser::PenOf(std::uint32_t slot) const
{
    if (const auto* pen = ObjectAs<TRef<TPlusPen>>(slot))
        return *pen;
    return std::nullopt;
}

void TPlusParser::Fill(const QPainterPath& shape, std::uint16_t flags, std::uint32_t brush)
{
    // The brush is looked up first: without one the shape is neither kept nor counted, and nothing
    // is drawn.
    if (const auto b = BrushOf(flags, brush))
        Add(TPlusFill{KeepPath(shape), *b});
}

void TPlusParser::Stroke(const QPainterPath& shape, std::uint32_t slot)
{
    if (const auto pen = PenOf(slot))
        Add(TPlusStroke{KeepPath(shape), *pen});
}

namespace {

// Rectangles of a FillRects or DrawRects record.
QPainterPath Rects(TByteReader& r, std::uint32_t count, bool shortForm)
{
    // Eight bytes is the smallest rectangle, four 16-bit numbers, so 40 bytes left allow a count
    // of 5 at most. Dividing instead of multiplying the count avoids overflow. Float rectangles
    // take twice as much, and the reader stops those that run past the end.
    if (count > r.Remaining() / 8)
        throw TPlusDamaged{};
    QPainterPath path;
    for (std::uint32_t i = 0; i < count; ++i)
        path.addRect(ReadRect(r, shortForm).normalized());
    return path;
}

QPainterPath Polygon(const std::vector<QPointF>& points, bool closed)
{
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath Ellipse(const QRectF& box)
{
    QPainterPath path;
    path.addEllipse(box.normalized());
    return path;
}

} // namespace

// The fills: a brush object, or an ARGB colour (S flag), and a shape.
bool TPlusParser::FillRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r)
{
    const bool shortForm = flags & FlagShortPoints;
    switch (type) {
    // These five carry their shape in the data and go on to the shared code below; the two after
    // them take it from the object table and finish inside this switch.
    case FillRects:
    case FillPolygon:
    case FillEllipse:
    case FillPie:
    case FillClosedCurve: break;
    case FillRegion:
    case FillPath: {
        const std::uint32_t brush = r.U32LE();
        const auto b = BrushOf(flags, brush);
        const TRegion* region = type == FillRegion ? ObjectAs<TRegion>(flags & 0xFF) : nullptr;
        const TRef<TPlusPath>* path = type == FillPath ? ObjectAs<TRef<TPlusPath>>(flags & 0xFF) : nullptr;
        // Region and path are never both set, as the type picks one. The shape is used by
        // reference, so it bypasses Fill and its counting.
        if (b && (region || path))
            Add(TPlusFill{region ? region->Shape : *path, *b});
        return true;
    }
    default: return false;
    }
    // The brush value precedes the shape in all five records, so it has to be read before the
    // shape functions take their fields from the same reader.
    const std::uint32_t brush = r.U32LE();
    switch (type) {
    // The count is an argument and so is read before Rects starts on the rectangles. The point
    // lists below use the same order.
    case FillRects: Fill(Rects(r, r.U32LE(), shortForm), flags, brush); break;
    case FillPolygon: Fill(Polygon(ReadPointList(r, r.U32LE(), flags), true), flags, brush); break;
    case FillEllipse: Fill(Ellipse(ReadRect(r, shortForm)), flags, brush); break;
    case FillPie: {
        // The angles come before the box in the data, so they can't be read inside the call.
        const float start = ReadFloat(r), sweep = ReadFloat(r);
        Fill(ArcShape(ReadRect(r, shortForm), start, sweep, true), flags, brush);
        break;
    }
    // Just FillClosedCurve gets here, since the first switch has let no other type through.
    default: {
        const float tension = ReadFloat(r);
        QPainterPath path = CardinalSpline(ReadPointList(r, r.U32LE(), flags), tension, true);
        // The rule decides whether the places where the curve crosses itself are filled, so it
        // must be set before Fill copies the path.
        path.setFillRule(flags & FlagWinding ? Qt::WindingFill : Qt::OddEvenFill);
        Fill(path, flags, brush);
        break;
    }
    }
    return true;
}

// The outlines: a pen object (in the flags, or for DrawPath in the data)
// and a shape.
bool TPlusParser::DrawRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r)
{
    const bool shortForm = flags & FlagShortPoints;
    const std::uint32_t pen = flags & 0xFF;
    switch (type) {
    case DrawRects: Stroke(Rects(r, r.U32LE(), shortForm), pen); break;
    case DrawLines: Stroke(Polygon(ReadPointList(r, r.U32LE(), flags), flags & FlagClosed), pen); break;
    case DrawEllipse: Stroke(Ellipse(ReadRect(r, shortForm)), pen); break;
    case DrawPie:
    case DrawArc: {
        const float start = ReadFloat(r), sweep = ReadFloat(r);
        Stroke(ArcShape(ReadRect(r, shortForm), start, sweep, type == DrawPie), pen);
        break;
    }
    case DrawPath: {
        // The low byte of the flags names the path in this record, so the pen's slot comes from
        // the data.
        const std::uint32_t penSlot = r.U32LE();
        if (const auto* path = ObjectAs<TRef<TPlusPath>>(flags & 0xFF))
            if (const auto p = PenOf(penSlot))
                Add(TPlusStroke{*path, *p});
        break;
    }
    case DrawClosedCurve: {
        const float tension = ReadFloat(r);
        Stroke(CardinalSpline(ReadPointList(r, r.U32LE(), flags), tension, true), pen);
        break;
    }
    case DrawCurve: {
        const float tension = ReadFloat(r);
        // The run picks segments, while the tangents still see the points around it: offset 1 with
        // 2 segments over five points draws from point 1 to point 3, and points 0 and 4 shape its
        // ends.
        const std::uint32_t offset = r.U32LE();
        const std::uint32_t segments = r.U32LE();
        Stroke(CardinalSpline(ReadPointList(r, r.U32LE(), flags), tension, false, offset, segments), pen);
        break;
    }
    case DrawBeziers: Stroke(BezierPath(ReadPointList(r, r.U32LE(), flags)), pen); break;
    default: return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Images

bool TPlusParser::ImageRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r)
{
    if (type != DrawImage && type != DrawImagePoints)
        return false;
    r.Skip(4); // image attributes
    const std::int32_t sourceUnit = r.I32LE();
    const QRectF source = ReadRect(r, false);
    TPlusImageDraw draw;
    if (type == DrawImage) {
        // Not normalised, so a negative width or height puts the corners in mirrored order. Three
        // corners suffice, as the fourth of a parallelogram follows from them.
        const QRectF dest = ReadRect(r, flags & FlagShortPoints);
        draw.Corners[0] = dest.topLeft();
        draw.Corners[1] = dest.topRight();
        draw.Corners[2] = dest.bottomLeft();
    } else {
        const std::vector<QPointF> points = ReadPointList(r, r.U32LE(), flags);
        // Three points define the parallelogram; with another number the record draws nothing.
        if (points.size() != 3)
            return true;
        std::copy(points.begin(), points.end(), draw.Corners);
    }
    const auto* image = ObjectAs<TImageObject>(flags & 0xFF);
    // A negative index means the object has no picture. It must be ruled out before the cast
    // below, which would turn it into a huge index.
    if (!image || image->Image < 0 || sourceUnit != UnitPixel)
        return true;
    const QImage& picture = FBuilder.Script().Images[static_cast<std::size_t>(image->Image)];
    draw.Image = image->Image;
    draw.Lossy = image->Lossy;
    draw.Source = source.normalized().intersected(QRectF(picture.rect()));
    // A source rectangle wholly outside the picture leaves nothing to draw.
    if (draw.Source.isEmpty())
        return true;
    Add(TPlusDrawImage{FBuilder.Keep(std::move(draw))});
    return true;
}

// ---------------------------------------------------------------------------
// Text

namespace {

// The text a symbol font shows: its private-use characters (U+F020 to
// U+F0FF) and bytes as the Unicode characters of its glyphs.
QString MapSymbols(const QString& text, const QString& family)
{
    TFontDef def;
    def.Face = family;
    def.CharSet = SYMBOL_CHARSET;
    if (!IsSymbolFont(def))
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Both ranges carry the glyph's code in the low byte, so U+F061 and U+0061 both look up
        // 0x61. Control characters below 0x20 pass through unchanged.
        const bool symbol = (u >= 0xF020 && u <= 0xF0FF) || (u >= 0x20 && u <= 0xFF);
        const char32_t mapped = symbol ? SymbolToUnicode(def, static_cast<std::uint8_t>(u & 0xFF)) : 0;
        // Zero means there is no mapping, and the character stays as it was.
        if (mapped)
            out += QString::fromUcs4(&mapped, 1);
        else
            out += c;
    }
    return out;
}

} // namespace

bool TPlusParser::TextRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r)
{
    if (type != DrawString && type != DrawDriverString)
        return false;
    const std::uint32_t brushValue = r.U32LE();
    // May be null; the test waits until the record has been read.
    const auto* font = ObjectAs<TPlusFont>(flags & 0xFF);
    TPlusText text;
    if (type == DrawString) {
        const std::uint32_t formatSlot = r.U32LE();
        const std::uint32_t length = r.U32LE();
        text.Layout = ReadRect(r, false);
        // Characters take two bytes. Comparing with half the rest avoids doubling the length in 32
        // bits, where it could wrap.
        if (length > r.Remaining() / 2)
            Damaged();
        const QByteArrayView chars = r.Bytes(std::uint64_t(length) * 2);
        // The whole string is taken off the reader, but the text is cut at MaxStringChars.
        text.Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(chars.data()),
                                       std::min<std::uint32_t>(length, MaxStringChars));
        // Without a format object the text keeps the defaults of TPlusText.
        if (const auto* format = ObjectAs<TStringFormat>(formatSlot)) {
            text.FormatFlags = format->Flags;
            text.Align = format->Align;
            text.LineAlign = format->LineAlign;
            text.Margin = format->Margin;
        }
    } else {
        const std::uint32_t options = r.U32LE();
        const std::uint32_t matrixPresent = r.U32LE();
        const std::uint32_t count = r.U32LE();
        // Each glyph needs 10 bytes, 2 for its value and 8 for its position: 3 glyphs need 30. The
        // values come first as one block, then the positions, then the optional matrix.
        if (count > r.Remaining() / 10)
            Damaged();
        const QByteArrayView glyphs = r.Bytes(std::uint64_t(count) * 2);
        for (std::uint32_t i = 0; i < count; ++i)
            text.Positions.push_back(ReadPointF(r));
        if (matrixPresent)
            text.GlyphTransform = ReadMatrix(r);
        // Without the character map flag the values are glyph numbers of
        // the writer's font, which another font does not share.
        if (!(options & 1))
            return true;
        text.Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(glyphs.data()),
                                       std::min<std::uint32_t>(count, MaxStringChars));
        // Realised advances: only the first position is given.
        if (options & 4)
            text.Positions.resize(std::min<std::size_t>(1, text.Positions.size()));
    }
    // Looked up after the early returns, so a record of bare glyph numbers adds no colour brush to
    // the script.
    const auto brush = BrushOf(flags, brushValue);
    if (!font || !brush || text.Text.isEmpty())
        return true;
    text.Font = *font;
    text.Brush = FBuilder.Script().PlusBrushes[brush->Index];
    // Symbols are mapped after the length cut, and the font's family decides whether there is
    // anything to map.
    text.Text = MapSymbols(text.Text, font->Family);
    Add(TPlusDrawText{FBuilder.Keep(std::move(text))});
    return true;
}

} // namespace Metafile::EmfPlus
