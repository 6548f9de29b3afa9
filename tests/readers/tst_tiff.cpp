// The TIFF reader (tif, tiff, fax): bilevel, grey, palette, RGB and alpha
// variants and how they are held; raw CCITT Group 3 fax data (width taken
// from the data, either bit order, one- and two-dimensional coding, damaged
// lines); cut-off and damaged files; hostile sizes.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <tiffio.h>

using namespace ReaderTest;
using namespace Fixture;

namespace {

// qRgb() sets alpha to 255, so comparing a picture's pixel with one of these also proves it
// opaque.
const QRgb W = qRgb(255, 255, 255), K = qRgb(0, 0, 0), Red = qRgb(255, 0, 0), Blue = qRgb(0, 0, 255);

// Encodes into memory with Qt's own TIFF plugin, which has to be available when the test runs;
// this gives the reader files from a writer other than the fixture code and the direct libtiff
// calls below.
QByteArray QtTiff(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setCompression(1); // LZW
    writer.write(image);
    return bytes;
}

// Pictures as rows of characters: W white, K black, R red, B blue, . transparent.
QList<QRgb> Pixels(const QString& rows)
{
    // Besides the letters listed above, 'g' is the grey level 85. Any other character, 'x'
    // included, becomes QRgb(0), so an 'x' cannot be compared as a colour and variants() skips it.
    QList<QRgb> out;
    for (QChar c : rows)
        out << (c == u'W' ? W : c == u'K' ? K : c == u'R' ? Red : c == u'B' ? Blue : c == u'g' ? qRgb(85, 85, 85) : QRgb(0));
    return out;
}

// A TIFF written by libtiff with the given compression, in one strip or in
// 16 x 16 tiles: sample(x, y, s) gives sample s of each pixel.
struct TLibTiff {
    // The defaults describe 8-bit grey without compression. Samples counts alpha too: an RGBA
    // picture has Samples 4 and Alpha set.
    int Bits = 8, Samples = 1, Photometric = PHOTOMETRIC_MINISBLACK, Compression = COMPRESSION_NONE;
    bool Tiled = false, Planes = false, Alpha = false;
    std::vector<quint16> Map; // red, green, blue entries of a palette picture

    // One strip or tile: the part of the picture in `block` (plane `plane`
    // of separate planes).
    void WriteBlock(TIFF* tif, int plane, QRect block, QSize size,
                    const std::function<int(int x, int y, int s)>& sample) const
    {
        // Each row is rounded up to whole bytes: 9 bilevel pixels need (9 + 7) / 8 = 2 bytes. The
        // buffer has to start as zeros, because samples below 16 bits are ORed into it and the
        // part of a tile outside the picture is never written.
        std::vector<quint8> bytes(std::size_t((block.width() * (Planes ? 1 : Samples) * Bits + 7) / 8) *
                                      std::size_t(block.height()),
                                  0);
        const std::size_t stride = bytes.size() / std::size_t(block.height());
        // Tiles are always full size, so those at the right and bottom edges can reach past the
        // picture. Clipping keeps sample() within it: for a 9 x 1 picture only 9 columns of one
        // row are filled in the 16 x 16 tile.
        for (int y = 0; y < std::min(block.height(), size.height() - block.top()); ++y)
            for (int x = 0; x < std::min(block.width(), size.width() - block.left()); ++x)
                for (int s = 0; s < (Planes ? 1 : Samples); ++s) {
                    // With separate planes a block holds one sample per pixel, so s stays 0 and
                    // the plane number tells sample() which one is wanted.
                    const int v = sample(block.left() + x, block.top() + y, Planes ? plane : s);
                    // Bit offset of the sample within its row. With 4-bit grey, x = 3 gives bit
                    // 12: byte 1, shifted by 8 - 4 - 4 = 0 into the low half; x = 2 gives bit 8
                    // and goes into the high half of the same byte.
                    const std::size_t bit = std::size_t(x * (Planes ? 1 : Samples) + s) * Bits;
                    quint8* p = bytes.data() + std::size_t(y) * stride + bit / 8;
                    if (Bits == 16) {
                        p[0] = quint8(v); // native (little-endian) order, as libtiff takes it
                        p[1] = quint8(v >> 8);
                    } else {
                        // Samples are packed from the high bit down. This relies on Bits dividing
                        // 8, so that no sample straddles two bytes, and on v being below 1 <<
                        // Bits, or it would spill into its neighbour.
                        p[0] = quint8(p[0] | v << (8 - Bits - int(bit % 8)));
                    }
                }
        // libtiff finds a tile from its pixel position and plane, but a strip by its number. The
        // plane number serves as strip number only because Write() puts each plane into a single
        // strip.
        if (Tiled)
            TIFFWriteTile(tif, bytes.data(), quint32(block.left()), quint32(block.top()), 0, quint16(plane));
        else
            TIFFWriteEncodedStrip(tif, quint32(plane), bytes.data(), tmsize_t(bytes.size()));
    }

