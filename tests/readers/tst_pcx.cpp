// ZSoft Paintbrush reader: small fixtures written here for the layouts that
// matter (black and white, EGA planes, CGA and 16-colour packing, the
// palette at the end, colour planes, runs across lines), and damaged and
// hostile headers.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

using namespace ReaderTest;
using Fixture::B;
using Fixture::SetLe16;

namespace {

// Run-length encodes a byte stream as one run, so runs cross lines and planes.
QByteArray Rle(const QByteArray& raw)
{
    // Turns each stretch of equal bytes into a count byte and a value. For example 7, 7, 7, 0xC5,
    // 2 becomes C3 07, C1 C5, 02. Empty input gives empty output.
    QByteArray out;
    for (qsizetype i = 0; i < raw.size();) {
        const uchar b = uchar(raw[i]);
        qsizetype n = 1;
        // The count has just the low six bits of its byte, so a stretch stops at 63; 100 equal
        // bytes come out as runs of 63 and 37.
        while (i + n < raw.size() && uchar(raw[i + n]) == b && n < 63)
            ++n;
        // A lone byte of 0xC0 or more would read back as a count, so it is written as a run of
        // one. Smaller lone bytes stand for themselves.
        if (n > 1 || b >= 0xC0) {
            out.append(char(0xC0 | n));
            out.append(char(b));
        } else {
            out.append(char(b));
        }
        i += n;
    }
    return out;
}

// A tiny PCX writer: header, then the given data (already encoded when
// Encoding is 1), then anything in Tail (the 256-colour palette).
struct TPcxFile {
    // The fields reach the header unchecked, so a test can set impossible values and still get a
    // file. Width and height are not stored; they follow from the edges, which are inclusive.
    int Version = 5, Encoding = 1, Bits = 8, Planes = 1;
    int XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    int BytesPerLine = 0;
    QByteArray Palette = QByteArray(48, '\0');
    QByteArray Data;
    QByteArray Tail;

