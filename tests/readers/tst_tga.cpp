// Truevision Targa reader: small fixtures written here for the variants that
// matter (origins, runs across rows, colour maps, alpha rules, damaged and
// hostile headers).
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QtEndian>

using namespace ReaderTest;
using Fixture::B;
using Fixture::Le16;

namespace {

// A tiny Targa writer: header, optional ID field and colour map, then the
// pixel bytes exactly as given (raw or already run-length encoded).
struct TTgaFile {
    int Type = 2;
    int Width = 1, Height = 1, Depth = 24;
    int Descriptor = 0;
    QByteArray Id;
    int MapType = 0, MapFirst = 0, MapLength = 0, MapEntryBits = 0;
    QByteArray Map;
    QByteArray Pixels;
    QByteArray Tail; // anything after the pixels (extension area, footer)

    QByteArray Bytes() const
    {
        QByteArray b;
        b.append(char(Id.size()));
        b.append(char(MapType));
        b.append(char(Type));
        Le16(b, MapFirst);
        Le16(b, MapLength);
        b.append(char(MapEntryBits));
        Le16(b, 0);
        Le16(b, 0);
        Le16(b, Width);
        Le16(b, Height);
        b.append(char(Depth));
        b.append(char(Descriptor));
        return b + Id + Map + Pixels + Tail;
    }
};

// A TGA 2.0 extension area with the given attributes type, and the footer
// pointing at it, for a file whose other parts take `before` bytes.
QByteArray ExtensionAndFooter(qsizetype before, int attributesType)
{
    QByteArray ext(495, '\0');
    ext[0] = char(495 & 0xFF);
    ext[1] = char(495 >> 8);
    ext[494] = char(attributesType);
    QByteArray footer(8, '\0');
    qToLittleEndian<quint32>(quint32(before), footer.data());
    return ext + footer + QByteArray("TRUEVISION-XFILE.", 17) + QByteArray(1, '\0');
}

const QRgb Red = qRgb(255, 0, 0), Green = qRgb(0, 255, 0), Blue = qRgb(0, 0, 255), White = qRgb(255, 255, 255);

// The Targa reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("tga"), QStringLiteral("TGA")};

// A picture that needs all its bytes: an ID field, a colour map and runs.
void Truncations()
{
    TTgaFile t;
    t.Type = 9;
    t.Width = 5;
    t.Height = 3;
    t.Depth = 8;
    t.Id = "xyz";
    t.MapType = 1;
    t.MapLength = 4;
    t.MapEntryBits = 32;
    t.Map = QByteArray(16, '\x7F');
    t.Pixels = B({0x84, 1, 0x04, 0, 1, 2, 3, 0, 0x84, 3});
    QTest::newRow("colour-mapped RLE") << t.Bytes() << -1;
}

void Oversize()
{
    TTgaFile t;
    t.Width = 65535;
    t.Height = 65535;
    t.Depth = 32;
    t.Pixels = QByteArray(64, '\0');
    QTest::newRow("65535 x 65535 true colour") << t.Bytes() << TooLargeMessage(65535, 65535);
    t.Type = 10;
    QTest::newRow("65535 x 65535 RLE") << t.Bytes() << TooLargeMessage(65535, 65535);
    // Within the limit, but a few bytes cannot fill it: refused before the
    // picture is allocated.
    t.Width = 16000;
    t.Height = 16000;
    t.Depth = 8;
    t.Type = 11;
    QTest::newRow("16000 x 16000 grey RLE from 64 bytes") << t.Bytes() << Format.Invalid();
    t.Type = 3;
    QTest::newRow("16000 x 16000 grey raw from 64 bytes") << t.Bytes() << Format.Invalid();
}

TFixture Extensions()
{
    TTgaFile t;
    t.Pixels = B({0, 0, 255});
    return {t.Bytes(), Expected(1, 1, {Red})};
}

void Smallest()
{
    // Every pixel layout at 1 x 1, 1 x 9 and 9 x 1 from each corner, raw and
    // run-length encoded (pixels alike share a run packet, others a raw one).
    const auto expand = [](int v) { return (v << 3) | (v >> 2); };
    const struct {
        const char* Name;
        int Type, Depth, Attributes;
    } layouts[] = {{"colour map 24", 1, 8, 0}, {"16-bit indices", 1, 16, 0}, {"15-bit", 2, 15, 0},
                   {"16-bit with alpha", 2, 16, 1}, {"24-bit", 2, 24, 0}, {"32-bit with alpha", 2, 32, 8},
                   {"grey", 3, 8, 0}, {"grey with alpha", 3, 16, 8}};
    for (const auto& l : layouts) {
        // The stored pixel of a picture pixel, and its colour.
        const auto stored = [&](int x, int y) {
            QByteArray b;
            const int v = Level(x, y, 256);
            switch (l.Type == 3 ? 32 : l.Depth) {
            case 8: b.append(char(v)); break;
            case 15:
            case 16: {
                const int c = (Level(x, y, 32) << 10) | (Level(x, y + 1, 32) << 5) | Level(x, y + 2, 32) |
                              (l.Type == 1 ? 0 : (v & 1) << 15);
                b = B({l.Type == 1 ? v % 16 : c & 0xFF, l.Type == 1 ? 0 : c >> 8});
                break;
            }
            default:
                b = B({v, Level(x, y + 1, 256), Level(x, y + 2, 256), Level(x, y + 3, 256)}).left(l.Depth / 8);
            }
            return b;
        };
        const auto colour = [&](int x, int y) -> QRgb {
            const int v = Level(x, y, 256);
            if (l.Type == 1)
                return qRgb(l.Depth == 8 ? v : v % 16, 255 - v % (l.Depth == 8 ? 256 : 16), 7);
            if (l.Type == 3)
                return qRgba(v, v, v, l.Depth == 16 ? Level(x, y + 1, 256) : 255);
            if (l.Depth <= 16)
                return qRgba(expand(Level(x, y, 32)), expand(Level(x, y + 1, 32)), expand(Level(x, y + 2, 32)),
                             l.Attributes && (v & 1) ? 255 : l.Attributes ? 0 : 255);
            return qRgba(Level(x, y + 2, 256), Level(x, y + 1, 256), v, l.Depth == 32 ? Level(x, y + 3, 256) : 255);
        };
        for (const QSize size : SmallestSizes())
            for (const int corner : {0x00, 0x10, 0x20, 0x30}) {
                QList<QByteArray> pixels; // in file order
                for (int row = 0; row < size.height(); ++row)
                    for (int column = 0; column < size.width(); ++column)
                        pixels.append(stored(corner & 0x10 ? size.width() - 1 - column : column,
                                             corner & 0x20 ? row : size.height() - 1 - row));
                for (const bool rle : {false, true}) {
                    TTgaFile t;
                    t.Type = l.Type + (rle ? 8 : 0);
                    t.Width = size.width();
                    t.Height = size.height();
                    t.Depth = l.Depth;
                    t.Descriptor = corner | l.Attributes;
                    if (l.Type == 1) {
                        t.MapType = 1;
                        t.MapLength = l.Depth == 8 ? 256 : 16;
                        t.MapEntryBits = 24;
                        for (int i = 0; i < t.MapLength; ++i)
                            t.Map += B({7, 255 - i, i});
                    }
                    for (qsizetype i = 0; i < pixels.size();) {
                        qsizetype n = 1;
                        while (rle && i + n < pixels.size() && pixels[i + n] == pixels[i] && n < 128)
                            ++n;
                        if (rle)
                            t.Pixels.append(char(n > 1 ? 0x80 | (n - 1) : 0));
                        t.Pixels += pixels[i];
                        i += n;
                    }
                    const QString what = QStringLiteral("%1, %2, corner %3").arg(l.Name, rle ? "RLE" : "raw").arg(corner >> 4);
                    QTest::newRow(SmallName(what, size)) << t.Bytes() << Expected(size, colour);
                }
            }
    }
}


// A picture of many rows shows as it is decoded, in the order it is stored.
void Progress()
{
    TTgaFile t;
    t.Width = 40;
    t.Height = 48;
    for (int y = 0; y < t.Height; ++y)
        for (int x = 0; x < t.Width; ++x)
            t.Pixels += B({(x + y) * 3, y * 5, x * 6});
    QTest::newRow("bottom-left, raw") << t.Bytes() << int(TProgress::TOrder::BottomUp);
    t.Descriptor = 0x20;
    QTest::newRow("top-left, raw") << t.Bytes() << int(TProgress::TOrder::TopDown);
    // The same pixels as raw packets of 40: each row one packet.
    QByteArray packets;
    for (int y = 0; y < t.Height; ++y)
        packets += char(t.Width - 1) + t.Pixels.mid(y * t.Width * 3, t.Width * 3);
    t.Type = 10;
    t.Pixels = packets;
    QTest::newRow("top-left, run-length") << t.Bytes() << int(TProgress::TOrder::TopDown);
}

} // namespace Checks

} // namespace