    // Goes through a temporary file, since TIFFOpen() works on a path, and returns the file's
    // bytes, or an empty array if the file cannot be created. The tags are set before the first
    // block because libtiff fixes the layout once data is written.
    QByteArray Write(QSize size, const std::function<int(int x, int y, int s)>& sample) const
    {
        // Removes the directory with the file when it goes out of scope, which is after the return
        // value has been read.
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("picture.tif")).toLocal8Bit();
        TIFF* tif = TIFFOpen(path.constData(), "w");
        if (!tif)
            return {};
        // TIFFSetField() takes variable arguments and reads them by the type it expects for the
        // tag, so the compiler converts nothing here and the casts matter.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, quint32(size.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, quint32(size.height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, quint16(Bits));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, quint16(Samples));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, quint16(Photometric));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, quint16(Compression));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, quint16(Planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
        // Declares the last sample as straight alpha. libtiff copies the array, so `extra` need
        // not outlive this block.
        if (Alpha) {
            const quint16 extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, quint16(1), &extra);
        }
        if (!Map.empty()) {
            // The map is three equal parts, all reds, then all greens, then all blues. libtiff
            // reads 1 << Bits entries from each pointer, so an 8-bit palette needs 3 * 256
            // entries.
            const std::size_t n = Map.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, Map.data(), Map.data() + n, Map.data() + 2 * n);
        }
        if (Tiled) {
            // TIFF requires tile sides to be multiples of 16. The sizes must agree with `across`
            // and `down` below, which set the blocks WriteBlock() fills.
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, quint32(16));
            TIFFSetField(tif, TIFFTAG_TILELENGTH, quint32(16));
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, quint32(size.height()));
        }
        // Rows (or tiles) of packed samples, one plane or all of them.
        const int across = Tiled ? 16 : size.width(), down = Tiled ? 16 : size.height();
        // Without tiles the two inner loops run once per plane. A tiled 40 x 64 picture takes 3
        // tiles across (0, 16, 32) and 4 down, 12 calls in all.
        for (int plane = 0; plane < (Planes ? Samples : 1); ++plane)
            for (int top = 0; top < size.height(); top += down)
                for (int left = 0; left < size.width(); left += across)
                    WriteBlock(tif, plane, QRect(left, top, across, down), size, sample);
        // Closing writes the directory and flushes the data, so it has to come before the file is
        // read back.
        TIFFClose(tif);
        QFile f(QString::fromLocal8Bit(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The TIFF reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("tif"), QStringLiteral("TIFF")};

void Truncations()
{
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(qRgba(10, 200, 30, 128));
    QTest::newRow("LZW, written by Qt") << QtTiff(image) << -1;
}

void Oversize()
{
    // Even at one bit per pixel this is 12500 bytes a row, 1.25 GB in all.
    QTest::newRow("100000 x 100000") << Tiff(100000, 100000, {1}, 0, QByteArray(16, '\0')) << TooLargeMessage(100000, 100000);
    // Over the limit only when counted at four bytes per pixel: 16384 x 16384 x 4 is exactly 1
    // GiB, and the extra column adds 65536 bytes. At the three bytes stored in the file it would
    // be well below.
    QTest::newRow("RGB just over 1 GiB") << Tiff(16385, 16384, {8, 8, 8}, 2, QByteArray(16, '\0'))
                                         << TooLargeMessage(16385, 16384);
    // Within the limit, but the strip cannot hold the picture.
    QTest::newRow("grey 30000 x 30000, 16 bytes") << Tiff(30000, 30000, {8}, 1, QByteArray(16, '\0')) << Format.Invalid();
    // PackBits turns two bytes into at most 128, so 16 bytes give no more than 1024 of the 900
    // million pixels. The braces hold a tag, its TIFF field type (3 for 16-bit, 4 for 32-bit
    // values) and the values.
    QTest::newRow("PackBits 30000 x 30000, 16 bytes")
        << Tiff(30000, 30000, {8}, 1, QByteArray(16, '\0'), {{259, {3, {32773}}}}) << Format.Invalid();
}

// Red beside blue, so a reader that swaps the channel order fails.
TFixture Extensions()
{
    return {Tiff(2, 1, {8, 8, 8}, 2, QByteArray("\xFF\x00\x00\x00\x00\xFF", 6)), Expected(2, 1, {Red, Blue})};
}

// 1 x 1, 1 x 9 and 9 x 1 pictures written by libtiff in every layout the
// reader takes two ways (compact lines, or libtiff's RGBA decoder), with
// each lossless compression; CCITT codings for bilevel pictures.
void Smallest()
{
    const QList<std::pair<const char*, int>> lossless = {{"uncompressed", COMPRESSION_NONE},
                                                         {"PackBits", COMPRESSION_PACKBITS},
                                                         {"LZW", COMPRESSION_LZW},
                                                         {"Deflate", COMPRESSION_ADOBE_DEFLATE}};
    // Kept apart from the lossless list because these codings take one bit per pixel only; they
    // are joined to it for the bilevel picture alone.
    const QList<std::pair<const char*, int>> ccitt = {{"CCITT RLE", COMPRESSION_CCITTRLE},
                                                      {"CCITT G3", COMPRESSION_CCITTFAX3},
                                                      {"CCITT G4", COMPRESSION_CCITTFAX4}};
    // Multiplying by 257 stretches 8 bits to 16, 255 becoming 65535. Index 200 is therefore red
    // 200, green 55, blue 7. The colours have to agree with LevelPalette(), which supplies the
    // expected picture.
    std::vector<quint16> map(3 * 256);
    for (int i = 0; i < 256; ++i) {
        map[i] = quint16(i * 257);
        map[256 + i] = quint16((255 - i) * 257);
        map[512 + i] = 7 * 257;
    }
    for (const QSize size : SmallestSizes()) {
        // Adds one row per compression. `sample` gives the stored values and `colour` the expected
        // ones, so the two must describe the same picture. Working on a copy of the layout keeps
        // the compression out of `t`.
        const auto add = [&](const QString& what, const TLibTiff& t, const auto& compressions, auto sample, auto colour) {
            for (const auto& [name, compression] : compressions) {
                TLibTiff c = t;
                c.Compression = compression;
                QTest::newRow(SmallName(what + ", " + name, size)) << c.Write(size, sample) << Expected(size, colour);
            }
        };
        // Sample s is taken s rows further down the pattern, so the channels of a pixel can differ
        // and a mix-up between them shows.
        const auto level = [](int levels) { return [levels](int x, int y, int s) { return Level(x, y + s, levels); }; };
        TLibTiff t;
        t.Bits = 1;
        t.Photometric = PHOTOMETRIC_MINISWHITE;
        // In a min-is-white picture a stored 1 is black.
        const auto bilevel = [](int x, int y) { return Level(x, y, 2) ? K : W; };
        add("bilevel", t, lossless + ccitt, level(2), bilevel);
        for (const int bits : {4, 8}) {
            t.Bits = bits;
            t.Photometric = PHOTOMETRIC_MINISBLACK;
            add(QStringLiteral("grey %1 bits").arg(bits), t, lossless, level(1 << bits), [bits](int x, int y) {
                // The expected grey stretches the top level to 255: with 4 bits, level 10 becomes
                // 10 * 255 / 15 = 170; with 8 bits the value stays as it is.
                const int v = Level(x, y, 1 << bits) * 255 / ((1 << bits) - 1);
                return qRgb(v, v, v);
            });
        }
        // Relies on the loop above ending with Bits at 8, which matches the 256 entries of the
        // map.
        t.Photometric = PHOTOMETRIC_PALETTE;
        t.Map = map;
        add("palette", t, lossless, level(256), [](int x, int y) { return LevelPalette()[Level(x, y, 256)]; });
        // Starts afresh so that the colour map is not written into the RGB files.
        t = TLibTiff();
        t.Samples = 3;
        t.Photometric = PHOTOMETRIC_RGB;
        const auto rgb = LevelColour;
        add("RGB", t, lossless, level(256), rgb);
        t.Tiled = true;
        add("RGB, tiled", t, lossless, level(256), rgb);
        t.Tiled = false;
        t.Planes = true;
        add("RGB, separate planes", t, lossless, level(256), rgb);
        t.Planes = false;
        t.Bits = 16;
        // Both bytes of each sample are equal, 0xAB becoming 0xABAB, so the expected 8-bit colours
        // are the same as for the plain RGB picture.
        add("RGB 16 bits", t, lossless, [](int x, int y, int s) { return Level(x, y + s, 256) * 257; }, rgb);
        t.Bits = 8;
        t.Samples = 4;
        t.Alpha = true;
        // Alpha is 255 throughout, so the RGB colours are expected unchanged; this row checks the
        // four-sample layout, and variants_data() covers transparency.
        add("RGBA", t, lossless, [](int x, int y, int s) { return s == 3 ? 255 : Level(x, y + s, 256); }, rgb);
    }
}

// A picture of many rows shows as it is decoded: libtiff's RGBA decoder
// strip by strip or tile row by tile row (from the bottom when the file
// stores the bottom row first), grey lines one by one.
void Progress()
{
    // Tall enough for many steps: 16 strips of 4 rows, 8 strips of 8 rows or 4 rows of tiles. The
    // rows carry only the expected order, not an expected picture.
    const QSize size(40, 64);
    QByteArray rgb, grey;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            rgb += B({x * 6, y * 4, (x + y) % 256});
            grey += char((x * 3 + y) % 256);
        }
    const int topDown = int(TProgress::TOrder::TopDown);
    QTest::newRow("RGB, strips of 4 rows")
        << Tiff(quint32(size.width()), quint32(size.height()), {8, 8, 8}, 2, rgb, {{278, {4, {4}}}}) << topDown;
    // Tag 274 is the orientation; 4 means that the first stored row is the bottom one, so decoding
    // in file order fills the picture upwards.
    QTest::newRow("RGB, bottom row first")
        << Tiff(quint32(size.width()), quint32(size.height()), {8, 8, 8}, 2, rgb, {{278, {4, {4}}}, {274, {3, {4}}}})
        << int(TProgress::TOrder::BottomUp);
    QTest::newRow("grey lines")
        << Tiff(quint32(size.width()), quint32(size.height()), {8}, 1, grey, {{278, {4, {8}}}}) << topDown;
    TLibTiff tiled;
    tiled.Samples = 3;
    tiled.Photometric = PHOTOMETRIC_RGB;
    tiled.Tiled = true;
    QTest::newRow("RGB, 16 x 16 tiles")
        << tiled.Write(size, [](int x, int y, int s) { return (x * 6 + y * 4 * s) % 256; }) << topDown;
}

} // namespace Checks

} // namespace