    // Builds the file afresh from the current fields at each call, so one object can be altered
    // and written again. Data goes out as it stands: changing Encoding here does not encode or
    // decode it.
    QByteArray Bytes() const
    {
        // Header bytes without a field stay zero.
        QByteArray h(128, '\0');
        h[0] = 0x0A;
        h[1] = char(Version);
        h[2] = char(Encoding);
        h[3] = char(Bits);
        SetLe16(h, 4, XMin);
        SetLe16(h, 6, YMin);
        SetLe16(h, 8, XMax);
        SetLe16(h, 10, YMax);
        // Cut or zero-padded to exactly 48 bytes, because a replacement of another length would
        // shift the plane count and line length behind it.
        h.replace(16, 48, Palette.leftJustified(48, '\0', true));
        h[65] = char(Planes);
        SetLe16(h, 66, BytesPerLine);
        return h + Data + Tail;
    }
};

// Fills in a picture whose window starts at 0, 0. raw should hold bytesPerLine * planes * height
// bytes, but a shorter one is accepted, and the tests for cut data rely on that. The run-length
// encoding happens once, here; later changes to the fields leave Data alone.
TPcxFile Pcx(int width, int height, int bits, int planes, int bytesPerLine, const QByteArray& raw, bool rle = true)
{
    TPcxFile p;
    p.Bits = bits;
    p.Planes = planes;
    // The right and bottom edges belong to the picture, hence one less than the size.
    p.XMax = width - 1;
    p.YMax = height - 1;
    p.BytesPerLine = bytesPerLine;
    p.Encoding = rle ? 1 : 0;
    p.Data = rle ? Rle(raw) : raw;
    return p;
}

// A header palette whose entry i is (i * 16, 255 - i * 16, i).
QByteArray RampPalette()
{
    QByteArray p;
    for (int i = 0; i < 16; ++i)
        p += B({i * 16, 255 - i * 16, i});
    return p;
}
// Must give the same colours as RampPalette(), since expected pictures are built from it: index 9
// is (144, 111, 9) in both.
QRgb Ramp(int i)
{
    return qRgb(i * 16, 255 - i * 16, i);
}

const QRgb Black = qRgb(0, 0, 0), White = qRgb(255, 255, 255);

// The PCX reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("pcx"), QStringLiteral("PCX")};

// 3 x 6 pixels in 3 planes, runs and literals.
void Truncations()
{
    // 54 bytes that mix the three forms of code: every fifth is 0xC5 and needs a run of one, the
    // rest are small values alone or in short runs. The stream starts C1 C5, C4 00, C1 C5, 00, C3
    // 01.
    QByteArray raw;
    for (int i = 0; i < 3 * 3 * 6; ++i)
        raw.append(char(i % 5 == 0 ? 0xC5 : i / 7));
    QTest::newRow("RGB planes, RLE") << Pcx(3, 6, 8, 3, 3, raw).Bytes() << -1;
}

void Oversize()
{
    // 65535 is the largest line length the 16-bit field can hold; the edges are stored as 65534.
    TPcxFile p = Pcx(65535, 65535, 8, 3, 65535, B({0xFF, 0}));
    QTest::newRow("65535 x 65535 RGB") << p.Bytes() << TooLargeMessage(65535, 65535);
    // Within the limit, but a few bytes cannot fill it.
    p = Pcx(20000, 20000, 8, 1, 20000, B({0xFF, 0}));
    QTest::newRow("20000 x 20000 from 2 bytes, RLE") << p.Bytes() << Format.Invalid();
    // Data keeps the bytes Pcx() encoded, now taken as plain pixels; they are still far fewer than
    // the 400,000,000 the header asks for.
    p.Encoding = 0;
    QTest::newRow("20000 x 20000 from 2 bytes, uncompressed") << p.Bytes() << Format.Invalid();
}

TFixture Extensions()
{
    // Four bytes a line for three pixels, so the last 0 is padding. Without a palette in Tail the
    // values come out as grey.
    return {Pcx(3, 1, 8, 1, 4, B({0, 128, 255, 0})).Bytes(), Expected(3, 1, {Black, qRgb(128, 128, 128), White})};
}

void Smallest()
{
    // Every layout at 1 x 1, 1 x 9 and 9 x 1, run-length encoded and
    // uncompressed, each line as short as the width allows. A 1 x 1 picture
    // of one byte a line is one literal byte of data.
    const struct {
        // The name also steers the test: "256 colours" is compared below to decide on a palette at
        // the end. That layout and "grey" have the same header fields and differ only in that
        // palette.
        const char* Name;
        int Bits, Planes;
    } layouts[] = {{"black and white", 1, 1}, {"2 planes", 1, 2}, {"3 planes", 1, 3}, {"EGA 4 planes", 1, 4},
                   {"2 bits", 2, 1},          {"4 bits", 4, 1},   {"256 colours", 8, 1}, {"grey", 8, 1},
                   {"RGB planes", 8, 3},      {"RGBA planes", 8, 4}, {"24 bits", 24, 1}};
    // One marker byte and 256 entries of three bytes. Only red is filled in, as 255 - i, so a
    // picture that took its value as grey would not match.
    QByteArray end(769, '\0');
    end[0] = 0x0C;
    for (int i = 0; i < 256; ++i)
        end[1 + 3 * i] = char(255 - i);
    for (const auto& l : layouts) {
        // True for the layouts coloured from the header palette. One bit in one plane is left out,
        // as it is plain black and white.
        const bool indexed = l.Bits < 8 && l.Planes * l.Bits > 1;
        const bool palette = QByteArrayView(l.Name) == "256 colours";
        const int levels = l.Bits < 8 ? 1 << (l.Bits * l.Planes) : 256;
        for (const QSize size : SmallestSizes()) {
            // Rounds up to whole bytes: 9 pixels of 1 bit take (9 + 7) / 8 = 2 bytes, 9 pixels of
            // 4 bits take 5.
            const int bytesPerLine = (size.width() * l.Bits + 7) / 8;
            QByteArray raw;
            for (int y = 0; y < size.height(); ++y)
                for (int p = 0; p < l.Planes; ++p) {
                    QByteArray plane(bytesPerLine, '\0');
                    for (int x = 0; x < size.width(); ++x) {
                        if (l.Bits >= 8) {
                            // The channel shifts the pattern by a row, so channels differ. It is p
                            // when they lie in separate planes and c when they sit side by side in
                            // 24 bits; the other one is then 0.
                            for (int c = 0; c < l.Bits / 8; ++c)
                                plane[x * l.Bits / 8 + c] = char(Level(x, y + p + c, 256));
                        } else {
                            const int index = Level(x, y, levels);
                            // With several planes, plane p carries bit p of the index: index 5
                            // sets the pixel in planes 0 and 2.
                            const int value = l.Planes > 1 ? (index >> p) & 1 : index;
                            // The leftmost pixel takes the highest bits. With 2 bits, x = 0 to 3
                            // shift by 6, 4, 2 and 0, and x = 4 starts the next byte at 6.
                            const int shift = 8 - l.Bits * (x % (8 / l.Bits) + 1);
                            plane[x * l.Bits / 8] = char(uchar(plane[x * l.Bits / 8]) | (value << shift));
                        }
                    }
                    // The planes of one line follow each other before the next line starts.
                    raw += plane;
                }
            const QImage expected = Expected(size, [&](int x, int y) -> QRgb {
                // From 8 bits up this is the first byte stored for the pixel: the index, the grey
                // value, red in planes, or blue in 24 bits.
                const int v = Level(x, y, levels);
                if (indexed)
                    return Ramp(v);
                if (l.Bits == 1)
                    return v ? White : Black;
                if (palette)
                    return qRgb(255 - v, 0, 0);
                // The three bytes of a 24-bit pixel are stored blue, green, red, so the rows of
                // the pattern are taken in reverse.
                if (l.Bits == 24)
                    return qRgb(Level(x, y + 2, 256), Level(x, y + 1, 256), v);
                if (l.Planes == 1)
                    return qRgb(v, v, v);
                return qRgba(v, Level(x, y + 1, 256), Level(x, y + 2, 256), l.Planes == 4 ? Level(x, y + 3, 256) : 255);
            });
            for (const bool rle : {true, false}) {
                TPcxFile pcx = Pcx(size.width(), size.height(), l.Bits, l.Planes, bytesPerLine, raw, rle);
                // Set for every layout, also those that must ignore it: entry 0 is green, so a
                // black and white picture coloured from it would fail.
                pcx.Palette = RampPalette();
                if (palette)
                    pcx.Tail = end;
                QTest::newRow(SmallName(QStringLiteral("%1, %2").arg(l.Name, rle ? "RLE" : "uncompressed"), size))
                    << pcx.Bytes() << expected;
            }
        }
    }
}

} // namespace Checks

} // namespace