class TTga : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest, progress)
    void decodes_data();
    void decodes();
    void rejects_data();
    void rejects();
};

void TTga::decodes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    const QImage rgbwBottomUp = Expected(2, 2, {Blue, White, Red, Green});

    TTgaFile t;
    t.Width = 2;
    t.Height = 2;
    t.Pixels = B({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}); // red green / blue white
    QTest::newRow("24-bit raw, bottom-left") << t.Bytes() << rgbwBottomUp;

    // The same four pixels stored from each corner.
    t.Depth = 32;
    t.Descriptor = 0x28; // 8 attribute bits, top-left
    t.Pixels = B({0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 255, 255, 255, 255});
    const QImage alphaTopDown =
        Expected(2, 2, {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128), qRgba(0, 0, 255, 0), White});
    QTest::newRow("32-bit alpha, top-left") << t.Bytes() << alphaTopDown;
    t.Descriptor = 0x38; // top-right: each stored row runs right to left
    QTest::newRow("32-bit alpha, top-right")
        << t.Bytes()
        << Expected(2, 2, {qRgba(0, 255, 0, 128), qRgba(255, 0, 0, 255), White, qRgba(0, 0, 255, 0)});
    t.Descriptor = 0x18; // bottom-right
    QTest::newRow("32-bit alpha, bottom-right")
        << t.Bytes()
        << Expected(2, 2, {White, qRgba(0, 0, 255, 0), qRgba(0, 255, 0, 128), qRgba(255, 0, 0, 255)});
    t.Descriptor = 0x20; // no attribute bits: the fourth byte is not alpha
    QTest::newRow("32-bit without attribute bits is opaque") << t.Bytes() << Expected(2, 2, {Red, Green, Blue, White});

    // Runs crossing row ends: a 3x2 grey picture as one run of four pixels
    // then a raw packet of two.
    TTgaFile g;
    g.Type = 11;
    g.Width = 3;
    g.Height = 2;
    g.Depth = 8;
    g.Descriptor = 0x20;
    g.Pixels = B({0x83, 10, 0x01, 20, 30});
    const QRgb g10 = qRgb(10, 10, 10), g20 = qRgb(20, 20, 20), g30 = qRgb(30, 30, 30);
    QTest::newRow("grey RLE, run crosses row end") << g.Bytes() << Expected(3, 2, {g10, g10, g10, g10, g20, g30});
    g.Pixels = B({0x04, 10, 20, 30, 40, 50, 0x00, 60});
    const QRgb g40 = qRgb(40, 40, 40), g50 = qRgb(50, 50, 50), g60 = qRgb(60, 60, 60);
    QTest::newRow("grey RLE, raw packet crosses row end")
        << g.Bytes() << Expected(3, 2, {g10, g20, g30, g40, g50, g60});

    // 24-bit RLE, bottom-up: the run fills the bottom row and the first
    // pixel of the top one.
    TTgaFile c;
    c.Type = 10;
    c.Width = 2;
    c.Height = 2;
    c.Pixels = B({0x82, 255, 0, 0, 0x00, 0, 0, 255});
    QTest::newRow("24-bit RLE, bottom-left") << c.Bytes() << Expected(2, 2, {Blue, Red, Blue, Blue});

    // Grey with alpha.
    TTgaFile ga;
    ga.Type = 3;
    ga.Width = 2;
    ga.Depth = 16;
    ga.Descriptor = 0x28;
    ga.Pixels = B({200, 255, 100, 0x40});
    QTest::newRow("grey 16 with alpha") << ga.Bytes() << Expected(2, 1, {qRgb(200, 200, 200), qRgba(100, 100, 100, 0x40)});
    ga.Descriptor = 0x20;
    QTest::newRow("grey 16 without attribute bits")
        << ga.Bytes() << Expected(2, 1, {qRgb(200, 200, 200), qRgb(100, 100, 100)});

    // 5-5-5 colour: 0x7C00 red, 0x03E0 green, 0x801F blue with attribute bit.
    TTgaFile f;
    f.Width = 3;
    f.Depth = 16;
    f.Descriptor = 0x21;
    f.Pixels = B({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80});
    QTest::newRow("16-bit, attribute bit is alpha")
        << f.Bytes() << Expected(3, 1, {qRgba(255, 0, 0, 0), qRgba(0, 255, 0, 0), Blue});
    f.Descriptor = 0x20;
    QTest::newRow("16-bit, no attribute bits") << f.Bytes() << Expected(3, 1, {Red, Green, Blue});
    f.Depth = 15;
    f.Descriptor = 0x21;
    QTest::newRow("15-bit ignores bit 15") << f.Bytes() << Expected(3, 1, {Red, Green, Blue});
    f.Depth = 16;
    f.Descriptor = 0x20;
    f.Pixels = B({0x10, 0x42}); // 16, 16, 16 in five bits
    f.Width = 1;
    QTest::newRow("16-bit, 5 bits scale to 8") << f.Bytes() << Expected(1, 1, {qRgb(132, 132, 132)});

    // The extension area decides about alpha.
    TTgaFile e;
    e.Depth = 32;
    e.Descriptor = 0x08;
    e.Pixels = B({40, 30, 20, 0x80});
    QByteArray body = e.Bytes();
    QTest::newRow("extension: alpha") << body + ExtensionAndFooter(body.size(), 3)
                                      << Expected(1, 1, {qRgba(20, 30, 40, 0x80)});
    QTest::newRow("extension: undefined alpha data") << body + ExtensionAndFooter(body.size(), 2)
                                                     << Expected(1, 1, {qRgb(20, 30, 40)});
    QTest::newRow("extension: no alpha") << body + ExtensionAndFooter(body.size(), 0)
                                         << Expected(1, 1, {qRgb(20, 30, 40)});
    // Premultiplied 20,30,40 at half alpha is 40,60,80 straight.
    QTest::newRow("extension: premultiplied alpha") << body + ExtensionAndFooter(body.size(), 4)
                                                    << Expected(1, 1, {qRgba(40, 60, 80, 0x80)});

    // Colour maps: an ID field, a map whose first entry is index 5.
    TTgaFile m;
    m.Type = 1;
    m.Width = 3;
    m.Depth = 8;
    m.Descriptor = 0x20;
    m.Id = "picture id";
    m.MapType = 1;
    m.MapFirst = 5;
    m.MapLength = 3;
    m.MapEntryBits = 24;
    m.Map = B({0, 0, 255, 0, 255, 0, 255, 0, 0});
    m.Pixels = B({7, 5, 6});
    QTest::newRow("colour map 24, first entry 5, ID field") << m.Bytes() << Expected(3, 1, {Blue, Red, Green});
    m.Type = 9;
    m.Pixels = B({0x81, 6, 0x00, 7});
    QTest::newRow("colour map RLE") << m.Bytes() << Expected(3, 1, {Green, Green, Blue});
    m.Type = 1;
    m.Pixels = B({7, 5, 6});
    m.MapEntryBits = 32;
    m.Map = B({0, 0, 255, 255, 0, 255, 0, 0x40, 255, 0, 0, 0});
    m.Descriptor = 0x20; // a 32-bit map carries alpha whatever the descriptor says
    QTest::newRow("colour map 32 with alpha")
        << m.Bytes() << Expected(3, 1, {qRgba(0, 0, 255, 0), Red, qRgba(0, 255, 0, 0x40)});
    m.MapEntryBits = 16;
    m.Map = B({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80});
    QTest::newRow("colour map 16 without attribute bits") << m.Bytes() << Expected(3, 1, {Blue, Red, Green});
    m.Descriptor = 0x21;
    QTest::newRow("colour map 16 with attribute bit")
        << m.Bytes() << Expected(3, 1, {Blue, qRgba(255, 0, 0, 0), qRgba(0, 255, 0, 0)});
    m.MapEntryBits = 15;
    QTest::newRow("colour map 15") << m.Bytes() << Expected(3, 1, {Blue, Red, Green});
    m.Descriptor = 0x20;
    m.MapEntryBits = 24;
    m.Map = B({0, 0, 255, 0, 255, 0, 255, 0, 0});
    m.Depth = 16;
    m.MapFirst = 300;
    m.Pixels = B({0x2E, 0x01, 0x2C, 0x01, 0x2D, 0x01}); // 302, 300, 301
    QTest::newRow("16-bit indices") << m.Bytes() << Expected(3, 1, {Blue, Red, Green});

    // A colour map beside true-colour pixels is skipped.
    TTgaFile u = t;
    u.Depth = 24;
    u.Descriptor = 0;
    u.Pixels = B({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255});
    u.MapType = 1;
    u.MapLength = 2;
    u.MapEntryBits = 24;
    u.Map = B({1, 2, 3, 4, 5, 6});
    QTest::newRow("unused colour map") << u.Bytes() << rgbwBottomUp;
}

