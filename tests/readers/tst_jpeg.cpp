// The JPEG reader: baseline, progressive, greyscale and CMYK files, EXIF
// orientation left alone, cut-off and damaged data, hostile sizes, and which
// files' own data goes with their pixels.
#include "ColourFixtures.h"
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include "pictures/ColourProfile.h"

#include <QBuffer>
#include <QImageWriter>
#include <array>
#include <cstdio>
#include <functional>
#include <vector>

using namespace ReaderTest;
using Fixture::Jpeg;
using Fixture::TJpegSpec;

namespace {

// Left half red, right half blue.
QImage TwoColours(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image.convertToFormat(format);
}

QByteArray Write(const QImage& image, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(100);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A 4-component JPEG of one colour: Adobe-style (inverted samples and an
// Adobe marker) or plain CMYK.
QByteArray Cmyk(int c, int m, int y, int k, bool adobe)
{
    TJpegSpec spec;
    spec.Input = spec.Stored = JCS_CMYK;
    spec.Components = 4;
    spec.Adobe = adobe;
    spec.Pixel = [=](int, int) {
        const std::array<int, 4> v{c, m, y, k};
        return adobe ? std::array<int, 4>{255 - c, 255 - m, 255 - y, 255 - k} : v;
    };
    return Jpeg(spec);
}

// An EXIF segment saying "rotate 90 degrees", right after SOI.
QByteArray WithOrientation6(const QByteArray& jpeg)
{
    const QByteArray tiff("II*\0\x08\0\0\0" // header, IFD at 8
                          "\x01\0"          // one entry
                          "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0" // Orientation = 6
                          "\0\0\0\0",
                          26);
    QByteArray app1("\xFF\xE1", 2);
    const int length = 2 + 6 + int(tiff.size());
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    app1.append("Exif\0\0", 6);
    app1 += tiff;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// The same file with other dimensions in its frame header.
QByteArray WithSize(QByteArray jpeg, int w, int h)
{
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const quint8 m = quint8(jpeg[i + 1]);
        if (quint8(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
            jpeg[i + 5] = char(h >> 8);
            jpeg[i + 6] = char(h & 0xFF);
            jpeg[i + 7] = char(w >> 8);
            jpeg[i + 8] = char(w & 0xFF);
            return jpeg;
        }
    }
    return {};
}

// The same file marked extended sequential (SOF1), which codes baseline
// data alike.
QByteArray AsExtended(QByteArray jpeg)
{
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i)
        if (quint8(jpeg[i]) == 0xFF && quint8(jpeg[i + 1]) == 0xC0) {
            jpeg[i + 1] = char(0xC1);
            return jpeg;
        }
    return {};
}

bool Near(QRgb a, QRgb b, int tolerance = 6)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

const TRasterGraphic& Raster(const std::unique_ptr<TGraphic>& g)
{
    return static_cast<const TRasterGraphic&>(*g);
}

// The JPEG reader to the checks every reader passes (CUBRIX_READER_CHECKS):
// its pictures within 4 of the colours written, at quality 100.
namespace Checks {

const TFormat Format{QStringLiteral("jpg"), QStringLiteral("JPEG"), 4};

// Cut off anywhere, a file is refused (libjpeg would pad it with grey).
void Truncations()
{
    QTest::newRow("baseline") << Write(TwoColours(64, 48)) << -1;
    QTest::newRow("progressive") << Write(TwoColours(64, 48), true) << -1;
}

void Oversize()
{
    const QByteArray baseline = Write(TwoColours(16, 16));
    const QByteArray progressive = Write(TwoColours(16, 16), true);
    QTest::newRow("just over 1 GiB") << WithSize(baseline, 16385, 16384) << TooLargeMessage(16385, 16384);
    QTest::newRow("65500 x 65500") << WithSize(baseline, 65500, 65500) << TooLargeMessage(65500, 65500);
    // Within the limit, but far more blocks than the data can code.
    QTest::newRow("baseline 16000 x 16000") << WithSize(baseline, 16000, 16000) << Format.Invalid();
    QTest::newRow("progressive 16000 x 16000") << WithSize(progressive, 16000, 16000) << Format.Invalid();
    QTest::newRow("zero width") << WithSize(baseline, 0, 16) << Format.Invalid();
}

TFixture Extensions()
{
    TJpegSpec spec;
    spec.Pixel = [](int, int) { return std::array<int, 4>{230, 120, 40, 0}; };
    return {Jpeg(spec), Expected(QSize(8, 8), [](int, int) { return qRgb(230, 120, 40); })};
}

// 1 x 1, 1 x 9 and 9 x 1 pictures, greyscale and colour, with chroma at
// full and half resolution, Huffman tables default and optimised (the
// shortest codes), progressive and arithmetic coding, and CMYK.
void Smallest()
{
    const auto grey = [](int x, int y) { return std::array<int, 4>{Level(x, y, 256), 0, 0, 0}; };
    const auto orange = [](int, int) { return std::array<int, 4>{230, 120, 40, 0}; };
    for (const QSize size : SmallestSizes()) {
        const auto add = [&](const char* what, TJpegSpec spec, auto colour) {
            spec.Size = size;
            QTest::newRow(SmallName(QString::fromLatin1(what), size)) << Jpeg(spec) << Expected(size, colour);
        };
        const auto greyColour = [](int x, int y) { return qRgb(Level(x, y, 256), Level(x, y, 256), Level(x, y, 256)); };
        const auto orangeColour = [](int, int) { return qRgb(230, 120, 40); };
        TJpegSpec spec;
        spec.Input = spec.Stored = JCS_GRAYSCALE;
        spec.Components = 1;
        spec.Pixel = grey;
        add("grey", spec, greyColour);
        spec.Optimized = true;
        add("grey, optimised tables", spec, greyColour);
        spec.Optimized = false;
        spec.Progressive = true;
        add("grey, progressive", spec, greyColour);
        spec.Progressive = false;
        spec.Arithmetic = true;
        add("grey, arithmetic coding", spec, greyColour);
        spec = TJpegSpec();
        spec.Pixel = orange;
        add("colour", spec, orangeColour);
        spec.Sampling = 2;
        add("colour, half-resolution chroma", spec, orangeColour);
        spec.Optimized = true;
        add("colour, half-resolution chroma, optimised tables", spec, orangeColour);
        spec.Optimized = false;
        spec.Progressive = true;
        add("colour, half-resolution chroma, progressive", spec, orangeColour);
        spec = TJpegSpec();
        spec.Input = spec.Stored = JCS_CMYK;
        spec.Components = 4;
        spec.Adobe = true;
        spec.Pixel = [](int, int) { return std::array<int, 4>{250, 130, 60, 240}; }; // inverted, as Adobe stores them
        add("CMYK", spec, [](int, int) { return qRgb(235, 122, 56); });
    }
}

// A picture of many rows shows as it is decoded, top row first; CMYK
// rows are shown already turned into RGB.
void Progress()
{
    const int topDown = int(TProgress::TOrder::TopDown);
    TJpegSpec spec;
    spec.Size = QSize(40, 200);
    spec.Pixel = [](int x, int y) { return std::array<int, 4>{x * 6, y, (x + y) % 256, 0}; };
    QTest::newRow("colour") << Jpeg(spec) << topDown;
    spec.Input = spec.Stored = JCS_CMYK;
    spec.Components = 4;
    spec.Adobe = true;
    spec.Pixel = [](int x, int y) { return std::array<int, 4>{255 - x * 6, 255 - y, 200, 230}; };
    QTest::newRow("CMYK, Adobe's inverted form") << Jpeg(spec) << topDown;
}

} // namespace Checks

} // namespace

class TJpeg : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest, progress)

