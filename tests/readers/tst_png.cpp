// The PNG reader: colour types and depths (16-bit kept at 8-bit precision or
// better), cut-off and damaged files, hostile sizes.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QBuffer>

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

quint32 Crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG with the given header and one IDAT chunk of the given data.
QByteArray Chunks(quint32 w, quint32 h, int depth, int colourType, const QByteArray& idat, bool interlaced = false)
{
    auto chunk = [](const char* type, const QByteArray& body) {
        QByteArray c;
        Be32(c, quint32(body.size()));
        const QByteArray typed = QByteArray(type) + body;
        c += typed;
        Be32(c, Crc32(typed));
        return c;
    };
    QByteArray ihdr;
    Be32(ihdr, w);
    Be32(ihdr, h);
    ihdr.append(char(depth)).append(char(colourType)).append('\0').append('\0').append(char(interlaced ? 1 : 0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
}

QImage Sample(QImage::Format format)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgba(60 * x, 100 * y, 255 - 60 * x, x == 3 ? 0x80 : 255));
    return image.convertToFormat(format);
}

} // namespace

class TPng : public QObject {
    Q_OBJECT

private slots:
    // 1 x 1, 1 x 9 and 9 x 1 pictures of every colour type (8 and 16 bits,
    // as Qt writes them), grey of 1, 2 and 4 bits, and Adam7 interlacing,
    // whose passes are mostly empty at these sizes.
    void smallest_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("expected");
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
                    using TPass = std::array<int, 4>; // first column, first row, column step, row step
                    const QList<TPass> passes = interlaced ? QList<TPass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                         {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                         {0, 1, 1, 2}}
                                                           : QList<TPass>{{0, 0, 1, 1}};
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
                        << Chunks(size.width(), size.height(), depth, 0, qCompress(raw).mid(4), interlaced)
                        << Expected(size, [&](int x, int y) {
                               const int v = Level(x, y, 1 << depth) * 255 / top;
                               return qRgb(v, v, v);
                           });
                }
        }
    }

    void smallest()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, expected);
        VerifyDecodes(bytes, QStringLiteral("png"), expected, 1);
    }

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
            graphic = LoadBytes(Png(written), QStringLiteral("png"));
        } catch (const EError& e) {
            QFAIL(qPrintable(e.Message()));
        }
        QCOMPARE(static_cast<const TRasterGraphic&>(*graphic).Image().format(), held);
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
        const QImage held = static_cast<const TRasterGraphic&>(*LoadBytes(Png(image), QStringLiteral("png"))).Image();
        for (int x = 0; x < 256; ++x)
            QCOMPARE(qRed(held.pixel(x, 0)), x);
    }

    void truncated()
    {
        const QByteArray full = Png(Sample(QImage::Format_ARGB32));
        for (qsizetype n = 0; n < full.size(); ++n)
            QCOMPARE(LoadError(full.left(n), QStringLiteral("png")), InvalidFormatMessage(QStringLiteral("PNG")));
        QCOMPARE(LoadError(full, QStringLiteral("png")), QStringLiteral("<no error>"));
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
        QTest::newRow("bit depth 3") << Chunks(2, 2, 3, 0, QByteArray(10, '\0'));
        QTest::newRow("16-bit palette") << Chunks(2, 2, 16, 3, QByteArray(10, '\0'));
        QTest::newRow("width 0") << Chunks(0, 2, 8, 0, QByteArray(10, '\0'));
        QTest::newRow("IDAT not zlib") << Chunks(2, 2, 8, 0, QByteArray(10, 'x'));
        QByteArray hugeChunk = good;
        hugeChunk.replace(good.indexOf("IDAT") - 4, 4, QByteArray("\xFF\xFF\xFF\xF0", 4));
        QTest::newRow("chunk longer than the file") << hugeChunk;
        QTest::newRow("IHDR not first") << QByteArray("\x89PNG\r\n\x1a\n", 8) + good.mid(good.indexOf("IDAT") - 4);
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(LoadError(bytes, QStringLiteral("png")), InvalidFormatMessage(QStringLiteral("PNG")));
    }

    void hostileDimensions_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const auto tooLarge = [](int w, int h) {
            return QStringLiteral("Cannot load image. The picture is too large (%1 x %2 pixels, more than 1 GiB of memory)")
                .arg(w)
                .arg(h);
        };
        QTest::newRow("100000 x 100000") << Chunks(100000, 100000, 8, 6, QByteArray(100, '\0')) << tooLarge(100000, 100000);
        QTest::newRow("RGBA just over 1 GiB") << Chunks(16385, 16384, 8, 6, QByteArray(100, '\0')) << tooLarge(16385, 16384);
        // 16-bit RGBA is held at 8 bytes a pixel.
        QTest::newRow("16-bit RGBA 12000 x 12000") << Chunks(12000, 12000, 16, 6, QByteArray(100, '\0'))
                                                   << tooLarge(12000, 12000);
        // Within the limit, but deflate could not fill it from so little data.
        QTest::newRow("grey 30000 x 30000") << Chunks(30000, 30000, 8, 0, QByteArray(100, '\0'))
                                            << InvalidFormatMessage(QStringLiteral("PNG"));
    }

    void hostileDimensions()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QCOMPARE(LoadError(bytes, QStringLiteral("png")), message);
    }
};

QTEST_MAIN(TPng)
#include "tst_png.moc"
