// Embedded colour profiles in JPEG, PNG, TIFF and BMP pictures: the pixels
// come out in sRGB (a profile that swaps red and green shows stored red as
// green; Adobe RGB as LittleCMS converts it; CMYK as LittleCMS's own tools
// convert it), and a damaged or unusable profile leaves the picture exactly
// as it is without one. Photoshop and Paint Shop Pro profiles are tested in
// their own suites.
#include "ColourFixtures.h"
#include "ReaderTestUtil.h"

#include "pictures/ColourProfile.h"
#include "pictures/Graphic.h"

#include <QImageWriter>
#include <zlib.h>

using namespace ReaderTest;
using namespace ColourFixture;

namespace {

QImage Solid(QRgb colour, QImage::Format format = QImage::Format_RGB32, int w = 16, int h = 16)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image.convertToFormat(format);
}

QByteArray Written(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(100);
    writer.write(image);
    return bytes;
}

// --- PNG: a chunk put right after the header chunk --------------------------

QByteArray WithPngChunks(const QByteArray& png, const QList<QByteArray>& chunks)
{
    QByteArray extra;
    for (const QByteArray& c : chunks)
        extra += c;
    return png.left(33) + extra + png.mid(33); // signature and IHDR
}

QByteArray Iccp(const QByteArray& icc)
{
    return Fixture::PngChunk("iCCP", QByteArray("test\0\0", 6) + qCompress(icc).mid(4));
}

QByteArray Be32s(std::initializer_list<quint32> values)
{
    QByteArray b;
    for (quint32 v : values)
        Fixture::Be32(b, v);
    return b;
}

// gAMA 1/2.2, and cHRM with sRGB's red and green primaries swapped.
QByteArray Gama(quint32 gamma = 45455)
{
    return Fixture::PngChunk("gAMA", Be32s({gamma}));
}
QByteArray SwappedChrm()
{
    return Fixture::PngChunk("cHRM", Be32s({31270, 32900, 30000, 60000, 64000, 33000, 15000, 6000}));
}

