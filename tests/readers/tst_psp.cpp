// Paint Shop Pro pictures: file versions, channel compressions, bit depths,
// layer composition, the composite image bank and damaged files. The
// fixtures come from a small writer below.
#include "ColourFixtures.h"
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QBuffer>
#include <optional>

using Fixture::Put8;
using Fixture::Le16;
using Fixture::Le32;

namespace {

enum : quint16 { None = 0, Rle = 1, Lz77 = 2, Jpeg = 3 };
enum : quint16 { ImageBitmap = 0, TransMask = 1, CompositeBitmap = 8, CompositeMask = 9 };
enum : quint8 { Raster = 1, Vector = 3, Adjustment = 4, Group = 5 };

struct TChannelSpec {
    quint16 BitmapType = ImageBitmap;
    quint16 ChannelType = 0; // 0 single, 1 red, 2 green, 3 blue
    // Its length is also the uncompressed size written to the file, so a shortened Raw makes a
    // channel that is consistent in itself but too small for its layer.
    QByteArray Raw;          // uncompressed rows
};

struct TLayerSpec {
    quint8 Type = Raster;
    QRect Rect; // on the canvas
    int Opacity = 255;
    bool Visible = true;
    // How many of the following layers belong to the group. A group inside it counts as one,
    // whatever it holds: a hidden group of 2 followed by a group of 1, a vector and a raster layer
    // covers all of them.
    quint32 Members = 0; // of a group
    QList<TChannelSpec> Channels;
};

struct TCompositeSpec {
    QSize Size;
    quint16 Type = 0; // 0 composite, 1 thumbnail
    int Depth = 24;
    quint16 Compression = Lz77;
    QList<TChannelSpec> Channels;
    QList<QRgb> Palette;
    // When not empty it wins: the attributes then say JPEG whatever Compression holds, and
    // Channels and Palette are not written.
    QByteArray Jpeg; // a JPEG composite instead of channels
};

// Builds a file from the inside out: each part is a byte array, wrapped by Block() once its length
// is known. Versions below 4 put bare fields behind a block header with two lengths; later ones
// wrap fields in a Chunk(), so that a reader can skip fields it does not know. Changes to a field
// list must respect both forms.
struct TPspFile {
    int Major = 8;
    QSize Size;
    int Depth = 24;
    quint16 Compression = Lz77;
    bool Grey = false;
    QList<QRgb> Palette;
    QList<TLayerSpec> Layers;
    QList<TCompositeSpec> Composites;
    QByteArray Profile; // a colour profile block when not empty

    QByteArray Block(quint16 id, const QByteArray& body, quint32 initial = 0) const
    {
        // The explicit size keeps the NUL as part of the four-byte mark. The stored length leaves
        // out the block's own header, which is 10 bytes, or 14 before version 4, where the length
        // of the leading fields is stored first.
        QByteArray b("~BK\0", 4);
        Le16(b, id);
        if (Major < 4)
            Le32(b, initial);
        Le32(b, body.size());
        return b + body;
    }

    // A chunk that starts with its own length (version 4 on).
    static QByteArray Chunk(const QByteArray& fields)
    {
        // The length counts itself: a single 4-byte count is stored behind the value 8.
        QByteArray b;
        Le32(b, fields.size() + 4);
        return b + fields;
    }

    static QByteArray EncodeRle(const QByteArray& raw)
    {
        // A byte of 1 to 128 announces that many literals and one of 130 to 255 a repeat of the
        // next byte, its count being the byte less 128. Repeats stop at 127 so that the sum fits a
        // byte. 5 5 7 8 becomes 130 5, then 2 7 8.
        QByteArray b;
        int x = 0;
        while (x < raw.size()) {
            int run = 1;
            while (x + run < raw.size() && raw[x + run] == raw[x] && run < 127)
                ++run;
            if (run >= 2) {
                Put8(b, 128 + run);
                b.append(raw[x]);
                x += run;
            } else {
                // The literal run ends at a byte equal to the one before it, by which time the
                // first of the pair is already inside. 7 8 8 gives 2 7 8, then 1 8: longer than
                // need be but valid, and x still moves on by at least one.
                int lit = 1;
                while (x + lit < raw.size() && lit < 128 && raw[x + lit] != raw[x + lit - 1])
                    ++lit;
                Put8(b, lit);
                b.append(raw.mid(x, lit));
                x += lit;
            }
        }
        return b;
    }

    QByteArray ChannelBlock(const TChannelSpec& c, quint16 compression) const
    {
        // qCompress() puts a 4-byte length ahead of its zlib stream, which is not part of this
        // format and is cut off. The last branch also serves Jpeg, so a document set to that
        // compression gets zlib bytes under a JPEG label.
        const QByteArray data = compression == None  ? c.Raw
                                : compression == Rle ? EncodeRle(c.Raw)
                                                     : qCompress(c.Raw).mid(4);
        QByteArray fields;
        Le32(fields, data.size());
        Le32(fields, c.Raw.size());
        Le16(fields, c.BitmapType);
        Le16(fields, c.ChannelType);
        if (Major < 4)
            return Block(5, fields + data, quint32(fields.size()));
        return Block(5, Chunk(fields) + data);
    }

