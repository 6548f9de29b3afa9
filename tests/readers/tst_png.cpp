// The PNG reader: colour types and depths (16-bit kept at 8-bit precision or
// better) held as Qt's own reader holds them, cut-off and damaged files,
// hostile sizes, progress while loading.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QBuffer>
#include <QImageReader>

using namespace ReaderTest;
using namespace Fixture;

namespace {

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage Sample(QImage::Format format)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgba(60 * x, 100 * y, 255 - 60 * x, x == 3 ? 0x80 : 255));
    return image.convertToFormat(format);
}

// Adam7's passes: first column, first row, column step, row step.
using TPass = std::array<int, 4>;
const QList<TPass> Adam7 = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// A PNG of a colour type and depth whose samples follow a fixed pseudo-random
// sequence. A palette is one entry shorter than the indexes reach (from 2
// bits on), so an index past it occurs; tRNS makes the colour of the second
// pixel transparent, or gives the first two palette entries alpha.
QByteArray Varied(int colourType, int depth, bool trns, bool interlaced, QSize size = QSize(7, 5))
{
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const quint32 levels = quint32(1) << depth;
    std::vector<quint32> samples(std::size_t(size.width() * size.height() * channels));
    quint32 seed = quint32(1000 * colourType + depth);
    for (quint32& v : samples) {
        seed = seed * 1103515245u + 12345u;
        v = (seed >> 8) % levels;
    }
    QByteArray raw;
    for (const auto& [x0, y0, dx, dy] : interlaced ? Adam7 : QList<TPass>{{0, 0, 1, 1}})
        for (int y = y0; y < size.height(); y += dy) {
            QByteArray line;
            int bit = 0;
            for (int x = x0; x < size.width(); x += dx)
                for (int c = 0; c < channels; ++c, bit += depth) {
                    const quint32 v = samples[std::size_t((y * size.width() + x) * channels + c)];
                    if (depth == 16) {
                        Be16(line, int(v));
                    } else {
                        if (bit % 8 == 0)
                            line.append('\0');
                        line.back() = char(line.back() | (v << (8 - depth - bit % 8)));
                    }
                }
            if (!line.isEmpty())
                raw += '\0' + line;
        }
    QByteArray chunks;
    if (colourType == 3) {
        QByteArray plte;
        for (quint32 i = 0; i < (depth == 1 ? 2 : levels - 1); ++i)
            plte += B({int(i * 37 % 256), int(255 - i % 256), int(i * 11 % 256)});
        chunks += PngChunk("PLTE", plte);
    }
    if (trns) {
        QByteArray t;
        if (colourType == 3)
            t = B({0, 128});
        for (int c = 0; colourType != 3 && c < channels; ++c)
            Be16(t, int(samples[std::size_t(channels + c)]));
        chunks += PngChunk("tRNS", t);
    }
    return PngFile(quint32(size.width()), quint32(size.height()), depth, colourType, qCompress(raw).mid(4),
                   interlaced, chunks);
}