// cHRM of white point, red, green and blue (x, y each, times 100,000).
QByteArray Chrm(const std::array<quint32, 8>& xy)
{
    QByteArray data;
    for (quint32 v : xy)
        Fixture::Be32(data, v);
    return Fixture::PngChunk("cHRM", data);
}
constexpr std::array<quint32, 8> SrgbChrm{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

// Every level of grey, red, green and blue, and a mixed colour ramp: the
// dark tones show a tone curve that differs from sRGB's.
QImage Ramps()
{
    QImage image(256, 5, QImage::Format_RGB32);
    for (int v = 0; v < 256; ++v) {
        image.setPixel(v, 0, qRgb(v, v, v));
        image.setPixel(v, 1, qRgb(v, 0, 0));
        image.setPixel(v, 2, qRgb(0, v, 0));
        image.setPixel(v, 3, qRgb(0, 0, v));
        image.setPixel(v, 4, qRgb(v, 255 - v, (v * 7) % 256));
    }
    return image;
}

// --- JPEG: the profile in APP2 markers right after SOI -----------------------

// The ink patches as a 4-component JPEG: Adobe's inverted form (with its
// marker) or plain CMYK.
QByteArray CmykJpeg(bool adobe)
{
    return Fixture::CmykJpeg(PatchesWidth(), PatchSize, CmykRow(adobe), adobe);
}

// --- TIFF and BMP ---------------------------------------------------------------

QByteArray RgbTiff(QRgb colour, const QByteArray& icc)
{
    QByteArray strip;
    for (int i = 0; i < 16 * 16; ++i)
        strip.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
    std::map<int, Fixture::TTiffTag> extra;
    if (!icc.isEmpty()) {
        std::vector<quint32> bytes(icc.begin(), icc.end());
        for (quint32& b : bytes)
            b &= 0xFF;
        extra[34675] = {7, bytes};
    }
    return Fixture::Tiff(16, 16, {8, 8, 8}, 2, strip, extra);
}

// A BITMAPV5HEADER bitmap, 24-bit or with a colour table, with the profile
// embedded after the pixels.
QByteArray V5Bitmap(QRgb colour, const QByteArray& icc, bool indexed = false)
{
    QByteArray info = Fixture::InfoHeader(16, 16, indexed ? 8 : 24, 0, 0, 124);
    const QByteArray palette = indexed ? Fixture::Palette({colour}) : QByteArray();
    QByteArray row;
    for (int x = 0; x < 16; ++x)
        indexed ? row.append('\0') : row.append(char(qBlue(colour))).append(char(qGreen(colour))).append(char(qRed(colour)));
    const QByteArray pixels = Fixture::PadRows(QList<QByteArray>(16, row));
    if (!icc.isEmpty()) {
        QByteArray fields("MBED");
        std::reverse(fields.begin(), fields.end()); // little-endian 'MBED'
        info.replace(56, 4, fields);
        QByteArray where;
        Fixture::Le32(where, 124 + palette.size() + pixels.size());
        Fixture::Le32(where, icc.size());
        info.replace(112, 8, where);
    }
    return Fixture::BmpFile(info, palette, pixels) + icc;
}

// A picture with the profile, in the format of the row.
QByteArray Carrying(const QString& kind, QRgb colour, const QByteArray& icc)
{
    if (kind == u"png")
        return WithPngChunks(Written(Solid(colour), "png"), {Iccp(icc)});
    if (kind == u"png palette")
        return WithPngChunks(Written(Solid(colour, QImage::Format_Indexed8), "png"), {Iccp(icc)});
    if (kind == u"png 16-bit alpha")
        return WithPngChunks(Written(Solid(colour, QImage::Format_RGBA64), "png"), {Iccp(icc)});
    if (kind == u"jpeg")
        return WithJpegProfile(Written(Solid(colour), "jpeg"), icc);
    if (kind == u"jpeg, profile in three markers")
        return WithJpegProfile(Written(Solid(colour), "jpeg"), icc, 3);
    if (kind == u"tiff")
        return RgbTiff(colour, icc);
    if (kind == u"bmp v5")
        return V5Bitmap(colour, icc);
    if (kind == u"bmp v5 colour table")
        return V5Bitmap(colour, icc, true);
    return {};
}

QString ExtensionOf(const QString& kind)
{
    return kind.section(u' ', 0, 0).remove(u',').replace(QLatin1String("jpeg"), QLatin1String("jpg"));
}

QImage Loaded(const QByteArray& bytes, const QString& extension)
{
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = LoadBytes(bytes, extension);
    } catch (const EError& e) {
        qWarning("%s", qPrintable(e.Message()));
        return {};
    }
    const auto* raster = dynamic_cast<const TRasterGraphic*>(graphic.get());
    return raster ? raster->Image() : QImage();
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString Hex(QRgb v)
{
    return QString::number(v, 16).rightJustified(8, u'0');
}

void AddKinds()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"png", "png palette", "png 16-bit alpha", "jpeg", "jpeg, profile in three markers", "tiff",
                             "bmp v5", "bmp v5 colour table"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

} // namespace

class TColour : public QObject {
    Q_OBJECT

private slots:
    // Stored red under a profile that swaps red and green is green.
    void swappedProfile_data() { AddKinds(); }
    void swappedProfile()
    {
        QFETCH(QString, kind);
        const QImage image = Loaded(Carrying(kind, qRgb(255, 0, 0), SwappedProfile()), ExtensionOf(kind));
        QVERIFY(!image.isNull());
        const QRgb got = image.pixel(8, 8);
        QVERIFY2(Near(got, qRgb(0, 255, 0), 3), qPrintable(Hex(got)));
    }