    QByteArray PaletteBlock(const QList<QRgb>& palette) const
    {
        QByteArray entries;
        for (QRgb c : palette) {
            // Colours are stored as blue, green, red and a zero byte, four bytes each, behind
            // their count.
            Put8(entries, qBlue(c));
            Put8(entries, qGreen(c));
            Put8(entries, qRed(c));
            Put8(entries, 0);
        }
        QByteArray count;
        Le32(count, palette.size());
        return Block(2, (Major < 4 ? count : Chunk(count)) + entries);
    }

    QByteArray LayerBlock(const TLayerSpec& l) const
    {
        QByteArray f;
        // Before version 4 the name fills a fixed 256 bytes; afterwards it is 2 bytes of length
        // and 5 of text, so the fields behind it start at a different place.
        if (Major < 4) {
            QByteArray name("Layer");
            name.resize(256, '\0');
            f += name;
        } else {
            Le16(f, 5);
            f += "Layer";
        }
        Put8(f, Major < 4 ? 0 : l.Type);
        // QRect's right() and bottom() are inside the rectangle, while the file stores the edge
        // after them: a 3 x 2 layer at (2, 1) becomes 2, 1, 5, 3. A null rectangle has right() =
        // -1 and so gives four zeros.
        for (int v : {l.Rect.left(), l.Rect.top(), l.Rect.right() + 1, l.Rect.bottom() + 1})
            Le32(f, v);
        for (int v : {0, 0, l.Rect.width(), l.Rect.height()})
            Le32(f, v);
        Put8(f, l.Opacity);
        Put8(f, 0); // normal blending
        Put8(f, l.Visible ? 1 : 0);
        Put8(f, 0);
        Put8(f, 0);
        f.append(QByteArray(32, '\0')); // mask rectangles
        Put8(f, 0);
        Put8(f, 0);
        Put8(f, 0);
        Le16(f, 0);
        f.append(QByteArray(40, '\0')); // blend ranges
        QByteArray channels;
        for (const TChannelSpec& c : l.Channels)
            channels += ChannelBlock(c, Compression);
        // Counts kinds of bitmap, not channels: 1 for an image, 2 as soon as a mask is among the
        // channels, 0 without channels. Three colours and a mask give 2 bitmaps and 4 channels.
        int bitmaps = 0;
        for (const TChannelSpec& c : l.Channels)
            bitmaps = std::max(bitmaps, c.BitmapType == TransMask ? 2 : 1);
        // In the old form both counts are part of the leading fields and must be appended before
        // f.size() is taken, as that size tells where the channel blocks begin.
        if (Major < 4) {
            Le16(f, bitmaps);
            Le16(f, int(l.Channels.size()));
            return Block(4, f + channels, quint32(f.size()));
        }
        if (Major >= 8) {
            Put8(f, 0);
            Le32(f, 0);
        }
        QByteArray body = Chunk(f);
        // A block for the layer's type sits between the layer's chunk and its bitmap counts.
        // Groups carry their member count there; for raster layers it appears from version 12 on,
        // and has to be passed over to reach the counts.
        if (l.Type == Group) {
            QByteArray g;
            Le32(g, l.Members);
            Put8(g, 1);
            body += Block(25, Chunk(g));
        } else if (l.Type != Raster) {
            body += Block(l.Type == Vector ? 13 : 12, Chunk(QByteArray(8, '\0')));
        } else if (Major >= 12) {
            body += Block(33, Chunk(QByteArray(4, '\0'))); // raster layer extension
        }
        QByteArray info;
        // Layers that hold no pixels still write this chunk, with zero counts, and any Channels
        // given for them are dropped. The "nothing raster" row relies on this.
        Le16(info, l.Type == Raster ? bitmaps : 0);
        Le16(info, l.Type == Raster ? int(l.Channels.size()) : 0);
        return Block(4, body + Chunk(info) + (l.Type == Raster ? channels : QByteArray()));
    }

    QByteArray CompositeBank() const
    {
        // The bank lists the attributes of every composite first and then their data in the same
        // order, so an entry's data is found by position. Both loops must run over the same list
        // without skipping.
        QByteArray count;
        Le32(count, Composites.size());
        QByteArray body = Chunk(count);
        for (const TCompositeSpec& c : Composites) {
            QByteArray a;
            Le32(a, c.Size.width());
            Le32(a, c.Size.height());
            Le16(a, c.Depth);
            // The plain name Jpeg is the compression number from the enumeration, since TPspFile
            // has no member called that; c.Jpeg is the composite's data.
            Le16(a, c.Jpeg.isEmpty() ? c.Compression : quint16(Jpeg));
            Le16(a, 1);
            Le32(a, 1 << 24);
            Le16(a, c.Type);
            body += Block(17, Chunk(a));
        }
        for (const TCompositeSpec& c : Composites) {
            if (!c.Jpeg.isEmpty()) {
                QByteArray j;
                Le32(j, c.Jpeg.size());
                Le32(j, c.Size.width() * c.Size.height() * 3);
                Le16(j, 5);
                body += Block(18, Chunk(j) + c.Jpeg);
                continue;
            }
            QByteArray i;
            Le16(i, 1);
            Le16(i, int(c.Channels.size()));
            QByteArray sub = Chunk(i);
            if (!c.Palette.isEmpty())
                sub += PaletteBlock(c.Palette);
            for (const TChannelSpec& ch : c.Channels)
                sub += ChannelBlock(ch, c.Compression);
            body += Block(9, sub);
        }
        return Block(16, body);
    }

