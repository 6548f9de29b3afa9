// The bitmap reader (bmp, dib, rle): the header and pixel variants, RLE with
// skipped pixels and runs past the edge, OS/2 headers and Huffman data,
// embedded PNG, damaged and hostile files.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QBuffer>

using namespace ReaderTest;
using namespace Fixture;

namespace {

// One spot check on a rendered picture: the position counts from the top left, whatever order the
// file stores its rows in, and the colour carries alpha. A test row lists only the pixels that
// tell its case apart.
struct TPixel {
    int X, Y;
    QRgb Colour;
};

// qRgb gives alpha 255, so a pixel expected to be one of these must also come out opaque.
const QRgb Red = qRgb(255, 0, 0), Green = qRgb(0, 255, 0), Blue = qRgb(0, 0, 255), White = qRgb(255, 255, 255),
           Black = qRgb(0, 0, 0);

// One pixel in the byte order of 24-bit rows and RLE24 runs: blue, green, red. Alpha is dropped,
// so callers that store a fourth byte append it themselves.
QByteArray Bgr(QRgb c)
{
    QByteArray b;
    b.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
    return b;
}

// Encodes the image in memory with Qt's PNG writer, so the embedded PNG cases need no sample file.
// The buffer writes straight into bytes, which is complete once save returns.
QByteArray PngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The bitmap reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("bmp"), QStringLiteral("BMP")};

void Truncations()
{
    // The same stream as the "RLE8" row of variants_data. The length 18 is given because the data
    // holds zero bytes, at which a plain string constructor would stop.
    const QByteArray rle8("\x02\x01\x00\x03\x02\x00\x01\x00\x00\x02\x01\x01\x01\x02\x00\x00\x00\x01", 18);
    QTest::newRow("RLE8") << BmpFile(InfoHeader(8, 3, 8, 1), Palette({White, Red, Blue}), rle8) << -1;
}

// Sizes past 1 GiB are refused from the header, before any allocation;
// a size within the limit whose data is missing is refused as invalid,
// also before allocating (the picture would otherwise be allocated).
void Oversize()
{
    // At four bytes a pixel, 16384 x 16384 is exactly 1 GiB, so one more column goes 64 KiB over.
    // The "1 GiB, no data" row below sits on the limit itself and must fail for its missing data
    // instead.
    QTest::newRow("just over 1 GiB") << BmpFile(InfoHeader(16385, 16384, 24), {}, {}) << TooLargeMessage(16385, 16384);
    QTest::newRow("3000000 x 2000000") << BmpFile(InfoHeader(3000000, 2000000, 24), {}, {})
                                       << TooLargeMessage(3000000, 2000000);
    // The message must name the height without its sign. The pixel count is 2^32, which does not
    // fit in 32 bits, and the size must be refused even though one bit a pixel would pack into 512
    // MiB.
    QTest::newRow("top-down over the limit") << BmpFile(InfoHeader(65536, -65536, 1), {}, {})
                                             << TooLargeMessage(65536, 65536);
    QTest::newRow("1 GiB, no data") << BmpFile(InfoHeader(16384, 16384, 24), {}, {}) << Format.Invalid();
    // At a byte a pixel this is 900 million bytes, under 1 GiB, so the size alone does not refuse
    // it. The data is only an end of line and an end of bitmap, far too little for 30000 rows.
    QTest::newRow("RLE8 30000 x 30000 from four bytes")
        << BmpFile(InfoHeader(30000, 30000, 8, 1), Palette({Red}), QByteArray("\x00\x00\x00\x01", 4))
        << Format.Invalid();
    // 65535 is the most the 16-bit size fields of a core header can hold.
    QTest::newRow("OS/2 core at the limit") << BmpFile(CoreHeader(65535, 65535, 24), {}, {})
                                            << TooLargeMessage(65535, 65535);
}

TFixture Extensions()
{
    // Two pixels take 6 bytes, which PadRows fills up to the 8 that a row needs, as rows end on a
    // multiple of four bytes.
    return {BmpFile(InfoHeader(2, 1, 24), {}, PadRows({Bgr(Red) + Bgr(Blue)})), Expected(2, 1, {Red, Blue})};
}