// The PNG reader to the checks every reader passes (CUBRIX_READER_CHECKS):
// 16-bit samples come within 1 of the 8-bit colours they were made from.
namespace Checks {

const TFormat Format{QStringLiteral("png"), QStringLiteral("PNG"), 1};

void Truncations()
{
    QTest::newRow("RGBA") << Png(Sample(QImage::Format_ARGB32)) << -1;
}

void Oversize()
{
    QTest::newRow("100000 x 100000") << PngFile(100000, 100000, 8, 6, QByteArray(100, '\0'))
                                     << TooLargeMessage(100000, 100000);
    QTest::newRow("RGBA just over 1 GiB") << PngFile(16385, 16384, 8, 6, QByteArray(100, '\0'))
                                          << TooLargeMessage(16385, 16384);
    // 16-bit RGBA is held at 8 bytes a pixel.
    QTest::newRow("16-bit RGBA 12000 x 12000") << PngFile(12000, 12000, 16, 6, QByteArray(100, '\0'))
                                               << TooLargeMessage(12000, 12000);
    // Within the limit, but deflate could not fill it from so little data.
    QTest::newRow("grey 30000 x 30000") << PngFile(30000, 30000, 8, 0, QByteArray(100, '\0')) << Format.Invalid();
}

TFixture Extensions()
{
    const QImage picture = Sample(QImage::Format_RGB32);
    return {Png(picture), picture.convertToFormat(QImage::Format_RGBA8888)};
}

// 1 x 1, 1 x 9 and 9 x 1 pictures of every colour type (8 and 16 bits,
// as Qt writes them), grey of 1, 2 and 4 bits, and Adam7 interlacing,
// whose passes are mostly empty at these sizes.
void Smallest()
{
    for (const QSize size : SmallestSizes()) {
        const QImage argb = Expected(size, [](int x, int y) {
            return qRgba(Level(x, y, 256), Level(x, y + 1, 256), Level(x, y + 2, 256), Level(x, y + 3, 256));
        });
        QImage indexed(size, QImage::Format_Indexed8);
        indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                indexed.setPixel(x, y, uint(Level(x, y, 3)));
        QImage mono = indexed.convertToFormat(QImage::Format_Mono, {qRgb(0, 0, 0), qRgb(255, 255, 255)});
        const struct {
            const char* Name;
            QImage Image;
        } written[] = {{"RGB", argb.convertToFormat(QImage::Format_RGB32)},
                       {"RGBA", argb.convertToFormat(QImage::Format_ARGB32)},
                       {"grey", argb.convertToFormat(QImage::Format_Grayscale8)},
                       {"palette", indexed},
                       {"1-bit", mono},
                       {"grey 16", argb.convertToFormat(QImage::Format_Grayscale16)},
                       {"RGB 16", argb.convertToFormat(QImage::Format_RGBX64)},
                       {"RGBA 16", argb.convertToFormat(QImage::Format_RGBA64)}};
        for (const auto& w : written)
            QTest::newRow(SmallName(QString::fromLatin1(w.Name), size))
                << Png(w.Image) << w.Image.convertToFormat(QImage::Format_RGBA8888);
        // Grey of few bits, plain and interlaced: each pass's lines
        // (filter byte 0, samples packed from the high bit).
        for (const int depth : {1, 2, 4, 8})
            for (const bool interlaced : {false, true}) {
                const QList<TPass> passes = interlaced ? Adam7 : QList<TPass>{{0, 0, 1, 1}};
                QByteArray raw;
                for (const auto& [x0, y0, dx, dy] : passes)
                    for (int y = y0; y < size.height(); y += dy) {
                        QByteArray line;
                        for (int n = 0, x = x0; x < size.width(); x += dx, ++n) {
                            if (n * depth % 8 == 0)
                                line.append('\0');
                            line.back() = char(line.back() | Level(x, y, 1 << depth) << (8 - depth - n * depth % 8));
                        }
                        if (!line.isEmpty())
                            raw += '\0' + line;
                    }
                const int top = (1 << depth) - 1;
                QTest::newRow(SmallName(QStringLiteral("grey %1 bits%2").arg(depth).arg(interlaced ? ", interlaced" : ""), size))
                    << PngFile(size.width(), size.height(), depth, 0, qCompress(raw).mid(4), interlaced)
                    << Expected(size, [&](int x, int y) {
                           const int v = Level(x, y, 1 << depth) * 255 / top;
                           return qRgb(v, v, v);
                       });
            }
    }
}

// A picture of many rows shows as it is decoded, top row first; an
// interlaced one as its last pass completes each row.
void Progress()
{
    const int topDown = int(TProgress::TOrder::TopDown);
    QImage picture(40, 64, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 4, (x + y) % 256));
    QTest::newRow("colour") << Png(picture) << topDown;
    QTest::newRow("palette, interlaced") << Varied(3, 8, true, true, QSize(40, 64)) << topDown;
}

} // namespace Checks

} // namespace