class TPcx : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the PCX reader reports no progress"))
    void decodes_data();
    void decodes();
    void rejects_data();
    void rejects();
};

void TPcx::decodes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    // 1 bit, 10 x 2: lines of 2 bytes, the last 6 bits padding.
    const QByteArray mono = B({0xA5, 0xC0, 0x0F, 0x3F});
    // The second line ends in 0x3F, whose six padding bits are all set; they must not show up as
    // white pixels.
    const QImage monoPicture = Expected(10, 2,
                                       {White, Black, White, Black, Black, White, Black, White, White, White,
                                        Black, Black, Black, Black, White, White, White, White, Black, Black});
    QTest::newRow("black and white, RLE") << Pcx(10, 2, 1, 1, 2, mono).Bytes() << monoPicture;
    QTest::newRow("black and white, uncompressed") << Pcx(10, 2, 1, 1, 2, mono, false).Bytes() << monoPicture;
    TPcxFile v0 = Pcx(10, 2, 1, 1, 2, mono);
    v0.Version = 0;
    QTest::newRow("version 0 header") << v0.Bytes() << monoPicture;
    v0.Version = 1;
    QTest::newRow("version 1 header") << v0.Bytes() << monoPicture;
    // The header's window may start anywhere.
    TPcxFile offset = Pcx(10, 2, 1, 1, 2, mono);
    // Width is 109 - 100 + 1 = 10 and height 8 - 7 + 1 = 2, the same picture as before.
    offset.XMin = 100;
    offset.XMax = 109;
    offset.YMin = 7;
    offset.YMax = 8;
    QTest::newRow("window not at the origin") << offset.Bytes() << monoPicture;

    // EGA: 1 bit in 4 planes, 4 x 1. Pixel x has bit p from plane p.
    // Planes: 1010 0000, 0110 0000, 0001 0000, 1111 0000 -> indices 9, 10, 11, 12.
    TPcxFile ega = Pcx(4, 1, 1, 4, 2, B({0xA0, 0, 0x60, 0, 0x10, 0, 0xF0, 0}));
    ega.Palette = RampPalette();
    ega.Version = 2;
    QTest::newRow("EGA 4 planes") << ega.Bytes() << Expected(4, 1, {Ramp(9), Ramp(10), Ramp(11), Ramp(12)});
    // With version 3 and a blank header palette, the same indices 9 to 12 must come out as the
    // fixed bright blue, green, cyan and red instead of black.
    ega.Palette = QByteArray(48, '\0');
    ega.Version = 3;
    QTest::newRow("EGA without palette: standard colours")
        << ega.Bytes()
        << Expected(4, 1, {qRgb(0x55, 0x55, 0xFF), qRgb(0x55, 0xFF, 0x55), qRgb(0x55, 0xFF, 0xFF), qRgb(0xFF, 0x55, 0x55)});
    // The EGA planes without the last, which was worth 8 in each pixel: 9 to 12 become 1 to 4.
    // Dropping the plane worth 4 as well, in the next case, turns the final 4 into 0.
    TPcxFile three = Pcx(4, 1, 1, 3, 2, B({0xA0, 0, 0x60, 0, 0x10, 0}));
    three.Palette = RampPalette();
    QTest::newRow("3 planes") << three.Bytes() << Expected(4, 1, {Ramp(1), Ramp(2), Ramp(3), Ramp(4)});
    TPcxFile two = Pcx(4, 1, 1, 2, 2, B({0xA0, 0, 0x60, 0}));
    two.Palette = RampPalette();
    QTest::newRow("2 planes") << two.Bytes() << Expected(4, 1, {Ramp(1), Ramp(2), Ramp(3), Ramp(0)});

    // CGA: 2 bits a pixel, 5 x 1: 00 01 10 11 | 10.
    TPcxFile cga = Pcx(5, 1, 2, 1, 2, B({0x1B, 0x80}));
    cga.Palette = RampPalette();
    QTest::newRow("2 bits") << cga.Bytes() << Expected(5, 1, {Ramp(0), Ramp(1), Ramp(2), Ramp(3), Ramp(2)});
    // 16 colours packed: 3 x 1: 0xF, 0x1 | 0x8.
    TPcxFile packed = Pcx(3, 1, 4, 1, 2, B({0xF1, 0x80}));
    packed.Palette = RampPalette();
    QTest::newRow("4 bits") << packed.Bytes() << Expected(3, 1, {Ramp(15), Ramp(1), Ramp(8)});

    // 256 colours, palette at the end; an odd line length with a pad byte.
    QByteArray end(769, '\0');
    end[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
        end[1 + 3 * i] = char(i);
        end[2 + 3 * i] = char(255 - i);
        end[3 + 3 * i] = char(i / 2);
    }
    // The two 9s ending each line lie beyond the width and must be skipped.
    TPcxFile vga = Pcx(3, 2, 8, 1, 5, B({0, 1, 200, 9, 9, 255, 255, 7, 9, 9}));
    vga.Tail = end;
    // Mirrors the entries of end; change both together.
    const auto V = [](int i) { return qRgb(i, 255 - i, i / 2); };
    QTest::newRow("256 colours") << vga.Bytes() << Expected(3, 2, {V(0), V(1), V(200), V(255), V(255), V(7)});
    TPcxFile grey = Pcx(3, 1, 8, 1, 4, B({0, 128, 255, 0}));
    QTest::newRow("8 bits without palette: grey")
        << grey.Bytes() << Expected(3, 1, {Black, qRgb(128, 128, 128), White});
    // A zero-length run (0xC0) is skipped with its value.
    grey.Data = B({0xC0, 0x55, 0, 0xC2, 128, 255, 0});
    QTest::newRow("zero-length run") << grey.Bytes() << Expected(3, 1, {Black, qRgb(128, 128, 128), qRgb(128, 128, 128)});

    // 24 bits as three planes a line; the data is one long run crossing
    // planes and lines, then a change.
    const QByteArray planes = B({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 20, 30});
    const QImage rgbPicture =
        Expected(2, 2, {qRgb(10, 10, 10), qRgb(10, 10, 10), qRgb(10, 10, 20), qRgb(10, 10, 30)});
    QTest::newRow("RGB planes, RLE across lines") << Pcx(2, 2, 8, 3, 2, planes).Bytes() << rgbPicture;
    QTest::newRow("RGB planes, uncompressed") << Pcx(2, 2, 8, 3, 2, planes, false).Bytes() << rgbPicture;
    QTest::newRow("RGBA planes")
        << Pcx(2, 1, 8, 4, 2, B({255, 0, 0, 255, 0, 0, 255, 0x80})).Bytes()
        << Expected(2, 1, {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 0x80)});
    QTest::newRow("24 bits in one plane")
        << Pcx(2, 1, 24, 1, 6, B({255, 0, 0, 0, 0, 255})).Bytes() << Expected(2, 1, {qRgb(0, 0, 255), qRgb(255, 0, 0)});
}