    // An Adobe RGB mid-tone as LittleCMS converts it (relative colorimetric:
    // the profile has no perceptual table).
    void adobeRgb_data() { AddKinds(); }
    void adobeRgb()
    {
        QFETCH(QString, kind);
        const QRgb stored = qRgb(96, 128, 176);
        const QByteArray adobe = AdobeRgbProfile();
        const QImage image = Loaded(Carrying(kind, stored, adobe), ExtensionOf(kind));
        QVERIFY(!image.isNull());
        // JPEG data first decodes to (nearly) the stored colour.
        const QRgb decoded = kind.startsWith(u"jpeg") ? Loaded(Carrying(kind, stored, {}), ExtensionOf(kind)).pixel(8, 8)
                                                      : stored;
        const QRgb expected = LcmsToSrgb(adobe, decoded, INTENT_RELATIVE_COLORIMETRIC);
        const QRgb got = image.pixel(8, 8);
        QVERIFY2(Near(got, expected, 2), qPrintable(Hex(got) + QLatin1String(" expected ") + Hex(expected)));
        QVERIFY2(!Near(got, decoded, 8), "Adobe RGB differs visibly from sRGB");
    }

    // A profile that cannot be used is ignored: the picture is exactly the
    // picture without it.
    void unusableProfile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("icc");
        const QByteArray swapped = SwappedProfile();
        QByteArray scrambled = swapped;
        for (qsizetype i = 128; i < scrambled.size(); i += 7)
            scrambled[i] = char(scrambled[i] ^ 0xA5);
        const QList<std::pair<const char*, QByteArray>> profiles = {
            {"garbage", QByteArray(600, 'x')},
            {"cut short", swapped.left(swapped.size() / 2)},
            {"scrambled tags", scrambled},
            {"a CMYK profile", CmykProfile()},
            {"a grey profile", LinearGreyProfile()},
            {"larger than any real profile", swapped + QByteArray(ColourProfile::MaxProfileBytes, '\0')},
        };
        for (const auto& [name, icc] : profiles)
            for (const char* kind : {"png", "jpeg", "tiff", "bmp v5"})
                QTest::newRow(qPrintable(QString::fromLatin1(kind) + QLatin1String(", ") + QLatin1String(name)))
                    << QString::fromLatin1(kind) << icc;
    }
    void unusableProfile()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, icc);
        // Red and green stripes: not grey, so a grey profile does not apply.
        const QRgb colour = qRgb(200, 40, 90);
        const QImage with = Loaded(Carrying(kind, colour, icc), ExtensionOf(kind));
        const QImage without = Loaded(Carrying(kind, colour, {}), ExtensionOf(kind));
        QVERIFY(!without.isNull());
        QCOMPARE(with, without);
    }

    // Damaged profile markers are no profile, and no error: the picture loads
    // as it would without them.
    void jpegDamagedMarkers_data()
    {
        QTest::addColumn<QByteArray>("markers");
        const QByteArray icc = SwappedProfile();
        QTest::newRow("empty") << JpegMarker(1, 1, {});
        QTest::newRow("sequence number 0") << JpegMarker(0, 1, icc);
        QTest::newRow("second of two missing") << JpegMarker(1, 2, icc.left(100));
        QTest::newRow("counts disagree") << JpegMarker(1, 2, icc.left(100)) + JpegMarker(2, 3, icc.mid(100));
    }
    void jpegDamagedMarkers()
    {
        QFETCH(QByteArray, markers);
        const QByteArray jpeg = Written(Solid(qRgb(255, 0, 0)), "jpeg");
        const QImage plain = Loaded(jpeg, QStringLiteral("jpg"));
        QVERIFY(!plain.isNull());
        QCOMPARE(Loaded(jpeg.left(2) + markers + jpeg.mid(2), QStringLiteral("jpg")), plain);
    }

    // PNG without a profile: sRGB or gAMA alone leave the pixels as stored;
    // gAMA with cHRM describes the colour space.
    void pngChunks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QRgb>("expected");
        const QByteArray red = Written(Solid(qRgb(255, 0, 0)), "png");
        const QRgb stored = qRgb(255, 0, 0), green = qRgb(0, 255, 0);
        QTest::newRow("gAMA and cHRM") << WithPngChunks(red, {Gama(), SwappedChrm()}) << green;
        QTest::newRow("sRGB beside them") << WithPngChunks(red, {Fixture::PngChunk("sRGB", "\0"), Gama(), SwappedChrm()})
                                          << stored;
        QTest::newRow("gAMA alone") << WithPngChunks(red, {Gama()}) << stored;
        QTest::newRow("cHRM alone") << WithPngChunks(red, {SwappedChrm()}) << stored;
        QTest::newRow("iCCP over gAMA and cHRM")
            << WithPngChunks(red, {Iccp(AdobeRgbProfile()), Gama(), SwappedChrm()})
            << LcmsToSrgb(AdobeRgbProfile(), stored, INTENT_RELATIVE_COLORIMETRIC);
        QTest::newRow("damaged iCCP") << WithPngChunks(red, {Fixture::PngChunk("iCCP", "name\0\0garbage")}) << stored;
    }
    void pngChunks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QRgb, expected);
        const QImage image = Loaded(bytes, QStringLiteral("png"));
        QVERIFY(!image.isNull());
        QVERIFY2(Near(image.pixel(3, 3), expected, 1), qPrintable(Hex(image.pixel(3, 3))));
    }

    // gAMA within libpng's band for sRGB (0.43182 to 0.47727) with sRGB's
    // white point and primaries (each within 0.01) means sRGB: the pixels
    // are exactly those of the file without colour chunks. Anything else
    // with cHRM is converted.
    void pngSrgbGamma_data()
    {
        QTest::addColumn<quint32>("gamma");
        QTest::addColumn<QByteArray>("chrm");
        QTest::addColumn<bool>("converted");
        const QByteArray srgb = Chrm(SrgbChrm);
        const auto add = [](const char* name, quint32 gamma, const QByteArray& chrm, bool converted) {
            QTest::newRow(name) << gamma << chrm << converted;
        };
        add("1/2.2, as many writers mark sRGB", 45455, srgb, false);
        add("0.47", 47000, srgb, false);
        add("lowest in the band", 43182, srgb, false);
        add("highest in the band", 47727, srgb, false);
        add("just below the band", 43181, srgb, true);
        add("just above the band", 47728, srgb, true);
        add("1.0", 100000, srgb, true);
        add("0.55555", 55555, srgb, true);
        add("1/2.2, Adobe RGB primaries", 45455, Chrm({31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000}), true);
        add("1/2.2, ProPhoto primaries",
            45455, Chrm({34570, 35850, 73470, 26530, 15960, 84040, 3660, 1}), true);
        add("1/2.2, green x 0.01 off sRGB's", 45455, Chrm({31270, 32900, 64000, 33000, 31000, 60000, 15000, 6000}),
            false);
        add("1/2.2, green x 0.011 off sRGB's", 45455, Chrm({31270, 32900, 64000, 33000, 31100, 60000, 15000, 6000}),
            true);
        add("1/2.2, white y 0.011 off sRGB's", 45455, Chrm({31270, 34000, 64000, 33000, 30000, 60000, 15000, 6000}),
            true);
    }
    void pngSrgbGamma()
    {
        QFETCH(quint32, gamma);
        QFETCH(QByteArray, chrm);
        QFETCH(bool, converted);
        const QByteArray plain = Written(Ramps(), "png");
        const QImage without = Loaded(plain, QStringLiteral("png"));
        const QImage with = Loaded(WithPngChunks(plain, {Gama(gamma), chrm}), QStringLiteral("png"));
        QVERIFY(!without.isNull());
        QCOMPARE(without, Ramps());
        if (converted)
            QVERIFY(with != without);
        else
            QCOMPARE(with, without);
    }

    // Whether a profile is sRGB: as LittleCMS converts through it, no sample
    // of a grid of colours (grey levels for a grey profile) moves by more
    // than 1/255.
    void isSrgb_data()
    {
        QTest::addColumn<QByteArray>("icc");
        QTest::addColumn<bool>("srgb");
        const ColourProfile::TChromaticities srgb{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
        cmsToneCurve* srgbCurve = SrgbCurve();
        cmsHPROFILE srgbGrey = cmsCreateGrayProfile(cmsD50_xyY(), srgbCurve);
        cmsFreeToneCurve(srgbCurve);
        const QByteArray builtIn = Save(cmsCreate_sRGBProfile());
        QTest::newRow("LittleCMS's sRGB") << builtIn << true;
        QTest::newRow("sRGB's primaries and curve") << RgbProfile({0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, SrgbCurve())
                                                   << true;
        QTest::newRow("grey with sRGB's curve") << Save(srgbGrey) << true;
        QTest::newRow("sRGB's primaries, pure 2.2 curve") << ColourProfile::FromChromaticities(srgb, 1 / 2.2) << false;
        QTest::newRow("sRGB's primaries, linear") << ColourProfile::FromChromaticities(srgb, 1.0) << false;
        QTest::newRow("Adobe RGB") << AdobeRgbProfile() << false;
        QTest::newRow("red and green swapped") << SwappedProfile() << false;
        QTest::newRow("linear grey") << LinearGreyProfile() << false;
        QTest::newRow("CMYK") << CmykProfile() << false;
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("garbage") << QByteArray(600, 'x') << false;
        QTest::newRow("sRGB cut short") << builtIn.left(builtIn.size() / 2) << false;
    }
    void isSrgb()
    {
        QFETCH(QByteArray, icc);
        QFETCH(bool, srgb);
        QCOMPARE(ColourProfile::IsSrgb(icc), srgb);
    }

    // Grey pictures with a grey profile: linear light 128 is sRGB 188.
    void greyProfile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        const QImage grey = Solid(qRgb(128, 128, 128), QImage::Format_Grayscale8);
        QTest::newRow("png") << WithPngChunks(Written(grey, "png"), {Iccp(LinearGreyProfile())}) << "png";
        QTest::newRow("jpeg") << WithJpegProfile(Written(grey, "jpeg"), LinearGreyProfile()) << "jpg";
    }
    void greyProfile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        const QImage image = Loaded(bytes, extension);
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
        QVERIFY2(std::abs(qGray(image.pixel(8, 8)) - 188) <= 1, qPrintable(Hex(image.pixel(8, 8))));
    }

    // CMYK through its profile, as LittleCMS's own tools convert the same
    // file; clearly not the plain product of ink and black.
    void cmykProfile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("tolerance");
        const QByteArray icc = CmykProfile();
        // jpgicc writes its result as JPEG again (quality 100).
        QTest::newRow("jpeg, Adobe's inverted form") << WithJpegProfile(CmykJpeg(true), icc) << "jpg" << "jpgicc" << 3;
        QTest::newRow("jpeg, plain") << WithJpegProfile(CmykJpeg(false), icc) << "jpg" << "jpgicc" << 3;
        QTest::newRow("tiff") << CmykTiff(icc) << "tif" << "tificc" << 1;
    }
    void cmykProfile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        QFETCH(QString, tool);
        QFETCH(int, tolerance);
        const QImage expected = ToolConversion(tool, bytes, extension);
        if (expected.isNull())
            QSKIP(qPrintable(tool + QLatin1String(" (liblcms2-utils) is not installed")));
        const QImage image = Loaded(bytes, extension);
        QCOMPARE(image.size(), expected.size());
        int differing = 0;
        for (int p = 0; p < Patches().size(); ++p) {
            const int x = p * PatchSize + PatchSize / 2, y = PatchSize / 2;
            QVERIFY2(Near(image.pixel(x, y), expected.pixel(x, y), tolerance),
                     qPrintable(QStringLiteral("patch %1: %2, %3 gives %4").arg(p).arg(Hex(image.pixel(x, y)), tool,
                                                                                 Hex(expected.pixel(x, y)))));
            const TInks i = Patches()[p];
            const auto plain = [&](int ink) { return (255 - ink) * (255 - i.K) / 255; };
            differing += !Near(image.pixel(x, y), qRgb(plain(i.C), plain(i.M), plain(i.Y)), 6);
        }
        QVERIFY2(differing >= Patches().size() / 2, "the profile's dot gain shows");
    }
};

QTEST_MAIN(TColour)
#include "tst_colour.moc"