class TPng : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest, progress)

    void variants_data()
    {
        QTest::addColumn<QImage>("written");
        QTest::addColumn<QImage::Format>("held");
        QTest::newRow("RGB") << Sample(QImage::Format_RGB32) << QImage::Format_RGB32;
        QTest::newRow("RGBA") << Sample(QImage::Format_ARGB32) << QImage::Format_ARGB32;
        QTest::newRow("grey") << Sample(QImage::Format_Grayscale8) << QImage::Format_Grayscale8;
        QTest::newRow("palette") << Sample(QImage::Format_Indexed8) << QImage::Format_Indexed8;
        QTest::newRow("1-bit") << Sample(QImage::Format_Mono) << QImage::Format_Mono;
        // 16 bits: opaque colour and grey converted in place; with alpha kept.
        QTest::newRow("16-bit RGB") << Sample(QImage::Format_RGBX64) << QImage::Format_RGB32;
        QTest::newRow("16-bit grey") << Sample(QImage::Format_Grayscale16) << QImage::Format_Grayscale8;
        QTest::newRow("16-bit RGBA") << Sample(QImage::Format_RGBA64) << QImage::Format_RGBA64;
    }

    void variants()
    {
        QFETCH(QImage, written);
        QFETCH(QImage::Format, held);
        std::unique_ptr<TGraphic> graphic;
        try {
            graphic = LoadBytes(Png(written), Checks::Format.Extension);
        } catch (const EError& e) {
            QFAIL(qPrintable(e.Message()));
        }
        QCOMPARE(Held(*graphic).format(), held);
        const TDifference d =
            Compare(Render(*graphic), written.convertToFormat(QImage::Format_RGBA8888), 1);
        QVERIFY2(d.Pixels == 0, qPrintable(d.Where));
    }

    // 16-bit samples come out at full 8-bit precision.
    void sixteenBitPrecision()
    {
        QImage image(256, 1, QImage::Format_RGBX64);
        for (int x = 0; x < 256; ++x)
            image.setPixelColor(x, 0, QColor::fromRgba64(QRgba64::fromRgba64(quint16(std::min(x * 257 + 100, 65535)), 0, 65535, 65535)));
        const QImage held = Held(Png(image), Checks::Format.Extension);
        for (int x = 0; x < 256; ++x)
            QCOMPARE(qRed(held.pixel(x, 0)), x);
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = Png(Sample(QImage::Format_ARGB32));
        QTest::newRow("text") << QByteArray("just some text, not a picture\n");
        QByteArray signature = good;
        signature[1] = 'Q';
        QTest::newRow("signature") << signature;
        QByteArray crc = good;
        crc[good.indexOf("IDAT") + 6] ^= 0x40; // compressed data, CRC no longer matches
        QTest::newRow("IDAT damaged") << crc;
        QTest::newRow("bit depth 3") << PngFile(2, 2, 3, 0, QByteArray(10, '\0'));
        QTest::newRow("16-bit palette") << PngFile(2, 2, 16, 3, QByteArray(10, '\0'));
        QTest::newRow("width 0") << PngFile(0, 2, 8, 0, QByteArray(10, '\0'));
        QTest::newRow("IDAT not zlib") << PngFile(2, 2, 8, 0, QByteArray(10, 'x'));
        QByteArray hugeChunk = good;
        hugeChunk.replace(good.indexOf("IDAT") - 4, 4, QByteArray("\xFF\xFF\xFF\xF0", 4));
        QTest::newRow("chunk longer than the file") << hugeChunk;
        QTest::newRow("IHDR not first") << QByteArray("\x89PNG\r\n\x1a\n", 8) + good.mid(good.indexOf("IDAT") - 4);
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
    }

    // Every colour type and depth, with and without tRNS, plain and
    // interlaced, is held as Qt's own PNG reader holds it (16-bit pictures
    // without alpha then at 8 bits): the same pixel format, colour table and
    // pixels. (16-bit colour with tRNS: below.)
    void sameAsQt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const std::map<int, QList<int>> depths{{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}},
                                               {4, {8, 16}}, {6, {8, 16}}};
        for (const auto& [type, list] : depths)
            for (const int depth : list)
                for (const bool trns : {false, true})
                    for (const bool interlaced : {false, true})
                        if (!trns || type == 0 || (type == 2 && depth == 8) || type == 3)
                            QTest::addRow("type %d, %d bits%s%s", type, depth, trns ? ", tRNS" : "",
                                          interlaced ? ", interlaced" : "")
                                << Varied(type, depth, trns, interlaced);
    }

    void sameAsQt()
    {
        QFETCH(QByteArray, bytes);
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "png");
        QImage qt = reader.read();
        QVERIFY2(!qt.isNull(), qPrintable(reader.errorString()));
        if (qt.format() == QImage::Format_RGBX64)
            qt.convertTo(QImage::Format_RGB32);
        else if (qt.format() == QImage::Format_Grayscale16)
            qt.convertTo(QImage::Format_Grayscale8);
        const QImage ours = Held(bytes, Checks::Format.Extension);
        QCOMPARE(ours.format(), qt.format());
        QCOMPARE(ours.colorTable(), qt.colorTable());
        QVERIFY(ours == qt);
    }

    // 16-bit colour with a transparent colour (tRNS): the pixels of that
    // colour are transparent, the others keep their colour. (Qt's reader
    // leaves these pixels six bytes wide in pixels of eight, a garbled
    // picture.)
    void sixteenBitColourKey()
    {
        for (const bool interlaced : {false, true}) {
            const QImage keyed = Held(Varied(2, 16, true, interlaced), Checks::Format.Extension);
            const QImage plain = Held(Varied(2, 16, false, interlaced), Checks::Format.Extension);
            QCOMPARE(keyed.format(), QImage::Format_RGBA64);
            const QRgba64 key = keyed.pixelColor(1, 0).rgba64();
            QCOMPARE(key.alpha(), quint16(0));
            const QImage colours = keyed.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < keyed.height(); ++y)
                for (int x = 0; x < keyed.width(); ++x) {
                    const QRgba64 c = keyed.pixelColor(x, y).rgba64();
                    const bool isKey = c.red() == key.red() && c.green() == key.green() && c.blue() == key.blue();
                    QCOMPARE(c.alpha(), quint16(isKey ? 0 : 65535));
                    if (!isKey)
                        QCOMPARE(colours.pixel(x, y), plain.pixel(x, y));
                }
        }
    }
};

QTEST_MAIN(TPng)
#include "tst_png.moc"