void TTga::decodes()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    const auto graphic = LoadBytes(file, Checks::Format.Extension);
    VerifyMatches(*graphic, expected, 1);
}

void TTga::rejects_data()
{
    QTest::addColumn<QByteArray>("file");

    TTgaFile t;
    t.Width = 2;
    t.Height = 2;
    t.Pixels = QByteArray(12, '\x40');
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("header cut short") << t.Bytes().left(17);
    QTest::newRow("raw pixels cut short") << t.Bytes().chopped(1);
    TTgaFile bad = t;
    bad.Type = 0;
    QTest::newRow("no image data") << bad.Bytes();
    bad.Type = 32;
    QTest::newRow("Huffman-compressed type") << bad.Bytes();
    bad.Type = 4;
    QTest::newRow("unknown type") << bad.Bytes();
    bad = t;
    bad.Depth = 8;
    QTest::newRow("8-bit true colour") << bad.Bytes();
    bad = t;
    bad.Width = 0;
    QTest::newRow("zero width") << bad.Bytes();
    bad = t;
    bad.Height = 0;
    QTest::newRow("zero height") << bad.Bytes();
    bad = t;
    bad.MapType = 2;
    QTest::newRow("reserved colour map type") << bad.Bytes();
    bad = t;
    bad.Id = "id";
    bad.Pixels.chop(2);
    QTest::newRow("ID field not counted in the pixels") << bad.Bytes();

    TTgaFile r;
    r.Type = 10;
    r.Width = 4;
    r.Height = 4;
    r.Pixels = B({0x8E, 1, 2, 3}); // 15 of the 16 pixels, then nothing
    QTest::newRow("RLE data ends early") << r.Bytes();
    r.Pixels = B({0x8E, 1, 2, 3, 0x05, 1, 2});
    QTest::newRow("RLE raw packet cut short") << r.Bytes();

    TTgaFile m;
    m.Type = 1;
    m.Width = 2;
    m.Depth = 8;
    m.MapType = 1;
    m.MapLength = 2;
    m.MapEntryBits = 24;
    m.Map = B({0, 0, 255, 0, 255, 0});
    m.Pixels = B({0, 2});
    QTest::newRow("index past the colour map") << m.Bytes();
    m.MapFirst = 1;
    m.Pixels = B({0, 1});
    QTest::newRow("index before the first entry") << m.Bytes();
    m.MapFirst = 0;
    m.Pixels = B({0, 1});
    m.Map.chop(1);
    QTest::newRow("colour map cut short") << m.Bytes();
    m.Map = B({0, 0, 255, 0, 255, 0});
    m.MapEntryBits = 8;
    QTest::newRow("8-bit map entries") << m.Bytes();
    m.MapEntryBits = 24;
    m.MapType = 0;
    QTest::newRow("colour-mapped without a map") << m.Bytes();
    m.MapType = 1;
    m.Depth = 24;
    QTest::newRow("24-bit indices") << m.Bytes();
}

void TTga::rejects()
{
    QFETCH(QByteArray, file);
    QCOMPARE(LoadError(file, Checks::Format.Extension), Checks::Format.Invalid());
}

QTEST_GUILESS_MAIN(TTga)
#include "tst_tga.moc"