    QByteArray File() const
    {
        // The signature is padded with zeros to 32 bytes; the version follows as two 16-bit
        // numbers, so the major one is at 32 and the first block at 36, offsets which
        // invalid_data() uses.
        QByteArray b("Paint Shop Pro Image File\n\x1a");
        b.resize(32, '\0');
        Le16(b, Major);
        Le16(b, 0);
        QByteArray a;
        Le32(a, Size.width());
        Le32(a, Size.height());
        a.append(QByteArray(8, '\0')); // resolution
        Put8(a, 1);
        Le16(a, Compression);
        Le16(a, Depth);
        Le16(a, 1);
        Le32(a, Depth == 24 ? 1 << 24 : 1 << Depth);
        Put8(a, Grey ? 1 : 0);
        Le32(a, 0);
        Le32(a, 0);
        Le16(a, int(Layers.size()));
        if (Major < 4) {
            b += Block(0, a, quint32(a.size()));
        } else {
            Le32(a, 0); // graphic contents
            b += Block(0, Chunk(a));
        }
        // The order is attributes, palette, composites, profile, layers. Optional parts are left
        // out when empty, which is how the tests get a picture without a palette; the layer block
        // is written even when it has no layers.
        if (!Palette.isEmpty())
            b += PaletteBlock(Palette);
        if (!Composites.isEmpty())
            b += CompositeBank();
        if (!Profile.isEmpty()) {
            QByteArray description;
            Le16(description, 4);
            description += "Test";
            Le32(description, Profile.size());
            b += Block(32, Chunk(description) + Profile);
        }
        QByteArray layers;
        for (const TLayerSpec& l : Layers)
            layers += LayerBlock(l);
        b += Block(3, layers);
        return b;
    }
};

// Channels of a 24-bit picture, with its alpha as a transparency mask when
// asked.
QList<TChannelSpec> RgbChannels(const QImage& image, bool mask, quint16 bitmap = ImageBitmap,
                                quint16 maskBitmap = TransMask)
{
    // Samples are stored one channel at a time, one byte per pixel without padding, so 5 x 3 makes
    // 15 bytes each. The mask has channel type 0, and just its bitmap kind sets it apart;
    // composites pass their own two kinds.
    QList<TChannelSpec> channels;
    for (int c = 1; c <= 3; ++c) {
        QByteArray raw;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                raw.append(char(c == 1 ? qRed(p) : c == 2 ? qGreen(p) : qBlue(p)));
            }
        channels.append({bitmap, quint16(c), raw});
    }
    if (mask) {
        QByteArray raw;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                raw.append(char(qAlpha(image.pixel(x, y))));
        channels.append({maskBitmap, 0, raw});
    }
    return channels;
}

// Palette indexes packed at bits per pixel, most significant first, rows
// padded to 4 bytes when asked.
QByteArray Packed(const QList<QByteArray>& rows, int bits, bool padded)
{
    // Each index must be below 2^bits or it would spill into its neighbour. At 4 bits the even
    // pixels take the upper half of a byte. 13 indexes at 1 bit fill 2 bytes, padded 4; at 4 bits
    // 7 bytes, padded 8.
    QByteArray all;
    for (const QByteArray& r : rows) {
        QByteArray line((r.size() * bits + 7) / 8, '\0');
        for (int x = 0; x < r.size(); ++x)
            line[x * bits / 8] = char(line[x * bits / 8] | (quint8(r[x]) << (8 - bits - (x * bits) % 8)));
        if (padded)
            line.resize((line.size() + 3) & ~3, '\0');
        all += line;
    }
    return all;
}

// A small picture with colours in every channel and some transparency.
QImage Sample(int w, int h, bool alpha)
{
    // With alpha asked for, column 0 has alpha 0, the rest of row 1 has 200 and everything else
    // 255. The format is not premultiplied, so the colours under alpha 0 are kept.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 40 + 10, y * 60 + 5, (x * y * 30 + 100) & 0xFF,
                                       alpha && x == 0 ? 0 : (alpha && y == 1 ? 200 : 255)));
    return image;
}