// Qt Test calls each slot as a test, first filling its table from the slot of the same name ending
// in _data. The column names and types declared there must match the QFETCH lines of the test.
class TTiff : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest, progress)

    // Raw Group 3 fax data of one pixel, one column and one row, in either
    // bit order: the width comes from the data.
    void smallestFax_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("expected");
        for (const QSize size : SmallestSizes())
            for (const bool msbFirst : {true, false}) {
                QList<QList<int>> lines;
                for (int y = 0; y < size.height(); ++y) {
                    // Run lengths alternate between white and black, so the index of the current
                    // run modulo 2 is its colour. A line starting with black keeps a white run of
                    // 0: the pixels 1, 0, 0 become {0, 1, 2}.
                    QList<int> runs{0}; // white first
                    for (int x = 0; x < size.width(); ++x) {
                        if (Level(x, y, 2) != (runs.size() - 1) % 2)
                            runs.append(0);
                        ++runs.back();
                    }
                    lines.append(runs);
                }
                QTest::newRow(SmallName(msbFirst ? "most significant bit first" : "least significant bit first", size))
                    << G3OneD(lines, msbFirst) << Expected(size, [](int x, int y) { return Level(x, y, 2) ? K : W; });
            }
    }

    void smallestFax()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, expected);
        VerifyDecodes(bytes, QStringLiteral("fax"), expected);
    }

    void variants_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QSize>("size");
        // The format the reader keeps the picture in, checked apart from its colours, since a
        // wrong choice can still render correctly.
        QTest::addColumn<QImage::Format>("held");
        QTest::addColumn<QString>("pixels"); // row after row

        // Bilevel, 10 pixels a row: K at 0 and 9.
        const QByteArray bilevel("\x80\x40\x80\x40", 4);
        // 0x80 0x40 is 10000000 01 followed by six padding bits, as each row starts on a new byte.
        // The fourth argument is the photometric value: with 0 a set bit is black, with 1 it is
        // white, so the next row expects the inverse.
        QTest::newRow("bilevel min-is-white") << Tiff(10, 2, {1}, 0, bilevel) << QStringLiteral("tif") << QSize(10, 2) << QImage::Format_Mono
                                              << QStringLiteral("KWWWWWWWWKKWWWWWWWWK");
        QTest::newRow("bilevel min-is-black") << Tiff(10, 2, {1}, 1, bilevel) << QStringLiteral("tiff") << QSize(10, 2) << QImage::Format_Mono
                                              << QStringLiteral("WKKKKKKKKWWKKKKKKKKW");
        // Min-is-white turns the stored 0xAA (170) into 255 - 170 = 85, the 'g' level.
        QTest::newRow("grey 8-bit min-is-white") << Tiff(3, 1, {8}, 0, QByteArray("\x00\xFF\xAA", 3)) << QStringLiteral("tif") << QSize(3, 1)
                                                 << QImage::Format_Grayscale8 << QStringLiteral("WKg");
        // 0x1B is 00 01 10 11, the four levels in order. The third, 170, has no letter and is
        // marked 'x'; greyLevels() checks it.
        QTest::newRow("grey 2-bit") << Tiff(4, 1, {2}, 1, QByteArray("\x1B", 1)) << QStringLiteral("tif") << QSize(4, 1)
                                    << QImage::Format_Grayscale8 << QStringLiteral("KgxW");
        // Colour maps: 16-bit entries, and old 8-bit ones.
        std::vector<quint32> map16(3 * 4, 0), map8(3 * 4, 0);
        // Two-bit indices need four entries per channel, stored as reds, greens and blues, so the
        // blue of index 1 is at 4 + 4 + 1.
        map16[0] = 0xFFFF; // index 0 red
        map16[4 + 4 + 1] = 0xFFFF; // index 1 blue
        map8[0] = 255;
        map8[4 + 4 + 1] = 255;
        // 0x18 is 00 01 10 00: indices 0, 1 and 2, then padding. Index 2 was left at zero in the
        // map and is black.
        QTest::newRow("palette") << Tiff(3, 1, {2}, 3, QByteArray("\x18", 1), {{320, {3, map16}}}) << QStringLiteral("tif") << QSize(3, 1)
                                 << QImage::Format_Indexed8 << QStringLiteral("RBK");
        // The entries are still stored as 16-bit values but go up to 255 only. The same colours
        // are expected as from the full-range map, so the reader has to tell the two apart by the
        // values.
        QTest::newRow("palette, 8-bit map") << Tiff(3, 1, {2}, 3, QByteArray("\x18", 1), {{320, {3, map8}}}) << QStringLiteral("tif")
                                            << QSize(3, 1) << QImage::Format_Indexed8 << QStringLiteral("RBK");
        QTest::newRow("RGB") << Tiff(2, 1, {8, 8, 8}, 2, QByteArray("\xFF\x00\x00\x00\x00\xFF", 6)) << QStringLiteral("tif") << QSize(2, 1)
                             << QImage::Format_RGB32 << QStringLiteral("RB");
        QTest::newRow("RGB 16-bit") << Tiff(1, 1, {16, 16, 16}, 2, QByteArray("\xFF\xFF\x00\x00\x00\x00", 6)) << QStringLiteral("tif")
                                    << QSize(1, 1) << QImage::Format_RGB32 << QStringLiteral("R");
        // The second pixel is blue with alpha 0. Held premultiplied it loses its colour; the next
        // row, whose extra sample is of unspecified kind, is expected to be held with straight
        // alpha instead.
        QTest::newRow("unassociated alpha") << Tiff(2, 1, {8, 8, 8, 8}, 2, QByteArray("\xFF\x00\x00\xFF\x00\x00\xFF\x00", 8),
                                                    {{338, {3, {2}}}})
                                            << QStringLiteral("tif") << QSize(2, 1) << QImage::Format_ARGB32_Premultiplied << QStringLiteral("R.");
        QTest::newRow("unspecified fourth sample: straight alpha")
            << Tiff(2, 1, {8, 8, 8, 8}, 2, QByteArray("\xFF\x00\x00\xFF\x00\x00\xFF\x00", 8), {{338, {3, {0}}}}) << QStringLiteral("tif")
            << QSize(2, 1) << QImage::Format_ARGB32 << QStringLiteral("R.");
        // Orientation 3: turned half a turn.
        QTest::newRow("orientation 3") << Tiff(3, 1, {8}, 1, QByteArray("\x00\x00\xFF", 3), {{274, {3, {3}}}}) << QStringLiteral("tif")
                                       << QSize(3, 1) << QImage::Format_RGB32 << QStringLiteral("WKK");
        QImage rgb(4, 2, QImage::Format_RGB32);
        rgb.fill(Red);
        rgb.setPixel(3, 1, Blue);
        QTest::newRow("LZW, written by Qt") << QtTiff(rgb) << QStringLiteral("tiff") << QSize(4, 2) << QImage::Format_RGB32 << QStringLiteral("RRRRRRRB");

        // Raw Group 3 fax data: the width is the first line's.
        QTest::newRow("raw G3") << G3OneD({{3, 5}, {8}, {2, 2, 4}}, true) << QStringLiteral("fax") << QSize(8, 3) << QImage::Format_Mono
                                << QStringLiteral("WWWKKKKKWWWWWWWWWWKKWWWW");
        // The same lines as above with the bits of each byte reversed. Nothing but the data tells
        // the reader which order is used.
        QTest::newRow("raw G3, least significant bit first")
            << G3OneD({{3, 5}, {8}, {2, 2, 4}}, false) << QStringLiteral("fax") << QSize(8, 3) << QImage::Format_Mono
            << QStringLiteral("WWWKKKKKWWWWWWWWWWKKWWWW");
        // The last argument leaves out the closing RTC, so the picture has to end where the data
        // does. The extension is tif here: raw fax data is recognised under that name as well.
        QTest::newRow("raw G3, no RTC") << G3OneD({{3, 5}, {8}}, true, false) << QStringLiteral("tif") << QSize(8, 2) << QImage::Format_Mono
                                        << QStringLiteral("WWWKKKKKWWWWWWWW");
        // Two-dimensional: a one-dimensional line, then two lines coded as
        // "same as above" (V0 at each change and at the end).
        TBitWriter twoD;
        // In two-dimensional coding a tag bit follows each end-of-line code: 1 announces a line
        // coded by itself, 0 one coded against the line above.
        twoD.Put("000000000001" "1");
        twoD.Put(WhiteCode(3));
        twoD.Put(BlackCode(5));
        // The tag bit 0, then V0 ("1") twice: the first repeats the change at pixel 3, the second
        // the end of the line at pixel 8.
        twoD.Put("000000000001" "0" "11");
        twoD.Put("000000000001" "0" "11");
        // Two end-of-line codes with no line between them close the data.
        twoD.Put("000000000001" "1" "000000000001" "1");
        QTest::newRow("raw G3, two-dimensional") << twoD.Bytes(true) << QStringLiteral("fax") << QSize(8, 3) << QImage::Format_Mono
                                                 << QStringLiteral("WWWKKKKKWWWKKKKKWWWKKKKK");
        // A damaged line keeps what it decoded; the line after is fine.
        TBitWriter damaged;
        damaged.Put("000000000001");
        // Eight equal lines of 3 + 5 pixels establish the width of 8 before the damaged one
        // arrives.
        for (int line = 0; line < 8; ++line) {
            damaged.Put(WhiteCode(3));
            damaged.Put(BlackCode(5));
            damaged.Put("000000000001");
        }
        // The runs add up to 2 + 2 + 9 = 13 pixels in a line of 8. The expected row keeps WWKK and
        // is white from there on, and the next end-of-line code lets decoding pick up again.
        damaged.Put(WhiteCode(2));
        damaged.Put(BlackCode(2));
        damaged.Put(WhiteCode(9)); // past the end of the line
        damaged.Put("000000000001");
        damaged.Put(WhiteCode(8));
        damaged.Put("000000000001");
        QTest::newRow("raw G3, damaged line") << damaged.Bytes(true) << QStringLiteral("fax") << QSize(8, 10) << QImage::Format_Mono
                                              << QString(QStringLiteral("WWWKKKKK").repeated(8) + "WWKKWWWW" + "WWWWWWWW");
    }

    void variants()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        QFETCH(QSize, size);
        QFETCH(QImage::Format, held);
        QFETCH(QString, pixels);
        const QImage image = Rendered(bytes, extension);
        // A failed QCOMPARE leaves the function, so the loop below reads pixels only from a
        // picture of the expected size.
        QCOMPARE(image.size(), size);
        QCOMPARE(Held(bytes, extension).format(), held);
        const QList<QRgb> expected = Pixels(pixels);
        for (int i = 0; i < expected.size(); ++i) {
            if (pixels[i] == u'x')
                continue; // a grey level checked elsewhere
            // Premultiplying turns a pixel of alpha 0 into plain 0, the value of '.', whatever
            // colour it was stored with; opaque pixels are not changed.
            QCOMPARE(qPremultiply(image.pixel(i % size.width(), i / size.width())), expected[i]);
        }
    }

    void greyLevels()
    {
        // The file of the "grey 2-bit" row: levels 0 to 3 are spread over 0 to 255 in steps of 85.
        const QImage image = Rendered(Tiff(4, 1, {2}, 1, QByteArray("\x1B", 1)), Checks::Format.Extension);
        QCOMPARE(image.pixel(1, 0), qRgb(85, 85, 85));
        QCOMPARE(image.pixel(2, 0), qRgb(170, 170, 170));
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = Tiff(2, 1, {8, 8, 8}, 2, QByteArray("\xFF\x00\x00\x00\x00\xFF", 6));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("just some text, no picture");
        // Eight bytes are just the TIFF header, whose directory offset now points past the end of
        // the data.
        QTest::newRow("header only") << good.left(8);
        // A little-endian header with the directory at offset 65535. The length is passed
        // explicitly because the literal contains a zero byte.
        QTest::newRow("IFD outside the file") << QByteArray("II*\0\xFF\xFF\x00\x00", 8);
        QTest::newRow("strip cut off") << good.left(good.size() - 2);
        // Tag 279 is the strip's byte count: it promises the 6 bytes that two RGB pixels need,
        // while the file holds none of them.
        QTest::newRow("strip outside the file") << Tiff(2, 1, {8, 8, 8}, 2, QByteArray(), {{279, {4, {6}}}});
        QTest::newRow("unknown compression") << Tiff(2, 1, {8}, 1, QByteArray(2, '\0'), {{259, {3, {12345}}}});
        QTest::newRow("bits per sample 3 in RGB") << Tiff(2, 1, {3, 3, 3}, 2, QByteArray(4, '\0'));
        QTest::newRow("width 0") << Tiff(0, 1, {8}, 1, QByteArray(2, '\0'));
        // An end-of-line code starts with eleven zero bits, and there is not a single zero here.
        QTest::newRow("raw G3 without EOL") << QByteArray("\xFF\xFF\xFF\xFF", 4);
        // The lines are 8, 4, 3 and 13 pixels long, so no two of them agree on a width.
        QTest::newRow("raw G3, lines all different") << G3OneD({{3, 5}, {4}, {1, 1, 1}, {9, 2, 2}}, true);
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
        // The same bytes under the fax extension must fail with the same message rather than pass
        // as raw fax data.
        QCOMPARE(LoadError(bytes, QStringLiteral("fax")), Checks::Format.Invalid());
    }

    // A raw fax cut inside its last line loses that line only.
    void rawFaxCutOff()
    {
        // Written without the RTC, since otherwise the cut would only shorten that closing marker.
        // The two bytes removed reach into the third line, so two of the three lines remain.
        const QByteArray full = G3OneD({{3, 5}, {8}, {2, 2, 4}}, true, false);
        const QImage image = Rendered(full.left(full.size() - 2), QStringLiteral("fax"));
        QCOMPARE(image.size(), QSize(8, 2));
    }
};

QTEST_MAIN(TTiff)
#include "tst_tiff.moc"
