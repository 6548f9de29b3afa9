// What the metafile suites share (tst_wmf, tst_emf, tst_emfplus and
// tst_metafile_player): loading a fixture and drawing it onto white,
// comparing pixels and finding ink, fixtures kept as fuzzing seeds, the 2 x 2
// bitmap in every layout, and the checks of sizes, damaged files and
// tolerated quirks that the WMF and EMF suites each run on their own rows.
#pragma once

#include "MetafileWriter.h"
#include "ReaderTestUtil.h"

#include <QPainter>

namespace MetafileTest {

using MetafileWriter::TDib;

constexpr QRgb Red = 0xFFFF0000;
constexpr QRgb Green = 0xFF00FF00;
constexpr QRgb Blue = 0xFF0000FF;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;

// Fixtures can be kept as fuzzing seeds: CUBRIX_METAFILE_SEEDS=<folder>.
inline void Keep(const QString& name, const QByteArray& bytes)
{
    const QByteArray dir = qgetenv("CUBRIX_METAFILE_SEEDS");
    if (dir.isEmpty())
        return;
    QFile f(QString::fromLocal8Bit(dir) + u'/' + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// A seed's name from the current data tag: "<what>-<tag>.<extension>", the
// tag's blanks as hyphens.
inline QString SeedName(const QString& what, const QString& extension)
{
    return QStringLiteral("%1-%2.%3").arg(what, QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'),
                                          extension);
}

inline std::unique_ptr<TGraphic> Load(const QByteArray& bytes, const QString& extension)
{
    return ReaderTest::LoadBytes(bytes, extension);
}

// The picture drawn onto white at the given size (its own by default).
inline QImage Draw(const TGraphic& g, QSize size = QSize())
{
    if (!size.isValid())
        size = QSize(g.Width(), g.Height());
    QImage image(size, QImage::Format_ARGB32);
    image.fill(White);
    QPainter painter(&image);
    g.Draw(painter, image.rect());
    painter.end();
    return image;
}

inline QImage DrawBytes(const QByteArray& bytes, const QString& extension, QSize size = QSize())
{
    const auto g = Load(bytes, extension);
    return Draw(*g, size);
}

inline bool Near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline QString Hex(QRgb c)
{
    return QString::number(c & 0xFFFFFF, 16).rightJustified(6, u'0');
}

#define VERIFY_PIXEL(image, x, y, expected)                                                                   \
    QVERIFY2(MetafileTest::Near((image).pixel((x), (y)), (expected)),                                        \
             qPrintable(QStringLiteral("pixel (%1,%2) is %3, expected %4")                                   \
                            .arg(x)                                                                          \
                            .arg(y)                                                                          \
                            .arg(MetafileTest::Hex((image).pixel((x), (y))), MetafileTest::Hex(expected))))

// The bounding box of the pixels darker than a grey level (mid-grey by
// default).
inline QRect Ink(const QImage& image, int below = 128)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < below)
                box |= QRect(x, y, 1, 1);
    return box;
}

// An EMF frame of a size in pixels at 96 dpi, in hundredths of a millimetre.
inline QRect Frame(QSize size)
{
    return QRect(0, 0, (size.width() * 2540 + 48) / 96, (size.height() * 2540 + 48) / 96);
}

// A 2 x 2 DIB: top-left red, top-right green, bottom-left blue, bottom-right
// white, in the pixel format of a row.
inline TDib QuadDib(const QString& kind)
{
    TDib d;
    auto rows = [&](QByteArray top, QByteArray bottom, bool topDown) {
        d.Bits = topDown ? top + bottom : bottom + top;
    };
    if (kind == "24" || kind == "24 top-down" || kind == "24 core") {
        d.BitCount = 24;
        d.Core = kind == "24 core";
        const bool topDown = kind == "24 top-down";
        d.Height = topDown ? -2 : 2;
        rows(QByteArray("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8), QByteArray("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8),
             topDown);
    } else if (kind == "32") {
        d.BitCount = 32;
        rows(QByteArray("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8), QByteArray("\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 8),
             false);
    } else if (kind == "16") { // 5-5-5
        d.BitCount = 16;
        rows(QByteArray("\x00\x7C\xE0\x03", 4), QByteArray("\x1F\x00\xFF\x7F", 4), false);
    } else if (kind == "16 bit fields") { // 5-6-5
        d.BitCount = 16;
        d.Compression = 3;
        d.Masks = {0xF800, 0x07E0, 0x001F};
        rows(QByteArray("\x00\xF8\xE0\x07", 4), QByteArray("\x1F\x00\xFF\xFF", 4), false);
    } else if (kind == "8") {
        d.BitCount = 8;
        d.Palette = {Red, Green, Blue, White};
        rows(QByteArray("\x00\x01\x00\x00", 4), QByteArray("\x02\x03\x00\x00", 4), false);
    } else if (kind == "4") {
        d.BitCount = 4;
        d.Palette = {Red, Green, Blue, White};
        rows(QByteArray("\x01\x00\x00\x00", 4), QByteArray("\x23\x00\x00\x00", 4), false);
    } else if (kind == "1") {
        // Two colours only: red and white; top row red white, bottom white red.
        d.BitCount = 1;
        d.Palette = {Red, White};
        rows(QByteArray("\x40\x00\x00\x00", 4), QByteArray("\x80\x00\x00\x00", 4), false);
    } else if (kind == "RLE8") {
        d.BitCount = 8;
        d.Compression = 1;
        d.Palette = {Red, Green, Blue, White};
        // bottom row: blue, white; top row: red, green; end of bitmap.
        d.Bits = QByteArray("\x01\x02\x01\x03\x00\x00\x01\x00\x01\x01\x00\x01", 12);
    } else if (kind == "RLE4") {
        d.BitCount = 4;
        d.Compression = 2;
        d.Palette = {Red, Green, Blue, White};
        d.Bits = QByteArray("\x02\x23\x00\x00\x02\x01\x00\x01", 8);
    }
    return d;
}

inline QRgb QuadColor(const QString& kind, int quadrant)
{
    if (kind == "1")
        return (quadrant == 1 || quadrant == 2) ? White : Red;
    const QRgb colors[] = {Red, Green, Blue, White};
    return colors[quadrant];
}

// --- Checks the WMF and EMF suites run on rows of their own ---------------------

// sizes: a picture of (bytes) is about (size) pixels, within one, and its
// frame fills it: a quarter of the way in it is drawn red.
inline void VerifySize(const ReaderTest::TFormat& format)
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    const auto g = Load(bytes, format.Extension);
    QVERIFY2(std::abs(g->Width() - size.width()) <= 1 && std::abs(g->Height() - size.height()) <= 1,
             qPrintable(QStringLiteral("%1x%2").arg(g->Width()).arg(g->Height())));
    const QImage image = Draw(*g);
    VERIFY_PIXEL(image, image.width() / 4, image.height() / 4, Red);
}

// damaged: (bytes) are refused with the format's error.
inline void VerifyDamaged(const ReaderTest::TFormat& format)
{
    QFETCH(QByteArray, bytes);
    Keep(SeedName(QStringLiteral("damaged"), format.Extension), bytes);
    QCOMPARE(ReaderTest::LoadError(bytes, format.Extension), format.Invalid());
}

// toleratedQuirks: (bytes), which bend the format in ways real writers do,
// still draw: red in the middle.
inline void VerifyQuirkDraws(const ReaderTest::TFormat& format)
{
    QFETCH(QByteArray, bytes);
    Keep(SeedName(QStringLiteral("quirk"), format.Extension), bytes);
    const QImage image = DrawBytes(bytes, format.Extension);
    VERIFY_PIXEL(image, image.width() / 2, image.height() / 2, Red);
}

} // namespace MetafileTest