// Every pixel layout at 1 x 1, 1 x 9 and 9 x 1 (rows bottom-up unless
// said otherwise). An embedded JPEG goes to the JPEG reader, whose own
// tests take the smallest pictures.
void Smallest()
{
    const QList<QRgb> table = LevelPalette();
    // Spreads 0..max over 0..255, rounding to nearest: 16 of 31 gives (4080 + 15) / 31 = 132, and
    // max itself gives 255.
    const auto scale = [](int v, int max) { return (v * 255 + max / 2) / max; };
    for (const QSize size : SmallestSizes()) {
        const int w = size.width(), h = size.height();
        // Rows bottom-up, padded, from the bytes of each pixel (or of
        // each row when bits are packed).
        const auto rows = [&](const std::function<QByteArray(int x, int y)>& pixel) {
            // Starts at y = h - 1 because the bottom row is stored first; pixel still receives
            // top-down coordinates, the same ones the expected colours use.
            QList<QByteArray> r;
            for (int y = h - 1; y >= 0; --y) {
                QByteArray line;
                for (int x = 0; x < w; ++x)
                    line += pixel(x, y);
                r.append(line);
            }
            return PadRows(r);
        };
        // Adds one test row. The bytes may be in any storage order, but colour is asked by
        // top-down position, so both sides must derive their values from the same Level(x, y).
        const auto row = [&](const char* what, const QByteArray& bytes, const auto& colour) {
            QTest::newRow(SmallName(QString::fromLatin1(what), size)) << bytes << Expected(size, colour);
        };
        for (const int bpp : {1, 2, 4, 8}) {
            QList<QByteArray> packed;
            for (int y = h - 1; y >= 0; --y) {
                // Rounds up to whole bytes: 9 pixels of 2 bits are 18 bits and take 3 bytes.
                // Padding to four bytes is left to PadRows.
                QByteArray line((w * bpp + 7) / 8, '\0');
                for (int x = 0; x < w; ++x)
                    line[x * bpp / 8] = char(line[x * bpp / 8] | Level(x, y, 1 << bpp) << (8 - bpp - x * bpp % 8));
                packed.append(line);
            }
            const auto colour = [&](int x, int y) { return table[Level(x, y, 1 << bpp)]; };
            const QByteArray palette = Palette(table.first(1 << bpp));
            QTest::newRow(SmallName(QStringLiteral("%1-bit").arg(bpp), size))
                << BmpFile(InfoHeader(w, h, bpp), palette, PadRows(packed)) << Expected(size, colour);
            if (bpp == 8) {
                // packed holds the bottom row first, while a negative height means the top row
                // comes first. It is turned round for this one file and back again below, because
                // the core header case reads it bottom-up.
                std::reverse(packed.begin(), packed.end());
                row("8-bit top-down", BmpFile(InfoHeader(w, -h, 8), palette, PadRows(packed)), colour);
                std::reverse(packed.begin(), packed.end());
                // Core header palettes have three bytes an entry instead of four, hence the 3.
                row("OS/2 core header", BmpFile(CoreHeader(w, h, 8), Palette(table, 3), PadRows(packed)), colour);
                QByteArray rle8, rle4, rle24;
                for (int y = h - 1; y >= 0; --y) {
                    for (int x = 0; x < w; ++x) {
                        const QRgb c = colour(x, y);
                        // Each pixel is a run of its own: a count of 1, then the value. RLE4 takes
                        // the first pixel of a run from the high half of the byte, so its index is
                        // shifted up by 4; RLE24 has three colour bytes in place of an index.
                        rle8 += QByteArray("\x01", 1) + char(Level(x, y, 256));
                        rle4 += QByteArray("\x01", 1) + char(Level(x, y, 16) << 4);
                        rle24 += QByteArray("\x01", 1) + Bgr(c);
                    }
                    // Rows end with 00 00, except the last one stored (y = 0), which ends the
                    // bitmap with 00 01. The length 2 is needed as both markers begin with a zero
                    // byte.
                    for (QByteArray* b : {&rle8, &rle4, &rle24})
                        b->append(QByteArray(y ? "\x00\x00" : "\x00\x01", 2));
                }
                row("RLE8", BmpFile(InfoHeader(w, h, 8, 1), palette, rle8), colour);
                // RLE4 can reach only 16 colours, so it needs its own expected colours from
                // Level(x, y, 16) rather than the 8-bit ones.
                row("RLE4", BmpFile(InfoHeader(w, h, 4, 2), Palette(table.first(16)), rle4),
                    [&](int x, int y) { return table[Level(x, y, 16)]; });
                // Compression 4 means RLE24 only together with the 64-byte OS/2 header; under the
                // 124-byte header used in damaged_data the same number means an embedded JPEG.
                row("OS/2 RLE24", BmpFile(InfoHeader(w, h, 24, 4, 0, 64), {}, rle24), colour);
            }
        }
        // OS/2 Huffman 1D: white runs are colour 0, the bottom row first.
        QList<QList<int>> lines;
        for (int y = h - 1; y >= 0; --y) {
            // A line always starts with a white run, of length 0 if its first pixel is black. Even
            // positions in runs are white and odd ones black, so pixels 1, 1, 0 become {0, 2, 1}.
            QList<int> runs{0};
            for (int x = 0; x < w; ++x) {
                if (Level(x, y, 2) != (runs.size() - 1) % 2) // white runs first, then turn about
                    runs.append(0);
                ++runs.back();
            }
            lines.append(runs);
        }
        row("OS/2 Huffman 1D", BmpFile(InfoHeader(w, h, 1, 3, 0, 64), Palette(table.first(2)), G3OneD(lines, true, false)),
            [&](int x, int y) { return table[Level(x, y, 2)]; });

        // Each channel reads Level from a row c further down, so that channels can differ within a
        // pixel and a swapped pair can show.
        const auto channel = [](int x, int y, int c, int levels) { return Level(x, y + c, levels); };
        // Without masks, 16 bits mean five each: red from bit 10, green from bit 5, blue from bit
        // 0, with the top bit left clear.
        row("16-bit 5-5-5", BmpFile(InfoHeader(w, h, 16), {}, rows([&](int x, int y) {
                QByteArray b;
                Le16(b, channel(x, y, 0, 32) << 10 | channel(x, y, 1, 32) << 5 | channel(x, y, 2, 32));
                return b;
            })),
            [&](int x, int y) {
                return qRgb(scale(channel(x, y, 0, 32), 31), scale(channel(x, y, 1, 32), 31), scale(channel(x, y, 2, 32), 31));
            });
        QByteArray masks565, masksAlpha;
        // Masks are written in the order red, green, blue and, in the second set, alpha. They
        // follow the info header directly, ahead of the pixels.
        for (const qint64 m : {0xF800LL, 0x07E0LL, 0x001FLL})
            Le32(masks565, m);
        for (const qint64 m : {0x00FF0000LL, 0x0000FF00LL, 0x000000FFLL, 0xFF000000LL})
            Le32(masksAlpha, m);
        // Green has six bits here, so it runs over 64 levels and is scaled by 63, while red and
        // blue stay at 31.
        row("16-bit bit fields 5-6-5", BmpFile(InfoHeader(w, h, 16, 3) + masks565, {}, rows([&](int x, int y) {
                QByteArray b;
                Le16(b, channel(x, y, 0, 32) << 11 | channel(x, y, 1, 64) << 5 | channel(x, y, 2, 32));
                return b;
            })),
            [&](int x, int y) {
                return qRgb(scale(channel(x, y, 0, 32), 31), scale(channel(x, y, 1, 64), 63), scale(channel(x, y, 2, 32), 31));
            });
        const auto argb = [&](int x, int y) {
            return qRgba(channel(x, y, 0, 256), channel(x, y, 1, 256), channel(x, y, 2, 256), channel(x, y, 3, 256));
        };
        // Bgr drops the alpha that argb makes, so the expected colour is forced opaque.
        row("24-bit", BmpFile(InfoHeader(w, h, 24), {}, rows([&](int x, int y) { return Bgr(argb(x, y)); })),
            [&](int x, int y) { return argb(x, y) | 0xFF000000; });
        const auto bgra = [&](int x, int y) { return Bgr(argb(x, y)) + char(qAlpha(argb(x, y))); };
        // This row and the next store identical pixel bytes. Without masks the fourth byte must be
        // ignored and the picture opaque; with compression 6 and an alpha mask it must be used.
        row("32-bit", BmpFile(InfoHeader(w, h, 32), {}, rows(bgra)), [&](int x, int y) { return argb(x, y) | 0xFF000000; });
        row("32-bit alpha bit fields", BmpFile(InfoHeader(w, h, 32, 6) + masksAlpha, {}, rows(bgra)), argb);
        // Channels are 16 bits each, stored blue, green, red, alpha, with 8192 standing for 1.0.
        // Only 0 and 8192 are written, expected as 0 and 255, so values in between are not
        // covered.
        row("64-bit", BmpFile(InfoHeader(w, h, 64), {}, rows([&](int x, int y) {
                QByteArray b;
                for (const int c : {2, 1, 0, 3})
                    Le16(b, channel(x, y, c, 2) * 8192);
                return b;
            })),
            [&](int x, int y) {
                return qRgba(channel(x, y, 0, 2) * 255, channel(x, y, 1, 2) * 255, channel(x, y, 2, 2) * 255,
                             channel(x, y, 3, 2) * 255);
            });
        // The bit count is 0 because the PNG describes its own pixels, alpha included; the header
        // must still give the size.
        row("embedded PNG", BmpFile(InfoHeader(w, h, 0, 5, 0, 124), {}, PngBytes(Expected(size, argb))), argb);
    }
}

} // namespace Checks

} // namespace