void TPcx::decodes()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    const auto graphic = LoadBytes(file, Checks::Format.Extension);
    VerifyMatches(*graphic, expected, 0);
}

void TPcx::rejects_data()
{
    QTest::addColumn<QByteArray>("file");

    // The base for most rows below: each copies it and spoils one thing. Its bytes are small and
    // distinct, so the encoded data is the same eight bytes.
    const TPcxFile good = Pcx(4, 2, 8, 1, 4, B({1, 2, 3, 4, 5, 6, 7, 8}));
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("header cut short") << good.Bytes().left(127);
    TPcxFile bad = good;
    bad.Data.clear();
    QTest::newRow("no data") << bad.Bytes();
    QByteArray notZsoft = good.Bytes();
    // The manufacturer byte has no field in TPcxFile, so the finished bytes are edited.
    notZsoft[0] = 0x0B;
    QTest::newRow("wrong manufacturer") << notZsoft;
    bad = good;
    bad.Version = 6;
    QTest::newRow("version 6") << bad.Bytes();
    bad = good;
    bad.Encoding = 2;
    QTest::newRow("unknown encoding") << bad.Bytes();
    bad = good;
    bad.Bits = 3;
    QTest::newRow("3 bits") << bad.Bytes();
    bad = good;
    bad.Planes = 0;
    QTest::newRow("no planes") << bad.Bytes();
    bad = good;
    bad.Planes = 2;
    // Two planes need 4 * 2 * 2 = 16 bytes. They are supplied in full, so that missing data is not
    // the reason for the rejection.
    bad.Data = Rle(QByteArray(16, '\1'));
    QTest::newRow("8 bits in 2 planes") << bad.Bytes();
    bad = good;
    bad.Bits = 1;
    bad.Planes = 5;
    QTest::newRow("1 bit in 5 planes") << bad.Bytes();
    bad = good;
    bad.XMin = 5;
    QTest::newRow("right edge before left") << bad.Bytes();
    bad = good;
    bad.YMin = 2;
    QTest::newRow("bottom edge above top") << bad.Bytes();
    bad = good;
    // Two lines of 3 need less than the 8 bytes present, so again the data does not run out.
    bad.BytesPerLine = 3;
    QTest::newRow("line shorter than the width") << bad.Bytes();
    bad = good;
    bad.BytesPerLine = 0;
    QTest::newRow("no bytes per line") << bad.Bytes();
    bad = good;
    bad.Data = B({0xC7, 1}); // 7 of the 8 bytes
    QTest::newRow("RLE data ends early") << bad.Bytes();
    // The eighth byte is announced by a count, but the file ends before its value.
    bad.Data = B({0xC7, 1, 0xC1});
    QTest::newRow("run without its value") << bad.Bytes();
    bad = Pcx(4, 2, 8, 1, 4, B({1, 2, 3, 4, 5, 6, 7}), false);
    QTest::newRow("uncompressed data cut short") << bad.Bytes();
}

void TPcx::rejects()
{
    QFETCH(QByteArray, file);
    // Every row expects the same message, so a pass does not show which check refused the file. A
    // new row should therefore be wrong in a single respect.
    QCOMPARE(LoadError(file, Checks::Format.Extension), Checks::Format.Invalid());
}

QTEST_GUILESS_MAIN(TPcx)
#include "tst_pcx.moc"