    void variants_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("held");
        QTest::addColumn<QRgb>("left");
        QTest::addColumn<QRgb>("right");
        const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
        QTest::newRow("baseline") << Write(TwoColours(32, 16)) << QSize(32, 16) << QImage::Format_RGB32 << red << blue;
        QTest::newRow("progressive") << Write(TwoColours(32, 16), true) << QSize(32, 16) << QImage::Format_RGB32 << red
                                     << blue;
        QTest::newRow("odd size") << Write(TwoColours(33, 17)) << QSize(33, 17) << QImage::Format_RGB32 << red << blue;
        const QImage grey = TwoColours(32, 16, QImage::Format_Grayscale8);
        QTest::newRow("greyscale") << Write(grey) << QSize(32, 16) << QImage::Format_Grayscale8
                                   << grey.pixel(0, 0) << grey.pixel(31, 0);
        QTest::newRow("Adobe CMYK") << Cmyk(0, 255, 255, 0, true) << QSize(8, 8) << QImage::Format_RGB32 << red << red;
        QTest::newRow("plain CMYK") << Cmyk(255, 255, 0, 0, false) << QSize(8, 8) << QImage::Format_RGB32 << blue << blue;
        QTest::newRow("CMYK with black") << Cmyk(0, 0, 0, 128, true) << QSize(8, 8) << QImage::Format_RGB32
                                         << qRgb(127, 127, 127) << qRgb(127, 127, 127);
        // EXIF orientation is not applied: the pixels as stored.
        QTest::newRow("EXIF orientation 6") << WithOrientation6(Write(TwoColours(32, 16))) << QSize(32, 16)
                                            << QImage::Format_RGB32 << red << blue;
    }

    void variants()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(QImage::Format, held);
        QFETCH(QRgb, left);
        QFETCH(QRgb, right);
        std::unique_ptr<TGraphic> graphic;
        try {
            graphic = LoadBytes(bytes, Checks::Format.Extension);
        } catch (const EError& e) {
            QFAIL(qPrintable(e.Message()));
        }
        QCOMPARE(QSize(graphic->Width(), graphic->Height()), size);
        QCOMPARE(Raster(graphic).Image().format(), held);
        const QImage image = Render(*graphic);
        QVERIFY2(Near(image.pixel(1, 1), left), qPrintable(QString::number(image.pixel(1, 1), 16)));
        QVERIFY2(Near(image.pixel(size.width() - 2, size.height() - 2), right),
                 qPrintable(QString::number(image.pixel(size.width() - 2, size.height() - 2), 16)));
        // Opaque: the unused byte of each pixel is 0xFF.
        QCOMPARE(qAlpha(Raster(graphic).Image().pixel(0, 0)), 255);
    }

    // Damaged entropy-coded data: refused, or (when the damage still decodes)
    // a picture of the right size; never a crash.
    void damaged()
    {
        const QByteArray full = Write(TwoColours(64, 48));
        const QString invalid = Checks::Format.Invalid();
        int refused = 0;
        for (qsizetype i = full.size() / 2; i < full.size() - 2; i += 5) {
            QByteArray bad = full;
            bad[i] = char(bad[i] ^ 0x5A);
            const QString error = LoadError(bad, Checks::Format.Extension);
            QVERIFY2(error == invalid || error == QLatin1String("<no error>"), qPrintable(error));
            refused += error == invalid;
        }
        QVERIFY(refused > 0);
        QCOMPARE(LoadError(QByteArray("\xFF\xD8\xFF\xE0 not a JPEG at all"), Checks::Format.Extension), invalid);
        QCOMPARE(LoadError(QByteArray("GIF89a"), Checks::Format.Extension), invalid);
    }

    // Always lossy; the file's own data goes with the pixels, byte for byte,
    // only for 8-bit Huffman-coded grey or YCbCr without a profile or with
    // an sRGB one, decoded without a warning.
    void fileData_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("kept");
        const QByteArray colour = Write(TwoColours(32, 16));
        const QByteArray grey = Write(TwoColours(32, 16, QImage::Format_Grayscale8));
        TJpegSpec greySpec;
        greySpec.Input = greySpec.Stored = JCS_GRAYSCALE;
        greySpec.Components = 1;
        greySpec.Progressive = true;
        greySpec.Pixel = [](int x, int y) { return std::array<int, 4>{(x * 30 + y) % 256, 0, 0, 0}; };
        TJpegSpec spec;
        spec.Pixel = [](int x, int y) { return std::array<int, 4>{x * 30, y * 30, 128, 0}; };
        TJpegSpec arithmetic = spec;
        arithmetic.Arithmetic = true;
        TJpegSpec rgbCoded = spec;
        rgbCoded.Stored = JCS_RGB;
        rgbCoded.Adobe = true; // transform 0: the samples are R, G, B
        cmsToneCurve* srgbCurve = ColourFixture::SrgbCurve();
        const QByteArray srgbGrey = ColourFixture::Save(cmsCreateGrayProfile(cmsD50_xyY(), srgbCurve));
        cmsFreeToneCurve(srgbCurve);
        const QByteArray srgb = ColourFixture::Save(cmsCreate_sRGBProfile());
        const ColourProfile::TChromaticities srgbPrimaries{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

        QTest::newRow("baseline YCbCr") << colour << true;
        QTest::newRow("progressive YCbCr") << Write(TwoColours(32, 16), true) << true;
        QTest::newRow("extended sequential YCbCr") << AsExtended(colour) << true;
        QTest::newRow("half-resolution chroma, optimised tables") << [&] {
            TJpegSpec s = spec;
            s.Sampling = 2;
            s.Optimized = true;
            return Jpeg(s);
        }() << true;
        QTest::newRow("baseline grey") << grey << true;
        QTest::newRow("progressive grey") << Jpeg(greySpec) << true;
        QTest::newRow("sRGB profile") << ColourFixture::WithJpegProfile(colour, srgb) << true;
        QTest::newRow("grey, grey profile of sRGB's curve") << ColourFixture::WithJpegProfile(grey, srgbGrey) << true;
        QTest::newRow("arithmetic coding") << Jpeg(arithmetic) << false;
        QTest::newRow("CMYK") << Cmyk(0, 255, 255, 0, true) << false;
        QTest::newRow("plain CMYK") << Cmyk(0, 255, 255, 0, false) << false;
        QTest::newRow("RGB-coded (Adobe transform 0)") << Jpeg(rgbCoded) << false;
        QTest::newRow("Adobe RGB profile") << ColourFixture::WithJpegProfile(colour, ColourFixture::AdobeRgbProfile())
                                           << false;
        QTest::newRow("linear-light profile of sRGB's primaries")
            << ColourFixture::WithJpegProfile(colour, ColourProfile::FromChromaticities(srgbPrimaries, 1.0)) << false;
        QTest::newRow("grey, linear grey profile")
            << ColourFixture::WithJpegProfile(grey, ColourFixture::LinearGreyProfile()) << false;
        QTest::newRow("damaged profile, ignored") << ColourFixture::WithJpegProfile(colour, srgb.left(srgb.size() / 2))
                                                  << false;
        // Warnings libjpeg gives for metadata: the picture loads, its data is
        // not kept.
        QTest::newRow("damaged profile markers")
            << colour.left(2) + ColourFixture::JpegMarker(0, 1, srgb) + colour.mid(2) << false;
        QTest::newRow("extraneous bytes before a marker") << colour.left(2) + QByteArray("\x01\x02\x03") + colour.mid(2)
                                                          << false;
    }

    void fileData()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, kept);
        QVERIFY(!bytes.isEmpty());
        std::unique_ptr<TGraphic> graphic;
        try {
            graphic = LoadBytes(bytes, Checks::Format.Extension);
        } catch (const EError& e) {
            QFAIL(qPrintable(e.Message()));
        }
        const TPixelOrigin& origin = Raster(graphic).Origin();
        QVERIFY(origin.Lossy);
        if (kept)
            QCOMPARE(origin.Jpeg, bytes);
        else
            QVERIFY2(origin.Jpeg.isEmpty(), "the file's data is not kept");
    }
};

QTEST_MAIN(TJpeg)
#include "tst_jpeg.moc"