// QTest columns carry their values through Qt's metatype system. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<TPixel>)

class TBmp : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the bitmap reader reports no progress"))

    void variants_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QSize>("size");
        // Only the listed pixels are compared; the size column is what catches a picture with
        // extra or missing rows.
        QTest::addColumn<QList<TPixel>>("pixels");

        // 24-bit, bottom row first: the top row is red, green; the bottom blue, white.
        const QByteArray rows24 = PadRows({Bgr(Blue) + Bgr(White), Bgr(Red) + Bgr(Green)});
        QTest::newRow("24-bit bottom-up") << BmpFile(InfoHeader(2, 2, 24), {}, rows24) << QStringLiteral("bmp") << QSize(2, 2)
                                          << QList<TPixel>{{0, 0, Red}, {1, 0, Green}, {0, 1, Blue}, {1, 1, White}};
        // The same bytes as above with a negative height: the first stored row, blue and white, is
        // now the top one.
        QTest::newRow("24-bit top-down") << BmpFile(InfoHeader(2, -2, 24), {}, rows24) << QStringLiteral("bmp") << QSize(2, 2)
                                         << QList<TPixel>{{0, 0, Blue}, {1, 1, Green}};
        // A packed DIB has no 14-byte file header, so the data starts at the info header and the
        // start of the pixels must be worked out from it.
        QTest::newRow("packed DIB") << InfoHeader(2, 2, 24) + rows24 << QStringLiteral("dib") << QSize(2, 2)
                                    << QList<TPixel>{{0, 0, Red}, {1, 1, White}};

        // Colour tables of 1, 2, 4 and 8 bits; rows wider than a byte.
        QTest::newRow("1-bit") << BmpFile(InfoHeader(10, 1, 1), Palette({Red, Blue}), PadRows({QByteArray("\x80\x40", 2)}))
                               << QStringLiteral("bmp") << QSize(10, 1) << QList<TPixel>{{0, 0, Blue}, {1, 0, Red}, {9, 0, Blue}};
        // 0x1B is 00 01 10 11 in binary, which gives entries 0 to 3 in order; the fifth pixel is
        // the top two bits of 0x40, entry 1.
        QTest::newRow("2-bit") << BmpFile(InfoHeader(5, 1, 2), Palette({Red, Green, Blue, White}),
                                          PadRows({QByteArray("\x1B\x40", 2)}))
                               << QStringLiteral("bmp") << QSize(5, 1)
                               << QList<TPixel>{{0, 0, Red}, {1, 0, Green}, {2, 0, Blue}, {3, 0, White}, {4, 0, Green}};
        // The high half of a byte is the left pixel: 0x21 gives entries 2 and 1, and the next byte
        // starts with 0.
        QTest::newRow("4-bit") << BmpFile(InfoHeader(3, 1, 4), Palette({Red, Green, Blue}), PadRows({QByteArray("\x21\x00", 2)}))
                               << QStringLiteral("bmp") << QSize(3, 1) << QList<TPixel>{{0, 0, Blue}, {1, 0, Green}, {2, 0, Red}};
        // The header declares two colours, so index 7 of the last pixel lies beyond the table. It
        // must come out black and not make the file invalid.
        QTest::newRow("8-bit short table") << BmpFile(InfoHeader(3, 1, 8, 0, 2), Palette({Red, Green}),
                                                      PadRows({QByteArray("\x01\x00\x07", 3)}))
                                           << QStringLiteral("bmp") << QSize(3, 1)
                                           << QList<TPixel>{{0, 0, Green}, {1, 0, Red}, {2, 0, Black}};
        // A core header has no colour count, so an 8-bit table has all 256 entries: the two that
        // are used plus 254 zero ones of three bytes.
        QTest::newRow("OS/2 core header") << BmpFile(CoreHeader(2, 1, 8), Palette({Red, Blue}, 3) + QByteArray(254 * 3, '\0'),
                                                     PadRows({QByteArray("\x01\x00", 2)}))
                                          << QStringLiteral("bmp") << QSize(2, 1) << QList<TPixel>{{0, 0, Blue}, {1, 0, Red}};

        // 16 and 32 bits: default masks, bit fields, alpha.
        QByteArray p16;
        // 0x7C00 is 31 << 10, full red, and 0x001F is full blue.
        Le16(p16, 0x7C00);
        Le16(p16, 0x001F);
        QTest::newRow("16-bit 5-5-5") << BmpFile(InfoHeader(2, 1, 16), {}, PadRows({p16})) << QStringLiteral("bmp") << QSize(2, 1)
                                      << QList<TPixel>{{0, 0, Red}, {1, 0, Blue}};
        QByteArray masks565, p565;
        Le32(masks565, 0xF800);
        Le32(masks565, 0x07E0);
        Le32(masks565, 0x001F);
        Le16(p565, 0x07E0);
        // The fields are 16 of 31, 32 of 63 and 16 of 31. Scaled with rounding they give 132, 130
        // and 132, so green differs from the other two.
        Le16(p565, 0x8410); // half of each channel
        QTest::newRow("16-bit bit fields") << BmpFile(InfoHeader(2, 1, 16, 3) + masks565, {}, PadRows({p565})) << QStringLiteral("bmp")
                                           << QSize(2, 1) << QList<TPixel>{{0, 0, Green}, {1, 0, qRgb(132, 130, 132)}};
        QTest::newRow("32-bit fourth byte ignored")
            << BmpFile(InfoHeader(1, 1, 32), {}, QByteArray("\x10\x20\x30\x55", 4)) << QStringLiteral("bmp") << QSize(1, 1)
            << QList<TPixel>{{0, 0, qRgb(0x30, 0x20, 0x10)}};
        QByteArray masksA;
        Le32(masksA, 0x00FF0000);
        Le32(masksA, 0x0000FF00);
        Le32(masksA, 0x000000FF);
        Le32(masksA, 0xFF000000);
        // The second pixel stores full red with alpha 0. It is expected as all zeros, which
        // matches because variants() compares premultiplied colours.
        QTest::newRow("32-bit alpha bit fields")
            << BmpFile(InfoHeader(2, 1, 32, 6) + masksA, {}, QByteArray("\x00\x00\xFF\x80\x00\x00\xFF\x00", 8)) << QStringLiteral("bmp")
            << QSize(2, 1) << QList<TPixel>{{0, 0, qRgba(255, 0, 0, 0x80)}, {1, 0, qRgba(0, 0, 0, 0)}};
        QByteArray v5 = InfoHeader(1, 1, 32, 3, 0, 124);
        // A V5 header holds the masks inside itself from byte 40 on. Replacing 16 bytes by 16
        // keeps its length at 124; appending them, as for the 40-byte header, would put them where
        // the pixels belong.
        v5.replace(40, 16, masksA);
        QTest::newRow("V5 alpha mask") << BmpFile(v5, {}, QByteArray("\x00\xFF\x00\x40", 4)) << QStringLiteral("bmp") << QSize(1, 1)
                                       << QList<TPixel>{{0, 0, qRgba(0, 255, 0, 0x40)}};

        // RLE8: a run, an absolute run, a delta (skipped pixels keep colour
        // 0), an early end of line and of bitmap. Rows bottom first.
        const QByteArray rle8("\x02\x01"          // row 0: two of colour 1
                              "\x00\x03\x02\x00\x01\x00" // three absolute (padded)
                              "\x00\x02\x01\x01"  // delta: one right, one up
                              "\x01\x02"          // row 1, x 6: one of colour 2
                              "\x00\x00"          // end of line
                              "\x00\x01",         // end of bitmap (row 2 skipped)
                              18);
        // Stored row 0 is y 2 here. The delta starts at x 5 and lands on x 6 of the next row up,
        // so (5, 2) and (5, 1) are skipped. Entry 0 is white, so a reader that leaves skipped
        // pixels black fails.
        QTest::newRow("RLE8") << BmpFile(InfoHeader(8, 3, 8, 1), Palette({White, Red, Blue}), rle8) << QStringLiteral("rle") << QSize(8, 3)
                              << QList<TPixel>{{0, 2, Red},   {1, 2, Red},   {2, 2, Blue},  {3, 2, White}, {4, 2, Red},
                                               {5, 2, White}, {6, 1, Blue},  {5, 1, White}, {0, 0, White}, {7, 0, White}};
        // With a negative height the run belongs to y 0, and the row never coded is the bottom
        // one, filled with entry 0.
        QTest::newRow("RLE8 top-down") << BmpFile(InfoHeader(2, -2, 8, 1), Palette({White, Red}),
                                                  QByteArray("\x02\x01\x00\x00\x00\x01", 6))
                                       << QStringLiteral("bmp") << QSize(2, 2) << QList<TPixel>{{0, 0, Red}, {1, 1, White}};
        // RLE4: a run one pixel past the right edge is cut off there.
        QTest::newRow("RLE4 run past the edge") << BmpFile(InfoHeader(3, 2, 4, 2), Palette({White, Red, Blue}),
                                                           QByteArray("\x04\x12\x00\x00\x01\x20\x00\x01", 8))
                                                << QStringLiteral("bmp") << QSize(3, 2)
                                                << QList<TPixel>{{0, 1, Red}, {1, 1, Blue}, {2, 1, Red}, {0, 0, Blue},
                                                                 {1, 0, White}};
        // OS/2 RLE24: count, then blue, green, red.
        QByteArray os2 = InfoHeader(3, 1, 24, 4, 0, 64);
        // The third pixel is never coded. There is no palette to take a colour 0 from, so black is
        // expected.
        QTest::newRow("OS/2 RLE24") << BmpFile(os2, {}, QByteArray("\x02\x00\x00\xFF\x00\x01", 6)) << QStringLiteral("bmp") << QSize(3, 1)
                                    << QList<TPixel>{{0, 0, Red}, {1, 0, Red}, {2, 0, Black}};
        // OS/2 Huffman 1D: CCITT runs, the bottom row first; white runs are
        // colour 0.
        QTest::newRow("OS/2 Huffman 1D")
            << BmpFile(InfoHeader(6, 2, 1, 3, 0, 64), Palette({White, Blue}), G3OneD({{2, 4}, {6}}, true, false)) << QStringLiteral("bmp")
            << QSize(6, 2) << QList<TPixel>{{0, 1, White}, {2, 1, Blue}, {5, 1, Blue}, {0, 0, White}, {5, 0, White}};

        // Embedded PNG.
        QImage png(2, 1, QImage::Format_ARGB32);
        png.setPixel(0, 0, qRgba(255, 0, 0, 255));
        // Half-transparent blue shows that the alpha of the embedded picture gets through.
        png.setPixel(1, 0, qRgba(0, 0, 255, 0x80));
        QByteArray pngInfo = InfoHeader(2, 1, 0, 5, 0, 124);
        QTest::newRow("embedded PNG") << BmpFile(pngInfo, {}, PngBytes(png)) << QStringLiteral("bmp") << QSize(2, 1)
                                      << QList<TPixel>{{0, 0, Red}, {1, 0, qRgba(0, 0, 255, 0x80)}};
    }

    void variants()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        QFETCH(QSize, size);
        QFETCH(QList<TPixel>, pixels);
        std::unique_ptr<TGraphic> graphic;
        // A refusal is caught here so that the row fails with the reader's own message.
        try {
            graphic = LoadBytes(bytes, extension);
        } catch (const EError& e) {
            QFAIL(qPrintable(e.Message()));
        }
        // Checked before any pixel, so that the positions below lie inside the picture.
        QCOMPARE(QSize(graphic->Width(), graphic->Height()), size);
        const QImage image = Render(*graphic);
        for (const TPixel& p : pixels) {
            // Compared premultiplied, as drawn.
            const QRgb got = qPremultiply(image.pixel(p.X, p.Y));
            QVERIFY2(got == qPremultiply(p.Colour),
                     qPrintable(QStringLiteral("(%1,%2): %3, expected %4")
                                    .arg(p.X)
                                    .arg(p.Y)
                                    .arg(got, 8, 16)
                                    .arg(qPremultiply(p.Colour), 8, 16)));
        }
    }

    // Held compactly: 1 bit, 8-bit indexes, or 32 bits.
    void pixelFormats()
    {
        // Returns the format of the image as loaded, so a reader that widens everything to 32 bits
        // fails here even though its colours are right.
        const auto held = [](const QByteArray& bytes) { return Held(bytes, Checks::Format.Extension).format(); };
        QCOMPARE(held(BmpFile(InfoHeader(8, 1, 1), Palette({Red, Blue}), PadRows({QByteArray(1, '\0')}))),
                 QImage::Format_Mono);
        QCOMPARE(held(BmpFile(InfoHeader(1, 1, 8), Palette({Red}), PadRows({QByteArray(1, '\0')}))),
                 QImage::Format_Indexed8);
        QCOMPARE(held(BmpFile(InfoHeader(1, 1, 24), {}, PadRows({Bgr(Red)}))), QImage::Format_RGB32);
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray rows24 = PadRows({Bgr(Blue) + Bgr(White), Bgr(Red) + Bgr(Green)});
        // 70 bytes: 14 of file header, 40 of info header and two rows of 8. The cuts below are
        // measured against this: 14 ends after the file header, 30 inside the info header, and 8
        // off the end removes one row.
        const QByteArray good = BmpFile(InfoHeader(2, 2, 24), {}, rows24);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("file header only") << good.left(14);
        QTest::newRow("info header cut") << good.left(30);
        QTest::newRow("last row missing") << good.left(good.size() - 8);
        QTest::newRow("unknown header size") << BmpFile(InfoHeader(2, 2, 24, 0, 0, 66), {}, rows24);
        QTest::newRow("bit count 30000") << BmpFile(InfoHeader(2, 2, 30000), {}, rows24);
        QTest::newRow("width 0") << BmpFile(InfoHeader(0, 2, 24), {}, rows24);
        QTest::newRow("negative width") << BmpFile(InfoHeader(-2, 2, 24), {}, rows24);
        QTest::newRow("height 0") << BmpFile(InfoHeader(2, 0, 24), {}, rows24);
        QTest::newRow("RLE8 with 4 bits") << BmpFile(InfoHeader(2, 2, 4, 1), Palette({Red}), QByteArray("\x00\x01", 2));
        // The stream stops after the count of a second run, before its value.
        QTest::newRow("RLE8 cut off") << BmpFile(InfoHeader(4, 4, 8, 1), Palette({Red}), QByteArray("\x02\x00\x00\x00\x02", 5));
        // The absolute run announces 8 pixels but only two bytes follow.
        QTest::newRow("RLE8 absolute run cut off")
            << BmpFile(InfoHeader(8, 1, 8, 1), Palette({Red}), QByteArray("\x00\x08\x01\x01", 4));
        QTest::newRow("nothing after the header") << BmpFile(InfoHeader(1, 1, 8, 0, 200), {}, {});
        // 200 declared colours need 800 bytes, and one entry of four is there.
        QTest::newRow("palette past the end") << InfoHeader(1, 1, 8, 0, 200) + Palette({Red});
        // The three masks need 12 bytes after the 54 of headers, and at most 6 can remain here.
        QTest::newRow("bit fields masks cut off") << BmpFile(InfoHeader(1, 1, 32, 3), {}, {}).left(60);
        // Data handed on to another decoder must still fail with the bitmap reader's message, as
        // damaged() compares the exact text.
        QTest::newRow("embedded JPEG garbage") << BmpFile(InfoHeader(2, 1, 0, 4, 0, 124), {}, QByteArray("garbage"));
        QTest::newRow("embedded PNG garbage") << BmpFile(InfoHeader(2, 1, 0, 5, 0, 124), {}, QByteArray("garbage"));
        QTest::newRow("Huffman data damaged") << BmpFile(InfoHeader(6, 2, 1, 3, 0, 64), Palette({White, Blue}),
                                                         QByteArray("\x00\x1F\xFF\xFF", 4));
        // Begins with the right two-letter signature, so the refusal has to come from the header
        // fields, which are read from plain text.
        QTest::newRow("text") << QByteArray("BMnot really a bitmap at all, just text");
    }

    // Damaged files give the reader's message, never a crash or a read past
    // the data.
    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
    }
};

QTEST_MAIN(TBmp)
#include "tst_bmp.moc"