QImage Solid(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TPspFile SingleLayer(int major, quint16 compression, const QImage& picture, bool mask)
{
    TPspFile p;
    p.Major = major;
    p.Compression = compression;
    p.Size = picture.size();
    p.Layers = {{Raster, picture.rect(), 255, true, 0, RgbChannels(picture, mask)}};
    return p;
}

// The checks return from this helper only, so a caller goes on after a failure. Size comes first,
// before the pixels are compared; both images go to one format so that storage differences do not
// count.
void VerifyImage(const QImage& actual, const QImage& expected, int tolerance)
{
    QCOMPARE(actual.size(), expected.size());
    const auto d = ReaderTest::Compare(actual.convertToFormat(QImage::Format_RGBA8888),
                                       expected.convertToFormat(QImage::Format_RGBA8888), tolerance);
    QVERIFY2(d.Pixels == 0, qPrintable(QStringLiteral("%1 pixels differ, first %2").arg(d.Pixels).arg(d.Where)));
}

// The Paint Shop Pro reader to the checks every reader passes
// (CUBRIX_READER_CHECKS).
namespace Checks {

const ReaderTest::TFormat Format{QStringLiteral("psp"), QStringLiteral("PSP"), 1};

void Truncations()
{
    for (int major : {3, 8})
        QTest::addRow("v%d", major) << SingleLayer(major, Rle, Sample(5, 3, true), true).File() << -1;
}

void Oversize()
{
    // Just the canvas size in the attributes grows; the layer stays 5 x 3. 70000 x 70000 is 4.9
    // billion pixels, more than 32 bits can count.
    TPspFile p = SingleLayer(8, Lz77, Sample(5, 3, false), false);
    p.Size = QSize(70000, 70000);
    QTest::newRow("70000 x 70000") << p.File() << ReaderTest::TooLargeMessage(70000, 70000);
    p.Size = QSize(10000, 10000); // within the limit, but no file this small holds it
    QTest::newRow("huge canvas, tiny file") << p.File() << Format.Invalid();
}

ReaderTest::TFixture Extensions()
{
    return {SingleLayer(8, Lz77, Solid(2, 1, qRgb(255, 0, 0)), false).File(), Solid(2, 1, qRgb(255, 0, 0))};
}

// 1 x 1, 1 x 9 and 9 x 1 pictures of every depth and channel
// compression: RGB layers with and without mask in each file version,
// palette and grey layers (rows packed or padded), and a composite.
void Smallest()
{
    using ReaderTest::Level;
    for (const QSize size : ReaderTest::SmallestSizes())
        for (const quint16 compression : {None, Rle, Lz77}) {
            const QString how = compression == None ? "uncompressed" : compression == Rle ? "RLE" : "LZ77";
            const auto name = [&](const QString& what) { return ReaderTest::SmallName(what + ", " + how, size); };
            for (const bool mask : {false, true}) {
                const QImage picture = ReaderTest::Expected(size, [mask](int x, int y) {
                    return qRgba(Level(x, y, 256), Level(x, y + 1, 256), Level(x, y + 2, 256),
                                 mask ? Level(x, y + 3, 256) : 255);
                });
                for (const int major : {3, 8, 12})
                    QTest::newRow(name(QStringLiteral("v%1 RGB%2").arg(major).arg(mask ? " and mask" : "")))
                        << SingleLayer(major, compression, picture, mask).File() << picture;
                if (mask)
                    continue;
                TPspFile p;
                p.Size = size;
                // The layer underneath is plain blue, so a reader that drew the layers instead of
                // the composite would be found out.
                p.Composites = {{size, 0, 24, compression, RgbChannels(picture, false, CompositeBitmap), {}, {}}};
                p.Layers = {{Raster, QRect(QPoint(), size), 255, true, 0,
                             RgbChannels(Solid(size.width(), size.height(), qRgb(0, 0, 255)), false)}};
                QTest::newRow(name("composite")) << p.File() << picture;
            }
            // Nothing in the file says whether rows are padded; just the channel length tells.
            // Nine 1-bit pixels take 2 bytes or 4. Grey pictures get no palette, and their sample
            // is the shade itself.
            for (const int depth : {1, 4, 8})
                for (const bool padded : {false, true})
                    for (const bool grey : {false, true}) {
                        if ((depth == 8 && padded) || (grey && depth != 8))
                            continue; // 8-bit rows are never padded; grey is 8-bit
                        QList<QByteArray> rows;
                        for (int y = 0; y < size.height(); ++y) {
                            QByteArray r;
                            for (int x = 0; x < size.width(); ++x)
                                r.append(char(Level(x, y, 1 << depth)));
                            rows.append(r);
                        }
                        TPspFile p;
                        p.Size = size;
                        p.Depth = depth;
                        p.Grey = grey;
                        p.Compression = compression;
                        if (!grey)
                            p.Palette = ReaderTest::LevelPalette(1 << depth);
                        p.Layers = {{Raster, QRect(QPoint(), size), 255, true, 0,
                                     {{ImageBitmap, 0, Packed(rows, depth, padded)}}}};
                        const QString what = QStringLiteral("%1-bit %2%3")
                                                 .arg(depth)
                                                 .arg(grey ? "grey" : "palette")
                                                 .arg(padded ? ", padded rows" : "");
                        QTest::newRow(name(what)) << p.File() << ReaderTest::Expected(size, [&](int x, int y) {
                            const int i = quint8(rows[y][x]);
                            return grey ? qRgb(i, i, i) : p.Palette[i];
                        });
                    }
        }
}

// A picture shows as it is built: the merged picture of the composite
// bank channel by channel, layers one by one.
void Progress()
{
    const QImage picture = Sample(5, 3, false);
    const int passes = int(TProgress::TOrder::Passes);
    TPspFile composite;
    composite.Size = picture.size();
    composite.Composites = {{picture.size(), 0, 24, Lz77, RgbChannels(picture, false, CompositeBitmap), {}, {}}};
    QTest::newRow("composite") << composite.File() << passes;
    TPspFile layers = SingleLayer(8, Lz77, picture, true);
    layers.Layers.append(layers.Layers.front());
    layers.Layers.back().Opacity = 128;
    QTest::newRow("two layers") << layers.File() << passes;
}

} // namespace Checks

} // namespace

