// EMF+ objects: the table of 64 slots the records fill, objects that arrive
// in pieces, and each kind of object read into its Qt form (see EmfPlus.h).
#include "pictures/metafile/EmfPlus.h"

#include "pictures/metafile/MetafileDib.h"

#include "base/Error.h"
#include "pictures/readers/Decoders.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <cmath>

namespace Metafile::EmfPlus {

namespace {

// Leaf types of a region's tree. RegionNode reads 1 to 5 as combinations of two further nodes, and
// any other number as damage.
constexpr std::uint32_t NodeRect = 0x10000000, NodePath = 0x10000001, NodeEmpty = 0x10000002,
                        NodeInfinite = 0x10000003;
// Bounds the recursion of RegionNode, since a few bytes are enough for one more level. The root is
// depth 0, so depth 64 is still read and 65 raises TPlusDamaged.
constexpr int MaxRegionDepth = 64;

// The plane, as far as anything drawn reaches.
QPainterPath Plane()
{
    // A finite square from -2^24 to 2^24 on both axes, so that an infinite node can take part in
    // path arithmetic like any other shape: the plane minus a rectangle becomes a square with a
    // hole.
    QPainterPath p;
    p.addRect(QRectF(-16777216.0, -16777216.0, 33554432.0, 33554432.0));
    return p;
}

QColor Argb(std::uint32_t v)
{
    // fromRgba keeps the alpha byte; QColor's constructor from a QRgb would make every colour
    // opaque.
    return QColor::fromRgba(v);
}

// A count of entries of the given size that the reader must hold.
std::uint32_t Count(TByteReader& r, std::uint32_t entrySize)
{
    // The bound is a division, so a huge count cannot overflow a product. With 20 bytes left after
    // the count and entries of 8, at most 2 pass. entrySize must not be zero.
    const std::uint32_t count = r.U32LE();
    if (count > r.Remaining() / entrySize)
        throw TPlusDamaged{};
    return count;
}

// Allocates before it reads, so the count must already have passed through Count().
std::vector<float> Floats(TByteReader& r, std::uint32_t count)
{
    std::vector<float> values(count);
    for (float& v : values)
        v = ReadFloat(r);
    return values;
}

// Mixes each channel, alpha included, by itself: t = 0 gives a, t = 1 gives b. Clamping t keeps
// the channels within the range that fromRgbF accepts, as blend factors from the file may lie
// outside [0, 1].
QColor Mix(const QColor& a, const QColor& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

// Stops from preset colours (positions and colours) or blend factors
// (positions and the share of the end colour), positions clamped into
// [0, 1] and kept in order.
QGradientStops PresetStops(TByteReader& r)
{
    // Eight bytes an entry: a float position and a 32-bit colour. All the positions come first,
    // then all the colours, so the positions have to be gathered before the first stop can be
    // made.
    const std::uint32_t count = Count(r, 8);
    const std::vector<float> positions = Floats(r, count);
    QGradientStops stops;
    for (std::uint32_t i = 0; i < count; ++i)
        stops.append({std::clamp<double>(positions[i], 0, 1), Argb(r.U32LE())});
    return stops;
}

// Laid out like preset colours, with a float factor in place of the colour. A factor of 0 gives
// from and 1 gives to; a path gradient therefore passes its edge colour as from and its centre
// colour as to.
QGradientStops BlendStops(TByteReader& r, const QColor& from, const QColor& to)
{
    const std::uint32_t count = Count(r, 8);
    const std::vector<float> positions = Floats(r, count);
    const std::vector<float> factors = Floats(r, count);
    QGradientStops stops;
    for (std::uint32_t i = 0; i < count; ++i)
        stops.append({std::clamp<double>(positions[i], 0, 1), Mix(from, to, factors[i])});
    return stops;
}

void SetStops(QGradient& g, QGradientStops stops)
{
    // ReadPathGradient turns positions round, so stops that ascend in the file arrive here
    // descending, and Qt wants them ascending. The stable sort leaves stops at equal positions in
    // the order they were appended.
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With fewer than two stops the gradient keeps what it had, which is why ReadLinearGradient
    // sets its start and end colours before it calls this.
    if (stops.size() >= 2)
        g.setStops(stops);
}

// Modes 1 to 3 all mirror, because a Qt spread knows only one direction. Anything outside 0 to 3
// extends the end colours outwards.
QGradient::Spread SpreadOf(std::int32_t wrap)
{
    switch (wrap) {
    case 0: return QGradient::RepeatSpread;
    case 1:
    case 2:
    case 3: return QGradient::ReflectSpread;
    default: return QGradient::PadSpread;
    }
}

// The 8 x 8 pattern of a hatch style, a byte a row, the top bit leftmost:
// lines and grids as drawn, the percentages as an ordered dither of that
// density, the remaining styles by the family they belong to.
std::array<std::uint8_t, 8> HatchRows(std::uint32_t style)
{
    // Asks bit(x, y) for each of the 64 pixels and sets 0x80 >> x where it holds. Style 0 thus
    // gives 0xFF in the first row and zeros below, style 1 gives 0x80 in each row.
    auto rows = [](auto bit) {
        std::array<std::uint8_t, 8> out{};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (bit(x, y))
                    out[std::size_t(y)] |= std::uint8_t(0x80 >> x);
        return out;
    };
    // Thresholds for the dither: each number from 0 to 63 stands here once, so "less than share"
    // sets exactly share pixels, spread evenly over the tile.
    static constexpr int Bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    static constexpr int Percent[] = {5, 10, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90}; // styles 6 to 17
    switch (style) {
    case 0: return rows([](int, int y) { return y == 0; });                     // horizontal
    case 1: return rows([](int x, int) { return x == 0; });                     // vertical
    case 2: return rows([](int x, int y) { return x == y; });                   // forward diagonal
    case 3: return rows([](int x, int y) { return x + y == 7; });               // backward diagonal
    case 4: return rows([](int x, int y) { return x == 0 || y == 0; });         // cross
    case 5: return rows([](int x, int y) { return x == y || x + y == 7; });     // diagonal cross
    default: break;
    }
    if (style >= 6 && style <= 17) {
        // The percentage in 64ths, rounded down: style 6 (5%) sets 3 pixels of the tile, style 12
        // (50%) sets 32 and style 17 (90%) sets 57.
        const int share = Percent[style - 6] * 64 / 100;
        return rows([share](int x, int y) { return Bayer[y][x] < share; });
    }
    switch (style) {
    // The period of 4 divides the tile's 8 pixels, so lines run on unbroken from one tile into the
    // next. Adding 8 keeps the difference positive without moving the lines.
    case 18: case 20: case 22: case 26: return rows([](int x, int y) { return (x - y + 8) % 4 == 0; });
    case 19: case 21: case 23: case 27: return rows([](int x, int y) { return (x + y) % 4 == 0; });
    case 24: case 30: case 32: return rows([](int x, int) { return x % 4 == 0; });
    case 25: case 31: case 33: return rows([](int, int y) { return y % 4 == 0; });
    case 28: case 29: case 42: case 43: return rows([](int x, int y) { return (x + y) % 2 == 0 && y % 4 < 2; });
    // A checkerboard, half of each colour, for the styles not listed above and for numbers that
    // name no style.
    default: return rows([](int x, int y) { return (x + y) % 2 == 0; });
    }
}

// Both colours go in with their own alpha, so a transparent background colour lets what lies
// beneath show between the lines.
QImage HatchImage(std::uint32_t style, QRgb fore, QRgb back)
{
    const auto pattern = HatchRows(style);
    QImage image(8, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, pattern[std::size_t(y)] & (0x80 >> x) ? fore : back);
    return image;
}

// How far from centre the boundary's farthest point lies.
double Reach(const QPointF& centre, const QPainterPath& boundary)
{
    double reach = 0;
    // Elements include the control points of curves. A curve stays within the hull of its control
    // points, so the result may exceed the true distance but never falls short of it. An empty
    // boundary gives 0, which the caller has to raise.
    for (int i = 0; i < boundary.elementCount(); ++i) {
        const QPointF d = QPointF(boundary.elementAt(i)) - centre;
        reach = std::max(reach, std::hypot(d.x(), d.y()));
    }
    return reach;
}

// The mean of count ARGB colours; fallback when there are none.
QColor MeanColour(TByteReader& r, std::uint32_t count, const QColor& fallback)
{
    if (count == 0)
        return fallback;
    // Channels are averaged separately and not weighted by alpha: opaque red and fully transparent
    // blue give half red, half blue at half alpha. The caller has checked that the reader holds
    // count colours.
    double red = 0, green = 0, blue = 0, alpha = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const QColor c = Argb(r.U32LE());
        red += c.redF();
        green += c.greenF();
        blue += c.blueF();
        alpha += c.alphaF();
    }
    const double n = count;
    return QColor::fromRgbF(float(red / n), float(green / n), float(blue / n), float(alpha / n));
}

// The dashes of a line style, in pen widths: the fixed styles', or the
// pen's own (custom); none for a solid line.
QList<qreal> StyleDashes(std::int32_t style, const QList<qreal>& custom)
{
    // Lengths alternate dash and gap, and Qt scales them by the pen's width: {3, 1} on a pen 2
    // wide draws 6 and skips 2. The custom list counts for style 5 alone, even if the pen carries
    // one with another style.
    switch (style) {
    case 1: return {3, 1};
    case 2: return {1, 1};
    case 3: return {3, 1, 1, 1};
    case 4: return {3, 1, 1, 1, 1, 1};
    case 5: return custom;
    default: return {};
    }
}

// GDI+ pixel formats: bits per pixel in bits 8-15, kinds above.
enum : std::uint32_t {
    // The first two are single bits to test with &, the other four whole formats to compare with
    // ==. PixelArgb1555, for instance, has 0x10 in bits 8-15, so 16 bits per pixel, and contains
    // the PixelAlpha bit.
    PixelIndexed = 0x00010000, PixelAlpha = 0x00040000, PixelGrey16 = 0x00101004, PixelRgb565 = 0x00021006,
    PixelArgb1555 = 0x00061007, PixelPremultiplied = 0x000E200B,
};

// One pixel of a row of the given format.
QRgb PixelAt(const std::uint8_t* row, int x, std::uint32_t format, const QList<QRgb>& palette)
{
    const int bits = (format >> 8) & 0xFF;
    if (format & PixelIndexed) {
        // Packed pixels start at the high end of a byte. With 4 bits, x = 3 is the low half of
        // row[1]; with 1 bit, x = 10 is bit 5 of row[1].
        const int index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF
                                                         : (row[x / 8] >> (7 - x % 8)) & 1;
        // The palette's length comes from the file and may be shorter than the indices reach; such
        // pixels become opaque black.
        return index < palette.size() ? palette[index] : 0xFF000000;
    }
    if (bits == 16) {
        const int v = row[2 * x] | (row[2 * x + 1] << 8);
        if (format == PixelGrey16)
            return qRgb(v >> 8, v >> 8, v >> 8);
        // Scales 5 and 6 bits to 8 so that the full value becomes 255: 31 * 255 / 31 = 255, and 16
        // becomes 131.
        if (format == PixelRgb565)
            return qRgb(((v >> 11) & 31) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31);
        // The other 16-bit formats are read as 5 bits a channel. The top bit is alpha in
        // PixelArgb1555 only, where a clear bit makes the pixel transparent; elsewhere it is
        // ignored.
        return qRgba(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31,
                     format == PixelArgb1555 && !(v & 0x8000) ? 0 : 255);
    }
    // Bytes are stored blue, green, red, while qRgb takes red first.
    if (bits == 24)
        return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    const std::uint8_t* p = row + 4 * x;
    if (format == PixelPremultiplied) {
        // Kept premultiplied, with no colour above its alpha.
        const int a = p[3];
        // Qt expects premultiplied channels no higher than alpha. A stored 200 with alpha 128
        // becomes 128. ReadBitmap gives the image the premultiplied format on the same test, so
        // the two have to change together.
        return qRgba(std::min<int>(p[2], a), std::min<int>(p[1], a), std::min<int>(p[0], a), a);
    }
    // Without the alpha bit in the format the fourth byte is ignored and the pixel is opaque.
    return qRgba(p[2], p[1], p[0], format & PixelAlpha ? p[3] : 255);
}

// A bitmap stored as a file: PNG, JPEG, TIFF or BMP, through our decoders,
// which tell whether its pixels are lossy. A damaged one is not drawn, as
// GDI+ draws nothing of it.
TDecodedImage DecodeCompressed(QByteArrayView data, const QString& name)
{
    // The first bytes choose the decoder. Data of an unknown kind, and data whose decoder raises
    // EError, both end in a null image, which ReadImage turns into an image that is not drawn, and
    // the remaining records still play.
    try {
        if (data.startsWith("\x89PNG"))
            return {Decoders::DecodePng(data, name), {}};
        if (data.startsWith("\xFF\xD8"))
            return Decoders::DecodeJpeg(data, name);
        // The length is given because the signature contains a zero byte, at which a plain literal
        // would end.
        if (data.startsWith("II*") || data.startsWith(QByteArrayView("MM\0*", 4)))
            return Decoders::DecodeTiff(data, name);
        // The file header takes 14 bytes and holds the offset of the pixels at byte 10. The size
        // check has to come first, as those four bytes end exactly at 14.
        if (data.startsWith("BM") && data.size() >= 14)
            return Decoders::DecodeDib({data, 14, qFromLittleEndian<std::uint32_t>(data.data() + 10)}, name);
    } catch (const EError&) {
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// The table

void TPlusParser::ObjectRecord(std::uint16_t flags, TByteReader& r)
{
    // The flags hold the slot in the low byte, the type in the next seven bits and FlagContinued
    // on top: 0x8103 is a piece of a brush for slot 3.
    const int slot = flags & 0xFF;
    const int type = (flags >> 8) & 0x7F;
    // A slot outside the table drops the record without calling the file damaged. MakeObject
    // indexes the table unchecked and relies on this.
    if (slot >= ObjectSlots)
        return;
    if (flags & FlagContinued) {
        // Each continued piece opens with the total size of the object, but only the total of the
        // first piece is kept.
        const std::uint32_t total = r.U32LE();
        // The slot and type identify the object being gathered. A piece for another one starts
        // afresh and discards what was gathered; the mask 0x7F00 compares the type alone and
        // leaves the continued bit out.
        if (FPendingSlot != slot || (FPendingFlags & 0x7F00) != (flags & 0x7F00)) {
            if (total > MaxObjectBytes)
                Damaged();
            FPendingSlot = slot;
            FPendingFlags = flags;
            FPendingTotal = total;
            FPendingData.clear();
        }
        const QByteArrayView piece = r.Bytes(r.Remaining());
        // The sum is taken in 64 bits so that it cannot wrap. With a total of 100 and 60 bytes
        // gathered, a piece of 50 raises TPlusDamaged.
        if (std::uint64_t(FPendingData.size()) + std::uint64_t(piece.size()) > FPendingTotal)
            Damaged();
        FPendingData.append(piece.data(), piece.size());
        return;
    }
    // The last piece is recognised by the same slot and type without FlagContinued. No total is
    // read from it: all its bytes belong to the object.
    if (FPendingSlot == slot && (FPendingFlags & 0x7F00) == (flags & 0x7F00)) {
        // The last piece.
        const QByteArrayView piece = r.Bytes(r.Remaining());
        if (std::uint64_t(FPendingData.size()) + std::uint64_t(piece.size()) > FPendingTotal)
            Damaged();
        FPendingData.append(piece.data(), piece.size());
        // The pending state is emptied before the object is made, so an object that raises
        // TPlusDamaged leaves no pieces behind. whole has to outlive the reader made over it.
        const QByteArray whole = std::move(FPendingData);
        FPendingData = QByteArray();
        FPendingSlot = -1;
        TByteReader all(whole, FBuilder.Format());
        MakeObject(slot, type, all);
        return;
    }
    // A complete object for another slot or type ends any gathering, and the pieces so far are
    // lost.
    FPendingSlot = -1;
    FPendingData.clear();
    MakeObject(slot, type, r);
}

// Each reader finishes before the slot is assigned, so one that raises leaves the old object in
// place. The slot then holds the new type alone, and ObjectAs() returns null to a record that asks
// for another.
void TPlusParser::MakeObject(int slot, int type, TByteReader& r)
{
    TObject& object = FObjects[std::size_t(slot)];
    switch (type) {
    case ObjectBrush: object = FBuilder.Keep(ReadBrush(r)); break;
    case ObjectPen: object = FBuilder.Keep(ReadPen(r)); break;
    case ObjectPath: object = KeepPath(ReadPath(r)); break;
    case ObjectRegion: object = ReadRegion(r); break;
    case ObjectImage: object = ReadImage(r); break;
    case ObjectFont: object = ReadFont(r); break;
    case ObjectStringFormat: object = ReadStringFormat(r); break;
    // The slot is cleared, so a later record cannot pick up the object that stood there before.
    default: object = std::monostate{}; break; // image attributes, custom line caps: nothing drawn differs
    }
}

// ---------------------------------------------------------------------------
// Brushes and pens

TPlusBrush TPlusParser::ReadBrush(TByteReader& r)
{
    r.Skip(4); // version
    const std::uint32_t type = r.U32LE();
    TPlusBrush brush;
    switch (type) {
    case 0: brush.Brush = QBrush(Argb(r.U32LE())); break;
    case 1: {
        const std::uint32_t style = r.U32LE();
        // The two colours are read in statements of their own because C++ does not fix the order
        // in which a call's arguments are evaluated.
        const QRgb fore = r.U32LE();
        const QRgb back = r.U32LE();
        brush.Brush = QBrush(HatchImage(style, fore, back));
        brush.DevicePattern = true;
        break;
    }
    case 2: brush = ReadTextureBrush(r); break;
    case 3: brush = ReadPathGradient(r); break;
    case 4: brush = ReadLinearGradient(r); break;
    // A brush of an unknown type paints nothing, and the file still counts as whole.
    default: brush.Brush = QBrush(Qt::NoBrush); break;
    }
    return brush;
}

TPlusBrush TPlusParser::ReadTextureBrush(TByteReader& r)
{
    const std::uint32_t flags = r.U32LE();
    r.Skip(4); // wrap mode: a texture tiles
    // The matrix is present only if its flag is set, and it stands before the image: left unread,
    // the image would start at the wrong byte.
    const QTransform transform = flags & 0x02 ? ReadMatrix(r) : QTransform();
    // The image has to come last, as ReadBitmap takes the remaining bytes of the reader as its
    // data.
    const TImageObject image = ReadImage(r);
    TPlusBrush brush;
    if (image.Image < 0) {
        brush.Brush = QBrush(Qt::NoBrush);
        return brush;
    }
    brush.Brush = QBrush(FBuilder.Script().Images[std::size_t(image.Image)]);
    // A matrix that fails Usable() is left out, and the texture is tiled untransformed.
    if (Usable(transform))
        brush.Brush.setTransform(transform);
    return brush;
}

// A path gradient, drawn as a radial gradient from the centre colour to the
// mean of the surrounding colours that paints only inside its boundary.
TPlusBrush TPlusParser::ReadPathGradient(TByteReader& r)
{
    const std::uint32_t flags = r.U32LE();
    r.Skip(4); // wrap mode: the boundary holds the whole gradient, nothing repeats
    const QColor centreColour = Argb(r.U32LE());
    const QPointF centre = ReadPointF(r);
    // With no surrounding colours the edge takes the centre colour, so the gradient becomes a
    // plain fill.
    const QColor edge = MeanColour(r, Count(r, 4), centreColour);
    const QPainterPath boundary = ReadBoundary(r, flags & 0x01);
    const QTransform transform = flags & 0x02 ? ReadMatrix(r) : QTransform();
    // Path gradients run from the boundary (position 0) to the centre.
    QGradientStops stops;
    // Qt's radial gradient starts at the centre, so positions are turned round: a stop at 0.2 from
    // the boundary lands at 0.8 of the radius.
    if (flags & 0x04) {
        for (auto [at, colour] : PresetStops(r))
            stops.append({1 - at, colour});
    } else if (flags & 0x08) {
        for (auto [at, colour] : BlendStops(r, edge, centreColour))
            stops.append({1 - at, colour});
    }
    // The focus scales are read even when stops are already present, but they only shape the plain
    // two-colour gradient. A radial gradient has one radius, so the smaller scale serves for both:
    // at 0.5 the centre colour holds to half the radius and then fades to the edge.
    if (flags & 0x40) {
        r.Skip(4); // count: two
        const float scaleX = ReadFloat(r), scaleY = ReadFloat(r);
        const double focus = std::clamp<double>(std::min(scaleX, scaleY), 0, 1);
        if (stops.isEmpty() && focus > 0)
            stops = {{0, centreColour}, {focus, centreColour}, {1, edge}};
    }
    if (stops.isEmpty())
        stops = {{0, centreColour}, {1, edge}};
    // The radius reaches the farthest boundary point, where the edge colour stands. The minimum
    // keeps it above zero when the boundary is empty or lies wholly on the centre.
    QRadialGradient gradient(centre, std::max(Reach(centre, boundary), 1e-3));
    SetStops(gradient, stops);
    TPlusBrush brush;
    brush.Brush = QBrush(gradient);
    const bool usable = Usable(transform);
    if (usable)
        brush.Brush.setTransform(transform);
    brush.Bounded = !boundary.isEmpty();
    // The boundary is mapped by the same matrix as the brush, or the two would come apart. An
    // unusable matrix is dropped for both.
    brush.Boundary = usable ? transform.map(boundary) : boundary;
    CountElements(boundary);
    return brush;
}

// A path gradient's boundary: a path object, or a closed polygon.
QPainterPath TPlusParser::ReadBoundary(TByteReader& r, bool isPath)
{
    if (isPath) {
        // The path gets a reader over its own bytes, and r then skips the full size, so r ends up
        // behind the path however much of it ReadPath consumed.
        const std::uint32_t size = r.U32LE();
        TByteReader path = r.Sub(r.Pos(), size);
        r.Skip(size);
        return ReadPath(path);
    }
    QPainterPath boundary;
    // Flags of 0 mean absolute points of two floats, which matches the 8 bytes an entry that
    // Count() checks.
    const std::vector<QPointF> points = ReadPointList(r, Count(r, 8), 0);
    if (points.empty())
        return boundary;
    boundary.moveTo(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i)
        boundary.lineTo(points[i]);
    boundary.closeSubpath();
    return boundary;
}

// Linear gradients run across their rectangle from left to right, turned by
// their transform.
TPlusBrush TPlusParser::ReadLinearGradient(TByteReader& r)
{
    const std::uint32_t flags = r.U32LE();
    const std::int32_t wrap = r.I32LE();
    const QRectF rect = ReadRect(r, false);
    const QColor start = Argb(r.U32LE());
    const QColor end = Argb(r.U32LE());
    r.Skip(8); // reserved
    const QTransform transform = flags & 0x02 ? ReadMatrix(r) : QTransform();
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    // A rectangle without width would put both ends of the gradient on one point, so it runs down
    // the left side instead.
    if (rect.width() == 0)
        gradient.setFinalStop(rect.bottomLeft());
    gradient.setSpread(SpreadOf(wrap));
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    // The fields follow each other in a fixed order: matrix first, then either preset colours or
    // blend factors. Preset colours win if both flags are set.
    if (flags & 0x04)
        SetStops(gradient, PresetStops(r));
    else if (flags & 0x08)
        SetStops(gradient, BlendStops(r, start, end));
    TPlusBrush brush;
    brush.Brush = QBrush(gradient);
    if (Usable(transform))
        brush.Brush.setTransform(transform);
    return brush;
}

// A pen is a row of optional fields, each present if its flag is set, with the brush at the end.
// Fields that are not used must still be read or skipped in this order, or every later field, the
// brush included, is read from the wrong place.
TPlusPen TPlusParser::ReadPen(TByteReader& r)
{
    r.Skip(4); // version
    r.Skip(4); // type
    const std::uint32_t flags = r.U32LE();
    TPlusPen pen;
    pen.Unit = static_cast<int>(r.U32LE());
    const float width = ReadFloat(r);
    QPen& q = pen.Pen;
    q.setWidthF(std::clamp<double>(std::abs(width), 0, 1e9));
    // Values for a pen whose flags leave these fields out. They are set outright because QPen's
    // own defaults differ: a square cap, a bevel join and a miter limit of 2.
    q.setCapStyle(Qt::FlatCap);
    q.setJoinStyle(Qt::MiterJoin);
    q.setMiterLimit(10);
    if (flags & 0x01)
        ReadMatrix(r); // the pen's own transform
    auto cap = [](std::int32_t c) {
        switch (c) {
        case 1: return Qt::SquareCap;
        case 2: return Qt::RoundCap;
        default: return Qt::FlatCap;
        }
    };
    // The start cap and the end cap are separate fields, but a QPen has one cap for both ends, so
    // the end cap wins where both are given.
    if (flags & 0x02)
        q.setCapStyle(cap(r.I32LE()));
    if (flags & 0x04)
        q.setCapStyle(cap(r.I32LE()));
    if (flags & 0x08) {
        switch (r.U32LE()) {
        case 1: q.setJoinStyle(Qt::BevelJoin); break;
        case 2: q.setJoinStyle(Qt::RoundJoin); break;
        case 3: q.setJoinStyle(Qt::SvgMiterJoin); break;
        default: q.setJoinStyle(Qt::MiterJoin); break;
        }
    }
    if (flags & 0x10)
        q.setMiterLimit(std::clamp<double>(ReadFloat(r), 1, 1000));
    std::int32_t style = 0;
    if (flags & 0x20)
        style = r.I32LE();
    if (flags & 0x40)
        r.Skip(4); // dash cap
    double dashOffset = 0;
    if (flags & 0x80)
        dashOffset = std::clamp<double>(ReadFloat(r), -1e6, 1e6);
    QList<qreal> dashes;
    // Dash lengths are kept above zero and within bounds here; whether they are used is decided by
    // the style further down.
    if (flags & 0x100) {
        const std::uint32_t count = Count(r, 4);
        for (float d : Floats(r, count))
            dashes.append(std::clamp<double>(d, 1e-3, 1e4));
    }
    if (flags & 0x200)
        r.Skip(4); // alignment
    // The product is taken in 64 bits, as the count is a 32-bit number.
    if (flags & 0x400)
        r.Skip(std::uint64_t(Count(r, 4)) * 4); // compound lines
    if (flags & 0x800)
        r.Skip(r.U32LE()); // custom start cap
    if (flags & 0x1000)
        r.Skip(r.U32LE()); // custom end cap
    dashes = StyleDashes(style, dashes);
    if (!dashes.isEmpty()) {
        // Qt wants an even number of entries. An odd list is written twice, so {2, 1, 3} becomes
        // {2, 1, 3, 2, 1, 3} and dashes and gaps swap roles on the second round.
        if (dashes.size() % 2)
            dashes += dashes;
        q.setDashPattern(dashes);
        q.setDashOffset(dashOffset);
    }
    // The brush is kept whole beside the QPen, which takes only the QBrush and so knows nothing of
    // a path gradient's Boundary.
    pen.Brush = ReadBrush(r);
    q.setBrush(pen.Brush.Brush);
    return pen;
}

// ---------------------------------------------------------------------------
// Paths and regions

QPainterPath TPlusParser::ReadPath(TByteReader& r)
{
    r.Skip(4); // version
    const std::uint32_t count = r.U32LE();
    const std::uint32_t flags = r.U32LE();
    const std::vector<QPointF> points =
        ReadPointList(r, count, static_cast<std::uint16_t>(flags & (FlagShortPoints | FlagRelative)));
    std::vector<std::uint8_t> types;
    types.reserve(count);
    // Point types packed as pairs of bytes: a run length in the low six bits, then the type to
    // repeat. A run is cut to the points still without a type: with 5 points, the pairs (1, 0) and
    // (6, 3) give one 0 and four 3s. A run of zero brings no progress and counts as damage.
    if (flags & 0x1000) {
        while (types.size() < count) {
            const std::uint8_t run = r.U8() & 0x3F;
            const std::uint8_t type = r.U8();
            types.insert(types.end(), std::min<std::size_t>(run, count - types.size()), type);
            if (run == 0)
                Damaged();
        }
    } else {
        const QByteArrayView bytes = r.Bytes(count);
        types.assign(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     reinterpret_cast<const std::uint8_t*>(bytes.data()) + count);
    }
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // The low three bits of a type say how the point is reached: 0 starts a figure, 3 belongs to a
    // Bezier curve, others draw a line. Bit 0x80 closes the figure, so the types 0, 1, 0x81 make a
    // closed triangle. The first point always starts a figure, whatever its type.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint8_t kind = types[i] & 0x07;
        if (kind == 0 || path.elementCount() == 0) {
            path.moveTo(points[i]);
        } else if (kind == 3 && i + 2 < points.size() && (types[i + 1] & 0x07) == 3 && (types[i + 2] & 0x07) == 3) {
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            // Moves to the curve's end point, so that the close bit tested below is that of the
            // third point. A curve point without two more behind it is drawn as a line.
            i += 2;
        } else {
            path.lineTo(points[i]);
        }
        if (types[i] & 0x80)
            path.closeSubpath();
    }
    return path;
}

TRegion TPlusParser::ReadRegion(TByteReader& r)
{
    r.Skip(4); // version
    // The count is not needed: a combination always has two children and a leaf none, so the tree
    // itself tells where it ends.
    r.Skip(4); // node count
    bool infinite = false;
    QPainterPath shape = RegionNode(r, 0, infinite);
    return TRegion{KeepPath(std::move(shape)), infinite};
}

// A node of a region's tree: a combination of two nodes, or a leaf.
QPainterPath TPlusParser::RegionNode(TByteReader& r, int depth, bool& infinite)
{
    if (depth > MaxRegionDepth)
        Damaged();
    const std::uint32_t type = r.U32LE();
    // Cleared on entry, so only an infinite leaf or a union with an infinite side reports the
    // whole plane.
    infinite = false;
    switch (type) {
    case NodeRect: {
        QPainterPath p;
        // A rectangle with a negative width or height is turned into the same area with positive
        // ones.
        p.addRect(ReadRect(r, false).normalized());
        return p;
    }
    case NodePath: {
        const std::uint32_t size = r.U32LE();
        TByteReader data = r.Sub(r.Pos(), size);
        r.Skip(size);
        return ReadPath(data);
    }
    case NodeEmpty: return QPainterPath();
    case NodeInfinite: infinite = true; return Plane();
    default: break;
    }
    if (type < 1 || type > 5)
        Damaged();
    // Both operands are read before the limits below are tested, so the reader stands behind the
    // whole subtree even when the combination is given up. Left comes first in the data, and types
    // 4 and 5 depend on which is which.
    bool leftInfinite = false, rightInfinite = false;
    QPainterPath left = RegionNode(r, depth + 1, leftInfinite);
    QPainterPath right = RegionNode(r, depth + 1, rightInfinite);
    left.setFillRule(Qt::WindingFill);
    right.setFillRule(Qt::WindingFill);
    // Path arithmetic grows faster than the paths: past the clipping's
    // bound, or the file's number of combinations, the combination keeps
    // its first operand.
    if (left.elementCount() + right.elementCount() > MaxClipElements || ++FCombinations > MaxRegionCombinations)
        return left;
    switch (type) {
    case 1: return left.intersected(right);
    case 2: infinite = leftInfinite || rightInfinite; return left.united(right);
    // Exclusive or: what either shape covers, less what both cover.
    case 3: return left.united(right).subtracted(left.intersected(right));
    case 4: return left.subtracted(right);
    default: return right.subtracted(left);
    }
}

// ---------------------------------------------------------------------------
// Images

TImageObject TPlusParser::ReadImage(TByteReader& r)
{
    r.Skip(4); // version
    const std::int32_t type = r.I32LE();
    // Metafile images, and images that do not decode, are not drawn.
    if (type != 1)
        return TImageObject{};
    TDecodedImage bitmap = ReadBitmap(r);
    // Refers into bitmap, whose image is moved away in the last statement, so the size has to be
    // used before that.
    const QImage& image = bitmap.Image;
    if (image.isNull())
        return TImageObject{};
    ChargeBitmap(FBuilder.Script(), FBuilder.Format(), image.width(), image.height(), 4);
    return TImageObject{FBuilder.AddImage(std::move(bitmap.Image)), bitmap.Origin.Lossy};
}

TDecodedImage TPlusParser::ReadBitmap(TByteReader& r)
{
    const std::int32_t width = r.I32LE();
    const std::int32_t height = r.I32LE();
    const std::int32_t stride = r.I32LE();
    const std::uint32_t format = r.U32LE();
    const std::uint32_t type = r.U32LE();
    const QString name = FBuilder.Format();
    // A compressed bitmap carries its own size and format, so the fields read above are ignored
    // for it.
    if (type == 1)
        return DecodeCompressed(r.Bytes(r.Remaining()), name);
    if (width <= 0 || height <= 0)
        return {};
    const int bits = (format >> 8) & 0xFF;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return {};
    // The size is checked and charged before the image is allocated, since width and height are
    // bare numbers from the file.
    CheckPictureSize(name, width, height);
    ChargeBitmap(FBuilder.Script(), name, width, height, 4);
    QList<QRgb> palette;
    if (format & PixelIndexed) {
        r.Skip(4); // palette flags
        const std::uint32_t count = Count(r, 4);
        for (std::uint32_t i = 0; i < count; ++i)
            palette.append(r.U32LE());
    }
    // Bits rounded up to whole bytes: 10 pixels take 5 bytes at 4 bits and 2 bytes at 1 bit.
    const std::int64_t rowBytes = (std::int64_t(width) * bits + 7) / 8;
    // The last row needs only its pixels, not the full stride: 3 rows of 5 bytes at a stride of 8
    // need 8 * 2 + 5 = 21. A negative stride fails the first test. The palette has to be read by
    // now, as Remaining() must count pixel data alone.
    if (stride < rowBytes || std::int64_t(stride) * (height - 1) + rowBytes > std::int64_t(r.Remaining()))
        Damaged();
    const auto* base = reinterpret_cast<const std::uint8_t*>(r.Bytes(r.Remaining()).data());
    QImage image(width, height,
                 format == PixelPremultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    // A null image here means that Qt could not allocate it, as the dimensions are known to be
    // positive.
    if (image.isNull())
        RaisePictureTooLarge(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = base + std::int64_t(stride) * y;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = PixelAt(row, x, format, palette);
    }
    return {std::move(image), {}};
}

// ---------------------------------------------------------------------------
// Fonts and string formats

TPlusFont TPlusParser::ReadFont(TByteReader& r)
{
    r.Skip(4); // version
    TPlusFont font;
    font.EmSize = ReadFloat(r);
    font.Unit = static_cast<int>(r.U32LE());
    font.Style = r.I32LE();
    r.Skip(4); // reserved
    // The length counts UTF-16 units, so the name takes twice as many bytes.
    const std::uint32_t length = Count(r, 2);
    const QByteArrayView name = r.Bytes(std::uint64_t(length) * 2);
    font.Family = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data()), length);
    // A name padded with zeros is cut at the first one, which QString would otherwise keep as part
    // of the family.
    if (const qsizetype nul = font.Family.indexOf(QChar(0)); nul >= 0)
        font.Family.truncate(nul);
    return font;
}

TStringFormat TPlusParser::ReadStringFormat(TByteReader& r)
{
    r.Skip(4); // version
    TStringFormat format;
    format.Flags = r.U32LE();
    r.Skip(4); // language
    // Taken as unsigned, so a negative number also ends at 2, the highest alignment.
    format.Align = static_cast<int>(std::min<std::uint32_t>(r.U32LE(), 2));
    format.LineAlign = static_cast<int>(std::min<std::uint32_t>(r.U32LE(), 2));
    r.Skip(4 * 3); // digit substitution, its language, the first tab
    r.Skip(4);     // hotkey prefix
    const float leading = ReadFloat(r);
    // Replaces the 1/6 that TStringFormat starts with, so that value holds only for a format not
    // read from the file.
    format.Margin = std::clamp<double>(leading, 0, 10);
    return format;
}

} // namespace Metafile::EmfPlus