// QtTest columns travel as QVariant, which needs these types known to the meta-type system. The
// macro has to stand at global scope and before the first addColumn() that uses them.
Q_DECLARE_METATYPE(QList<TLayerSpec>)
Q_DECLARE_METATYPE(QList<TCompositeSpec>)

class TPsp : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest, progress)

    void versions_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("compression");
        QTest::addColumn<bool>("mask");
        // The versions stand for the forms the writer knows: 3 with bare fields, 4 with chunks, 8
        // with five extra bytes in the layer chunk and 12 with the raster extension block. That
        // makes 4 x 3 x 2 = 24 rows.
        for (int major : {3, 4, 8, 12})
            for (int compression : {None, Rle, Lz77})
                for (bool mask : {false, true})
                    QTest::addRow("v%d, %s%s", major, compression == None ? "uncompressed" : compression == Rle ? "RLE" : "LZ77",
                                  mask ? ", with mask" : "")
                        << major << compression << mask;
    }

    void versions()
    {
        QFETCH(int, major);
        QFETCH(int, compression);
        QFETCH(bool, mask);
        const QImage picture = Sample(5, 3, mask);
        const QByteArray file = SingleLayer(major, quint16(compression), picture, mask).File();
        const QImage image = ReaderTest::Held(file, Checks::Format.Extension);
        QCOMPARE(image.hasAlphaChannel(), mask);
        VerifyImage(image, picture, mask ? 1 : 0);
    }

    // 1, 4 and 8-bit palette pictures and 8-bit grey, rows packed or padded
    // to 4 bytes, and an 8-bit transparency mask.
    void depths_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<bool>("padded");
        QTest::addColumn<int>("compression");
        for (int compression : {None, Rle, Lz77}) {
            const char* c = compression == None ? "uncompressed" : compression == Rle ? "RLE" : "LZ77";
            QTest::addRow("1-bit, padded rows, %s", c) << 1 << false << true << compression;
            QTest::addRow("1-bit, byte rows, %s", c) << 1 << false << false << compression;
            QTest::addRow("4-bit, padded rows, %s", c) << 4 << false << true << compression;
            QTest::addRow("4-bit, byte rows, %s", c) << 4 << false << false << compression;
            QTest::addRow("8-bit palette, %s", c) << 8 << false << false << compression;
            QTest::addRow("8-bit grey, %s", c) << 8 << true << false << compression;
        }
    }

    void depths()
    {
        QFETCH(int, depth);
        QFETCH(bool, grey);
        QFETCH(bool, padded);
        QFETCH(int, compression);
        const int w = 13, h = 3, colours = 1 << depth;
        QList<QByteArray> rows;
        for (int y = 0; y < h; ++y) {
            QByteArray r;
            for (int x = 0; x < w; ++x)
                r.append(char((x * 3 + y * 5) % colours));
            rows.append(r);
        }
        QList<QRgb> palette;
        for (int i = 0; i < colours; ++i)
            palette.append(qRgb(i * 37 % 256, 255 - i, i * 11 % 256));
        TPspFile p;
        p.Size = QSize(w, h);
        p.Depth = depth;
        p.Grey = grey;
        p.Compression = quint16(compression);
        if (!grey)
            p.Palette = palette;
        QByteArray mask;
        // The mask has one byte per pixel even when the indexes are packed, and its rows are not
        // padded. Every seventh pixel in reading order is clear; there only alpha is compared
        // below, so the hidden colour may be anything.
        for (int i = 0; i < w * h; ++i)
            mask.append(char(i % 7 ? 255 : 0));
        p.Layers = {{Raster, QRect(0, 0, w, h), 255, true, 0,
                     {{ImageBitmap, 0, Packed(rows, depth, padded)}, {TransMask, 0, mask}}}};
        const QImage image = ReaderTest::Held(p.File(), Checks::Format.Extension);
        QCOMPARE(image.size(), QSize(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = quint8(rows[y][x]);
                const QRgb expected = grey ? qRgb(i, i, i) : palette[i];
                if ((y * w + x) % 7 == 0)
                    QCOMPARE(qAlpha(image.pixel(x, y)), 0);
                else
                    QCOMPARE(image.pixel(x, y), expected);
            }
    }

    // Raster layers drawn bottom first, each with its opacity, visibility
    // and place; groups pass their visibility and opacity on.
    void layers_data()
    {
        QTest::addColumn<QList<TLayerSpec>>("layers");
        QTest::addColumn<QImage>("expected");
        const QRgb blue = qRgb(0, 0, 255), red = qRgb(255, 0, 0);
        const TLayerSpec background{Raster, QRect(0, 0, 6, 4), 255, true, 0, RgbChannels(Solid(6, 4, blue), false)};
        auto redAt = [&](QRect r, int opacity = 255, bool visible = true) {
            return TLayerSpec{Raster, r, opacity, visible, 0, RgbChannels(Solid(r.width(), r.height(), red), false)};
        };
        // Gives the blue canvas with the part of r inside columns 0 to 5 and rows 0 to 3 painted,
        // which is the expected clipping of a layer that reaches outside.
        auto painted = [&](QRect r, QRgb c) {
            QImage e = Solid(6, 4, blue);
            for (int y = std::max(0, r.top()); y <= std::min(3, r.bottom()); ++y)
                for (int x = std::max(0, r.left()); x <= std::min(5, r.right()); ++x)
                    e.setPixel(x, y, c);
            return e;
        };
        // Red at 128 / 255 over blue: red 128, blue 255 - 128 = 127.
        const QRgb half = qRgb(128, 0, 127);
        const QRect inner(2, 1, 3, 2);

        QTest::newRow("top covers part") << QList<TLayerSpec>{background, redAt(inner)} << painted(inner, red);
        QTest::newRow("half opacity") << QList<TLayerSpec>{background, redAt(inner, 128)} << painted(inner, half);
        QTest::newRow("hidden layer") << QList<TLayerSpec>{background, redAt(inner, 255, false)} << Solid(6, 4, blue);
        QTest::newRow("bottom first") << QList<TLayerSpec>{redAt(inner), background} << Solid(6, 4, blue);
        // Columns -2 to 1 and rows -1 to 1 meet the canvas in columns 0 to 1 and rows 0 to 1,
        // hence the 2 x 2 patch. The layer's samples outside must be skipped, not shifted in.
        QTest::newRow("partly off the canvas")
            << QList<TLayerSpec>{background, redAt(QRect(-2, -1, 4, 3))} << painted(QRect(0, 0, 2, 2), red);
        QTest::newRow("wholly off the canvas")
            << QList<TLayerSpec>{background, redAt(QRect(10, 10, 4, 3))} << Solid(6, 4, blue);
        {
            TLayerSpec masked{Raster, inner, 255, true, 0, RgbChannels(Solid(3, 2, qRgba(255, 0, 0, 0)), true)};
            QTest::newRow("transparency mask") << QList<TLayerSpec>{background, masked} << Solid(6, 4, blue);
        }
        const TLayerSpec vector{Vector, QRect(), 255, true, 0, {}};
        const TLayerSpec adjustment{Adjustment, QRect(), 255, true, 0, {}};
        QTest::newRow("vector and adjustment layers skipped")
            << QList<TLayerSpec>{background, vector, redAt(inner), adjustment} << painted(inner, red);
        auto group = [](quint32 members, bool visible, int opacity = 255) {
            return TLayerSpec{Group, QRect(), opacity, visible, members, {}};
        };
        QTest::newRow("hidden group") << QList<TLayerSpec>{background, group(1, false), redAt(inner)}
                                      << Solid(6, 4, blue);
        // The hidden group has one member, the vector layer, so the red layer after it is outside
        // and shows. A layer that is not drawn must still be counted.
        QTest::newRow("group ends") << QList<TLayerSpec>{background, group(1, false), vector, redAt(inner)}
                                    << painted(inner, red);
        QTest::newRow("group opacity") << QList<TLayerSpec>{background, group(1, true, 128), redAt(inner)}
                                       << painted(inner, half);
        // The hidden outer group has two members: the inner group and the red layer. Were the
        // inner group's vector layer counted as well, the outer one would end early and red would
        // show.
        QTest::newRow("member group counts as one")
            << QList<TLayerSpec>{background, group(2, false), group(1, true), vector, redAt(inner)}
            << Solid(6, 4, blue);
        QTest::newRow("nested opacity")
            << QList<TLayerSpec>{background, group(1, true, 255), group(1, true, 128), redAt(inner)}
            << painted(inner, half);
        QTest::newRow("nothing visible") << QList<TLayerSpec>{redAt(inner, 255, false)}
                                         << Solid(6, 4, qRgba(0, 0, 0, 0));
    }

    void layers()
    {
        QFETCH(QList<TLayerSpec>, layers);
        QFETCH(QImage, expected);
        for (int major : {3, 8}) {
            // Version 3 files are written without a layer type, so rows with groups, vector or
            // adjustment layers run for version 8 only.
            if (major == 3 && std::any_of(layers.begin(), layers.end(), [](auto& l) { return l.Type != Raster; }))
                continue;
            TPspFile p;
            p.Major = major;
            p.Size = QSize(6, 4);
            p.Layers = layers;
            const QImage image = ReaderTest::Held(p.File(), Checks::Format.Extension);
            VerifyImage(image, expected, 1);
            QCOMPARE(image.hasAlphaChannel(), qAlpha(expected.pixel(0, 0)) != 255);
        }
    }

    // The composite image bank: a merged picture at full size is taken in
    // place of the layers; thumbnails and other sizes are not. Only the
    // pixels of a JPEG composite are lossy.
    void composite_data()
    {
        QTest::addColumn<QList<TCompositeSpec>>("composites");
        QTest::addColumn<bool>("vectorOnly");
        QTest::addColumn<QImage>("expected");
        QTest::addColumn<bool>("lossy");
        const QImage merged = Sample(6, 4, true);
        const QImage layers = Solid(6, 4, qRgb(0, 0, 255));
        const TCompositeSpec composite{QSize(6, 4), 0, 24, Lz77, RgbChannels(merged, true, CompositeBitmap, CompositeMask),
                                       {}, {}};
        // Same size and pixels as the real composite; just the type differs, so the type alone
        // must keep it from being used. In the first row it stands ahead of the composite, so the
        // reader has to look past the first entry.
        TCompositeSpec thumbnail = composite;
        thumbnail.Type = 1;
        TCompositeSpec smaller{QSize(3, 2), 0, 24, Lz77,
                               RgbChannels(merged.copy(0, 0, 3, 2), false, CompositeBitmap, CompositeMask), {}, {}};
        QTest::newRow("composite") << QList<TCompositeSpec>{thumbnail, composite} << false << merged << false;
        QTest::newRow("thumbnail only") << QList<TCompositeSpec>{thumbnail} << false << layers << false;
        QTest::newRow("other size") << QList<TCompositeSpec>{smaller} << false << layers << false;
        {
            const QList<QRgb> palette = {qRgb(10, 20, 30), qRgb(200, 100, 0), qRgb(0, 255, 0)};
            QByteArray indexes;
            QImage e(6, 4, QImage::Format_ARGB32);
            for (int i = 0; i < 24; ++i) {
                indexes.append(char(i % 3));
                e.setPixel(i % 6, i / 6, palette[i % 3]);
            }
            // The document is 24-bit and has no palette, while the composite is 8-bit and brings
            // three colours, so its own depth and palette must be used.
            const TCompositeSpec paletted{QSize(6, 4), 0, 8, Rle, {{CompositeBitmap, 0, indexes}}, palette, {}};
            QTest::newRow("paletted composite, own palette") << QList<TCompositeSpec>{paletted} << false << e << false;
        }
        {
            QImage pattern(6, 4, QImage::Format_RGB32);
            // One flat colour survives JPEG nearly unchanged, so the tolerance of 2 in composite()
            // is enough. The same composite is expected to be used without raster layers and
            // passed over when there is one.
            pattern.fill(qRgb(40, 160, 90));
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(pattern.save(&buffer, "JPEG", 100));
            const TCompositeSpec jpegComposite{QSize(6, 4), 0, 24, Jpeg, {}, {}, jpeg};
            QTest::newRow("JPEG composite, no raster layer") << QList<TCompositeSpec>{jpegComposite} << true
                                                             << pattern << true;
            QTest::newRow("JPEG composite, raster layers first")
                << QList<TCompositeSpec>{jpegComposite} << false << layers << false;
        }
    }

    void composite()
    {
        QFETCH(QList<TCompositeSpec>, composites);
        QFETCH(bool, vectorOnly);
        QFETCH(QImage, expected);
        QFETCH(bool, lossy);
        TPspFile p;
        p.Size = QSize(6, 4);
        p.Composites = composites;
        if (vectorOnly)
            p.Layers = {{Vector, QRect(), 255, true, 0, {}}};
        else
            p.Layers = {{Raster, QRect(0, 0, 6, 4), 255, true, 0, RgbChannels(Solid(6, 4, qRgb(0, 0, 255)), false)}};
        VerifyImage(ReaderTest::Held(p.File(), Checks::Format.Extension), expected, 2);
        // Held() gives just the pixels, so the file is loaded again for its origin. A JPEG
        // composite counts as lossy, but no JPEG bytes are expected in the origin.
        const TPixelOrigin origin = static_cast<const TRasterGraphic&>(*ReaderTest::LoadBytes(p.File(), Checks::Format.Extension)).Origin();
        QCOMPARE(origin.Lossy, lossy);
        QVERIFY(origin.Jpeg.isEmpty());
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QImage picture = Sample(5, 3, false);
        const TPspFile good = SingleLayer(8, Lz77, picture, false);
        const QByteArray file = good.File();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("signature") << QByteArray(file).replace(0, 5, "Pains");
        QTest::newRow("version 2") << QByteArray(file).replace(32, 1, "\x02");
        const ReaderTest::TPspBlock attributes = ReaderTest::PspMainBlocks(file).first();
        QTest::newRow("no attributes") << file.left(36) + file.mid(attributes.At + attributes.Size);
        QTest::newRow("attributes twice") << file.left(attributes.At + attributes.Size) + file.mid(attributes.At);
        // The length takes bytes 6 to 9 of a version 8 block header, low byte first, so 0x7F in
        // the last one claims about 2 GB.
        QTest::newRow("block past the end") << QByteArray(file).replace(attributes.At + 9, 1, "\x7f");
        {
            TPspFile p = good;
            p.Compression = Jpeg;
            QTest::newRow("JPEG channels") << p.File();
        }
        {
            TPspFile p = good;
            p.Depth = 16;
            QTest::newRow("16 bits") << p.File();
        }
        {
            TPspFile p = good;
            // Removes the middle of red, green and blue. The layer's channel count follows the
            // list, so the file is consistent and just lacks a colour.
            p.Layers[0].Channels.removeAt(1);
            QTest::newRow("green missing") << p.File();
        }
        {
            TPspFile p = good;
            p.Depth = 8;
            // The 15 bytes are a full set of 5 x 3 indexes, but neither a palette nor the grey
            // flag tells what index 1 looks like.
            p.Layers[0].Channels = {{ImageBitmap, 0, QByteArray(15, '\1')}};
            QTest::newRow("palette missing") << p.File();
        }
        {
            TPspFile p = good;
            p.Depth = 8;
            // One more than an 8-bit index can reach. The index used, 1, is in range, so the count
            // itself is the reason to reject.
            p.Palette = QList<QRgb>(257, qRgb(1, 2, 3));
            p.Layers[0].Channels = {{ImageBitmap, 0, QByteArray(15, '\1')}};
            QTest::newRow("palette too long") << p.File();
        }
        {
            TPspFile p = good;
            // Leaves 14 of 15 bytes, and the stored uncompressed size says 14 too. The same
            // picture is then written with the other two compressions, so the shortage is met
            // behind each of them.
            p.Layers[0].Channels[0].Raw.chop(1);
            QTest::newRow("channel short") << p.File();
            p.Compression = Rle;
            QTest::newRow("RLE channel short") << p.File();
            p.Compression = None;
            QTest::newRow("uncompressed channel short") << p.File();
        }
        {
            QByteArray f = file;
            const qsizetype stream = f.indexOf(QByteArray("\x78\x9c", 2)); // the first channel's zlib header
            QVERIFY(stream > 0);
            // The low three bits of 0xFF are the last-block flag and block type 3, which deflate
            // reserves. The two header bytes are left intact so that the failure comes from the
            // data.
            f[stream + 2] = '\xff'; // a deflate block of the reserved kind
            QTest::newRow("corrupt deflate data") << f;
        }
        {
            TPspFile p = good;
            // LayerBlock() then writes no channels, and there is no composite to fall back on.
            p.Layers[0].Type = Vector;
            QTest::newRow("nothing raster") << p.File();
        }
    }

    void invalid()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(ReaderTest::LoadError(file, Checks::Format.Extension), Checks::Format.Invalid());
    }

    // A zlib stream far longer than its channel inflates only as far as the
    // channel needs.
    void longStream()
    {
        TPspFile p = SingleLayer(8, Lz77, Sample(5, 3, false), false);
        // The extra 64 MiB of one value pack into a small stream, and the stored uncompressed size
        // grows with them to 67,108,879. The first 15 bytes are the true channel, and the picture
        // must come out as if nothing followed.
        p.Layers[0].Channels[0].Raw += QByteArray(64 << 20, '\x11');
        const QImage image = ReaderTest::Held(p.File(), Checks::Format.Extension);
        VerifyImage(image, Sample(5, 3, false), 0);
    }

    // The colour profile block: stored red under a profile that swaps red and
    // green is green; a damaged profile is no profile.
    void colourProfile_data()
    {
        QTest::addColumn<QByteArray>("icc");
        QTest::addColumn<QRgb>("expected");
        const QByteArray swapped = ColourFixture::SwappedProfile();
        QTest::newRow("swapping profile") << swapped << qRgb(0, 255, 0);
        QTest::newRow("damaged profile") << swapped.left(200) << qRgb(255, 0, 0);
    }

    void colourProfile()
    {
        QFETCH(QByteArray, icc);
        QFETCH(QRgb, expected);
        TPspFile p = SingleLayer(10, Lz77, Solid(6, 4, qRgb(255, 0, 0)), false);
        p.Profile = icc;
        VerifyImage(ReaderTest::Held(p.File(), Checks::Format.Extension), Solid(6, 4, expected), 1);
    }
};

QTEST_MAIN(TPsp)
#include "tst_psp.moc"
