// The metafile reader and player: WMF and EMF fixtures written by a tiny
// writer for the records and state that matter (mapping modes, extents,
// world transforms, saved states, clipping, pens and brushes at high
// resolution, text alignment, bitmaps), refusal of damaged files, the
// painter's state, vector output to PDF, and the corpus.
#include "MetafileWriter.h"
#include "ReaderTestUtil.h"

#include "covers/CoverPrinter.h"
#include "covers/PrinterDevice.h"
#include "pictures/metafile/MetafileScript.h"
#include "pictures/metafile/MetafileText.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

using namespace MetafileWriter;

Q_DECLARE_METATYPE(MetafileWriter::TDib)

namespace {

constexpr QRgb Red = 0xFFFF0000;
constexpr QRgb Green = 0xFF00FF00;
constexpr QRgb Blue = 0xFF0000FF;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;

// Fixtures can be kept as fuzzing seeds: CUBRIX_METAFILE_SEEDS=<folder>.
void Keep(const QString& name, const QByteArray& bytes)
{
    const QByteArray dir = qgetenv("CUBRIX_METAFILE_SEEDS");
    if (dir.isEmpty())
        return;
    QFile f(QString::fromLocal8Bit(dir) + u'/' + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

std::unique_ptr<TGraphic> Load(const QByteArray& bytes, const QString& extension)
{
    return ReaderTest::LoadBytes(bytes, extension);
}

// The picture drawn onto white at the given size (its own by default).
QImage Draw(const TGraphic& g, QSize size = QSize())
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

QImage DrawBytes(const QByteArray& bytes, const QString& extension, QSize size = QSize())
{
    const auto g = Load(bytes, extension);
    return Draw(*g, size);
}

bool Near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString Hex(QRgb c)
{
    return QString::number(c & 0xFFFFFF, 16).rightJustified(6, u'0');
}

#define VERIFY_PIXEL(image, x, y, expected)                                                                   \
    QVERIFY2(Near((image).pixel((x), (y)), (expected)),                                                      \
             qPrintable(QStringLiteral("pixel (%1,%2) is %3, expected %4")                                   \
                            .arg(x)                                                                          \
                            .arg(y)                                                                          \
                            .arg(Hex((image).pixel((x), (y))), Hex(expected))))

// The bounding box of the pixels darker than a grey level (mid-grey by
// default).
QRect Ink(const QImage& image, int below = 128)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < below)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Dark runs along a row: their count and the length of the first.
struct TRuns {
    int Count = 0;
    int FirstLength = 0;
    int Period = 0; // distance between the first two runs
};

TRuns Runs(const QImage& image, int y)
{
    TRuns runs;
    bool inside = false;
    int start = 0, firstStart = -1;
    for (int x = 0; x <= image.width(); ++x) {
        const bool dark = x < image.width() && qGray(image.pixel(x, y)) < 128;
        if (dark && !inside) {
            inside = true;
            start = x;
            ++runs.Count;
            if (runs.Count == 1)
                firstStart = x;
            else if (runs.Count == 2)
                runs.Period = x - firstStart;
        } else if (!dark && inside) {
            inside = false;
            if (runs.Count == 1)
                runs.FirstLength = x - start;
        }
    }
    return runs;
}

int DarkRun(const QImage& image, int x, int fromY, int toY)
{
    int n = 0;
    for (int y = fromY; y < toY; ++y)
        if (qGray(image.pixel(x, y)) < 128)
            ++n;
    return n;
}

// A 2 x 2 DIB: top-left red, top-right green, bottom-left blue, bottom-right
// white, in the pixel format of a row.
TDib QuadDib(const QString& kind)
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

QRgb QuadColor(const QString& kind, int quadrant)
{
    if (kind == "1")
        return (quadrant == 1 || quadrant == 2) ? White : Red;
    const QRgb colors[] = {Red, Green, Blue, White};
    return colors[quadrant];
}

QByteArray Inflate(const QByteArray& stream)
{
    // PDF Flate streams are zlib data; qUncompress wants a size prefix.
    QByteArray prefixed;
    prefixed.resize(4);
    qToBigEndian<quint32>(quint32(stream.size() * 20 + 1024), prefixed.data());
    return qUncompress(prefixed + stream);
}

} // namespace

class TestMetafile : public QObject {
    Q_OBJECT

private slots:
    void wmfMapping_data();
    void wmfMapping();
    void emfMapping_data();
    void emfMapping();
    void saveAndRestore();
    void clipping_data();
    void clipping();
    void wmfRegionClip();
    void onePixelPenAtHighResolution();
    void penStyles();
    void rasterOperation();
    void rasterOperationTable_data();
    void rasterOperationTable();
    void hatchAtHighResolution_data();
    void hatchAtHighResolution();
    void textAlignment_data();
    void textAlignment();
    void textUpdatesCurrentPosition();
    void textEscapement();
    void fontWidth_data();
    void fontWidth();
    void fontFacesAndSymbol();
    void degenerateFonts_data();
    void degenerateFonts();
    void symbolFonts_data();
    void symbolFonts();
    void charsetDecoding_data();
    void charsetDecoding();
    void bitmaps_data();
    void bitmaps();
    void wmfBitmaps();
    void bitmapDecoding_data();
    void bitmapDecoding();
    void sizes_data();
    void sizes();
    void smallest_data();
    void smallest();
    void embeddedEmf();
    void emfPlus_data();
    void emfPlus();
    void emfPlusText_data();
    void emfPlusText();
    void emfPlusDriverString_data();
    void emfPlusDriverString();
    void emfPlusImageOrigin_data();
    void emfPlusImageOrigin();
    void kindByContent();
    void damaged_data();
    void damaged();
    void toleratedQuirks_data();
    void toleratedQuirks();
    void stretchesIntoTarget();
    void painterStateUntouched();
    void pdfHoldsVectors();
    void corpusLoads_data();
    void corpusLoads();
    void corpusReferences_data();
    void corpusReferences();
    void corpusEmfPlus_data();
    void corpusEmfPlus();
};

// ---------------------------------------------------------------------------
// Mapping

void TestMetafile::wmfMapping_data()
{
    // A placeable WMF of 1000 x 1000 units at 1000 per inch, drawn at 100 x
    // 100 pixels: one pixel per ten device units. Each row draws a red
    // rectangle that must cover pixels 10..40 both ways.
    QTest::addColumn<QByteArray>("wmf");
    auto base = [] { return TWmf().Fill(Red); };
    QTest::newRow("identity") << base().Rectangle(100, 100, 400, 400).Bytes();
    QTest::newRow("window extent") << base().WindowExt(2000, 2000).Rectangle(200, 200, 800, 800).Bytes();
    QTest::newRow("window origin") << base().WindowOrg(-100, -100).Rectangle(0, 0, 300, 300).Bytes();
    QTest::newRow("offset window origin")
        << base().Rec(0x020F, {-100, -100}).Rectangle(0, 0, 300, 300).Bytes();
    QTest::newRow("flipped window") << base().WindowOrg(0, 1000).WindowExt(1000, -1000).Rectangle(100, 600, 400, 900).Bytes();
    QTest::newRow("anisotropic viewport")
        << base().MapMode(8).WindowExt(100, 100).ViewportExt(1000, 1000).Rectangle(10, 10, 40, 40).Bytes();
    QTest::newRow("viewport origin") << base().ViewportOrg(100, 100).Rectangle(0, 0, 300, 300).Bytes();
    QTest::newRow("isotropic keeps proportions")
        << base().MapMode(7).WindowExt(100, 200).ViewportExt(1000, 1000).Rectangle(20, 20, 80, 80).Bytes();
    QTest::newRow("scale window extent")
        << base().WindowExt(1000, 1000).Rec(0x0410, {1, 2, 1, 2}).Rectangle(200, 200, 800, 800).Bytes();
    QTest::newRow("lometric") << base().MapMode(2).Rectangle(26, -26, 101, -101).Bytes();
    QTest::newRow("zero extent ignored") << base().WindowExt(0, 500).Rectangle(100, 100, 400, 400).Bytes();
}

void TestMetafile::wmfMapping()
{
    QFETCH(QByteArray, wmf);
    Keep(QStringLiteral("mapping-%1.wmf").arg(QTest::currentDataTag()).replace(u' ', u'-'), wmf);
    const QImage image = DrawBytes(wmf, "wmf", QSize(100, 100));
    VERIFY_PIXEL(image, 25, 25, Red);
    VERIFY_PIXEL(image, 12, 12, Red);
    VERIFY_PIXEL(image, 38, 38, Red);
    VERIFY_PIXEL(image, 5, 25, White);
    VERIFY_PIXEL(image, 45, 25, White);
    VERIFY_PIXEL(image, 25, 5, White);
    VERIFY_PIXEL(image, 25, 45, White);
}

void TestMetafile::emfMapping_data()
{
    // An EMF whose device has 96 pixels per inch and whose frame is one
    // inch: drawn at 96 x 96, one device unit is one pixel. Each row draws
    // a red rectangle that must cover pixels 10..40 both ways.
    QTest::addColumn<QByteArray>("emf");
    auto base = [] { return TEmf().Fill(Red); };
    QTest::newRow("text") << base().Rectangle(10, 10, 40, 40).Bytes();
    QTest::newRow("text ignores extents")
        << base().WindowExt(1000, 1000).ViewportExt(1, 1).Rectangle(10, 10, 40, 40).Bytes();
    QTest::newRow("window origin") << base().WindowOrg(-10, -10).Rectangle(0, 0, 30, 30).Bytes();
    QTest::newRow("viewport origin") << base().ViewportOrg(10, 10).Rectangle(0, 0, 30, 30).Bytes();
    QTest::newRow("anisotropic")
        << base().MapMode(8).WindowExt(100, 100).ViewportExt(10, 10).Rectangle(100, 100, 400, 400).Bytes();
    QTest::newRow("anisotropic flipped")
        << base().MapMode(8).WindowExt(100, -100).ViewportExt(10, 10).Rectangle(100, -100, 400, -400).Bytes();
    QTest::newRow("isotropic") << base().MapMode(7).WindowExt(100, 50).ViewportExt(10, 10).Rectangle(100, 100, 400, 400).Bytes();
    QTest::newRow("scale viewport")
        << base().MapMode(8).WindowExt(100, 100).ViewportExt(20, 20).Rec(31, {1, 2, 1, 2}).Rectangle(100, 100, 400, 400).Bytes();
    QTest::newRow("lometric") << base().MapMode(2).Rectangle(27, -27, 105, -105).Bytes();
    QTest::newRow("himetric") << base().MapMode(3).Rectangle(270, -270, 1050, -1050).Bytes();
    QTest::newRow("loenglish") << base().MapMode(4).Rectangle(11, -11, 41, -41).Bytes();
    QTest::newRow("hienglish") << base().MapMode(5).Rectangle(110, -110, 410, -410).Bytes();
    QTest::newRow("twips") << base().MapMode(6).Rectangle(160, -160, 590, -590).Bytes();
    // The isotropic mode starts with the extents of MM_LOMETRIC (y up);
    // the anisotropic mode keeps the extents the previous mode left.
    QTest::newRow("isotropic starts as lometric") << base().MapMode(7).Rectangle(27, -27, 105, -105).Bytes();
    QTest::newRow("anisotropic after twips") << base().MapMode(6).MapMode(8).Rectangle(160, -160, 590, -590).Bytes();
    QTest::newRow("world scale") << base().World(2, 0, 0, 2, 0, 0).Rectangle(5, 5, 20, 20).Bytes();
    QTest::newRow("world translate") << base().World(1, 0, 0, 1, 5, 5).Rectangle(5, 5, 35, 35).Bytes();
    // Left multiplication applies the new transform first: (p + 5) * 2.
    QTest::newRow("modify left") << base().World(2, 0, 0, 2, 0, 0).Xform(36, 1, 0, 0, 1, 5, 5, 2).Rectangle(0, 0, 15, 15).Bytes();
    // Right multiplication applies it last: p * 2 + 5.
    QTest::newRow("modify right") << base().World(2, 0, 0, 2, 0, 0).Xform(36, 1, 0, 0, 1, 5, 5, 3).Rectangle(3, 3, 17, 17).Bytes();
    QTest::newRow("modify identity") << base().World(3, 0, 0, 3, 7, 7).Xform(36, 0, 0, 0, 0, 0, 0, 1).Rectangle(10, 10, 40, 40).Bytes();
    QTest::newRow("world and page")
        << base().MapMode(8).WindowExt(20, 20).ViewportExt(10, 10).World(4, 0, 0, 4, 0, 0).Rectangle(5, 5, 20, 20).Bytes();
    QTest::newRow("singular world ignored") << base().World(0, 0, 0, 0, 3, 3).Rectangle(10, 10, 40, 40).Bytes();
}

void TestMetafile::emfMapping()
{
    QFETCH(QByteArray, emf);
    Keep(QStringLiteral("mapping-%1.emf").arg(QTest::currentDataTag()).replace(u' ', u'-'), emf);
    const QImage image = DrawBytes(emf, "emf");
    QCOMPARE(image.size(), QSize(96, 96));
    VERIFY_PIXEL(image, 25, 25, Red);
    VERIFY_PIXEL(image, 12, 12, Red);
    VERIFY_PIXEL(image, 38, 38, Red);
    VERIFY_PIXEL(image, 5, 25, White);
    VERIFY_PIXEL(image, 45, 25, White);
    VERIFY_PIXEL(image, 25, 5, White);
    VERIFY_PIXEL(image, 25, 45, White);
}

void TestMetafile::saveAndRestore()
{
    // Saved states hold the mapping, the selected objects and the clipping;
    // relative restores pop several, a restore past the stack does nothing.
    const QByteArray emf = TEmf()
                               .Fill(Red)
                               .Brush(3, 0, Blue)
                               .SaveDC()                // 1: red, no clip
                               .Select(3)
                               .WindowOrg(-50, 0)
                               .IntersectClip(0, 0, 10, 10)
                               .SaveDC()                // 2: blue, moved, clipped
                               .WindowOrg(0, -50)
                               .RestoreDC(-2)           // back to 1
                               .Rectangle(10, 10, 40, 40)
                               .RestoreDC(-5)           // nothing saved that deep
                               .SaveDC()
                               .Select(3)
                               .RestoreDC(1)            // absolute: the first saved state
                               .Rectangle(50, 50, 80, 80)
                               .Bytes();
    Keep("save-restore.emf", emf);
    const QImage image = DrawBytes(emf, "emf");
    VERIFY_PIXEL(image, 25, 25, Red);
    VERIFY_PIXEL(image, 75, 25, White);
    VERIFY_PIXEL(image, 65, 65, Red);

    // WMF: the same with the 16-bit records.
    const QByteArray wmf = TWmf()
                               .Fill(Red)
                               .Brush(0, Blue)
                               .SaveDC()
                               .Select(2)
                               .WindowOrg(-500, 0)
                               .RestoreDC(-1)
                               .Rectangle(100, 100, 400, 400)
                               .Bytes();
    const QImage w = DrawBytes(wmf, "wmf", QSize(100, 100));
    VERIFY_PIXEL(w, 25, 25, Red);
    VERIFY_PIXEL(w, 75, 25, White);
}

void TestMetafile::clipping_data()
{
    // Clipping set up, then the whole frame filled red.
    QTest::addColumn<QByteArray>("emf");
    QTest::addColumn<QPoint>("inside");
    QTest::addColumn<QPoint>("outside");
    auto base = [] { return TEmf().Fill(Red); };
    auto fill = [](TEmf e) { return e.Rectangle(-10, -10, 110, 110).Bytes(); };
    QTest::newRow("intersect") << fill(base().IntersectClip(10, 10, 40, 40)) << QPoint(25, 25) << QPoint(50, 50);
    QTest::newRow("exclude") << fill(base().ExcludeClip(10, 10, 40, 40)) << QPoint(50, 50) << QPoint(25, 25);
    QTest::newRow("intersect twice")
        << fill(base().IntersectClip(10, 10, 40, 40).IntersectClip(25, 25, 60, 60)) << QPoint(32, 32) << QPoint(15, 15);
    QTest::newRow("intersect twice, outside second")
        << fill(base().IntersectClip(10, 10, 40, 40).IntersectClip(25, 25, 60, 60)) << QPoint(32, 32) << QPoint(50, 50);
    QTest::newRow("region copy") << fill(base().SelectClipRects(5, {QRect(10, 10, 30, 30)})) << QPoint(25, 25)
                                 << QPoint(60, 60);
    QTest::newRow("region or")
        << fill(base().SelectClipRects(5, {QRect(10, 10, 20, 20)}).SelectClipRects(2, {QRect(60, 60, 20, 20)}))
        << QPoint(70, 70) << QPoint(45, 45);
    QTest::newRow("region diff")
        << fill(base().SelectClipRects(5, {QRect(10, 10, 60, 60)}).SelectClipRects(4, {QRect(30, 30, 20, 20)}))
        << QPoint(15, 15) << QPoint(40, 40);
    QTest::newRow("region reset") << fill(base().IntersectClip(10, 10, 40, 40).Rec(75, {0, 5})) << QPoint(60, 60)
                                  << QPoint(-1, -1);
    QTest::newRow("clip path") << fill(base().Rec(59, {}).Ellipse(0, 0, 96, 96).Rec(60, {}).Rec(67, {5}))
                               << QPoint(48, 48) << QPoint(4, 4);
    QTest::newRow("offset clip") << fill(base().IntersectClip(10, 10, 40, 40).Rec(26, {30, 30})) << QPoint(55, 55)
                                 << QPoint(25, 25);
    QTest::newRow("meta region stays")
        << fill(base().IntersectClip(10, 10, 60, 60).Rec(28, {}).Rec(75, {0, 5})) << QPoint(20, 20) << QPoint(70, 70);
    QTest::newRow("clip in world units")
        << fill(base().World(2, 0, 0, 2, 0, 0).IntersectClip(5, 5, 20, 20).World(1, 0, 0, 1, 0, 0)) << QPoint(25, 25)
        << QPoint(45, 45);
    QTest::newRow("restore drops clip")
        << fill(base().SaveDC().IntersectClip(10, 10, 40, 40).RestoreDC(-1)) << QPoint(60, 60) << QPoint(-1, -1);
}

void TestMetafile::clipping()
{
    QFETCH(QByteArray, emf);
    QFETCH(QPoint, inside);
    QFETCH(QPoint, outside);
    Keep(QStringLiteral("clip-%1.emf").arg(QTest::currentDataTag()).replace(QRegularExpression("[ ,]+"), "-"), emf);
    const QImage image = DrawBytes(emf, "emf");
    VERIFY_PIXEL(image, inside.x(), inside.y(), Red);
    if (outside.x() >= 0)
        VERIFY_PIXEL(image, outside.x(), outside.y(), White);
}

void TestMetafile::wmfRegionClip()
{
    // A region of two scans (an L shape) selected as clipping region.
    QByteArray region;
    auto w = [&](int v) { Put16(region, v); };
    w(0); w(6); Put32(region, 0); w(0); w(2); w(4);
    w(100); w(100); w(600); w(600); // bounding box
    w(2); w(100); w(300); w(100); w(600); w(2); // scan 1: y 100..300, x 100..600
    w(2); w(300); w(600); w(100); w(300); w(2); // scan 2: y 300..600, x 100..300
    const QByteArray wmf = TWmf()
                               .Fill(Red)
                               .Rec(0x06FF, {}, region) // slot 2
                               .Rec(0x012C, {2})
                               .Rectangle(0, 0, 1000, 1000)
                               .Bytes();
    Keep("region-clip.wmf", wmf);
    const QImage image = DrawBytes(wmf, "wmf", QSize(100, 100));
    VERIFY_PIXEL(image, 50, 20, Red);
    VERIFY_PIXEL(image, 20, 50, Red);
    VERIFY_PIXEL(image, 50, 50, White);
    VERIFY_PIXEL(image, 80, 80, White);
}

// ---------------------------------------------------------------------------
// Pens and brushes

void TestMetafile::onePixelPenAtHighResolution()
{
    // A zero-width pen is one pixel of the picture at its own size, so at
    // 600 dpi (6.25 times 96) it is about six device pixels wide, not one;
    // a 10-unit pen is ten pixels, and 62 at 600 dpi.
    const QByteArray emf = TEmf()
                               .Pen(1, 0, 0, Black)
                               .Select(1)
                               .MoveTo(10, 30)
                               .LineTo(86, 30)
                               .Pen(2, 0x10200, 10, Black) // flat ends
                               .Select(2)
                               .MoveTo(10, 60)
                               .LineTo(86, 60)
                               .Bytes();
    Keep("pens.emf", emf);
    const auto g = Load(emf, "emf");
    const QImage normal = Draw(*g);
    QVERIFY(DarkRun(normal, 48, 20, 40) >= 1 && DarkRun(normal, 48, 20, 40) <= 2);
    QVERIFY(std::abs(DarkRun(normal, 48, 45, 80) - 10) <= 1);
    const QImage fine = Draw(*g, QSize(600, 600));
    const int hairline = DarkRun(fine, 300, 150, 230);
    QVERIFY2(hairline >= 5 && hairline <= 8, qPrintable(QString::number(hairline)));
    const int wide = DarkRun(fine, 300, 320, 430);
    QVERIFY2(std::abs(wide - 62) <= 2, qPrintable(QString::number(wide)));
}

void TestMetafile::penStyles()
{
    // Dashes of a one-pixel pen are 18 pixels on and 6 off; a null pen draws
    // nothing; square ends reach past the end points, flat ones do not.
    const QByteArray emf = TEmf()
                               .Pen(1, 1, 0, Black) // PS_DASH
                               .Select(1)
                               .MoveTo(0, 10)
                               .LineTo(96, 10)
                               .Pen(2, 5, 0, Black) // PS_NULL
                               .Select(2)
                               .MoveTo(0, 30)
                               .LineTo(96, 30)
                               .Pen(3, 0x10100, 8, Black) // square ends
                               .Select(3)
                               .MoveTo(30, 50)
                               .LineTo(60, 50)
                               .Pen(4, 0x10200, 8, Black) // flat ends
                               .Select(4)
                               .MoveTo(30, 70)
                               .LineTo(60, 70)
                               .Bytes();
    Keep("pen-styles.emf", emf);
    const QImage image = DrawBytes(emf, "emf");
    const TRuns dashes = Runs(image, 10);
    QVERIFY2(dashes.Count == 4, qPrintable(QString::number(dashes.Count)));
    QVERIFY2(std::abs(dashes.FirstLength - 18) <= 1 && std::abs(dashes.Period - 24) <= 1,
             qPrintable(QStringLiteral("%1 %2").arg(dashes.FirstLength).arg(dashes.Period)));
    QCOMPARE(Runs(image, 30).Count, 0);
    VERIFY_PIXEL(image, 27, 50, Black);
    VERIFY_PIXEL(image, 27, 70, White);
    VERIFY_PIXEL(image, 32, 70, Black);
}

void TestMetafile::rasterOperation()
{
    // R2_XORPEN: a white brush on white gives black inside, the blue pen on
    // white gives yellow, and the interior is not combined twice.
    const QByteArray emf = TEmf()
                               .Pen(1, 0x10000, 6, Blue)
                               .Select(1)
                               .Brush(2, 0, White)
                               .Select(2)
                               .Rec(20, {7})
                               .Rectangle(20, 20, 76, 76)
                               .Rec(20, {11}) // R2_NOP: nothing
                               .Rectangle(0, 0, 10, 10)
                               .Bytes();
    Keep("rop2.emf", emf);
    const QImage image = DrawBytes(emf, "emf");
    VERIFY_PIXEL(image, 48, 48, Black);
    VERIFY_PIXEL(image, 20, 48, qRgb(255, 255, 0));
    VERIFY_PIXEL(image, 5, 5, White);
    VERIFY_PIXEL(image, 0, 0, White);
}

void TestMetafile::rasterOperationTable_data()
{
    QTest::addColumn<int>("rop");
    QTest::addColumn<quint32>("expected"); // for pen P = 0xCC9933 over D = 0x3366AA
    const quint32 p = 0xCC9933, d = 0x3366AA, all = 0xFFFFFF;
    QTest::newRow("black") << 1 << 0u;
    QTest::newRow("not merge pen") << 2 << (~(p | d) & all);
    QTest::newRow("mask not pen") << 3 << (~p & d & all);
    QTest::newRow("not copy pen") << 4 << (~p & all);
    QTest::newRow("mask pen not") << 5 << (p & ~d & all);
    QTest::newRow("not") << 6 << (~d & all);
    QTest::newRow("xor pen") << 7 << ((p ^ d) & all);
    QTest::newRow("not mask pen") << 8 << (~(p & d) & all);
    QTest::newRow("mask pen") << 9 << (p & d);
    QTest::newRow("not xor pen") << 10 << (~(p ^ d) & all);
    QTest::newRow("nop") << 11 << d;
    QTest::newRow("merge not pen") << 12 << ((~p | d) & all);
    QTest::newRow("copy pen") << 13 << p;
    QTest::newRow("merge pen not") << 14 << ((p | ~d) & all);
    QTest::newRow("merge pen") << 15 << (p | d);
    QTest::newRow("white") << 16 << all;
}

void TestMetafile::rasterOperationTable()
{
    // Every binary raster operation, bit by bit, on a device that can: a
    // brush of 0xCC9933 without an outline over a field of 0x3366AA.
    QFETCH(int, rop);
    QFETCH(quint32, expected);
    const QByteArray emf = TEmf()
                               .Pen(1, 5, 0, Black) // PS_NULL
                               .Select(1)
                               .Brush(2, 0, qRgb(0x33, 0x66, 0xAA))
                               .Select(2)
                               .Rectangle(0, 0, 96, 96)
                               .Brush(3, 0, qRgb(0xCC, 0x99, 0x33))
                               .Select(3)
                               .Rec(20, {rop})
                               .Rectangle(20, 20, 76, 76)
                               .Bytes();
    const QImage image = DrawBytes(emf, "emf");
    QCOMPARE(Hex(image.pixel(48, 48)), Hex(expected));
}

void TestMetafile::hatchAtHighResolution_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("screen") << 1;
    QTest::newRow("600 dpi") << 6; // 576 pixels for a 96-pixel picture
}

void TestMetafile::hatchAtHighResolution()
{
    // A vertical hatch repeats every 8 pixels of the picture, so its
    // twelve lines stay twelve at 600 dpi instead of turning into grey.
    QFETCH(int, scale);
    const QByteArray emf =
        TEmf().Select(0x80000008).Brush(1, 2, Black, 1).Select(1).BkMode(1).Rectangle(0, 0, 96, 96).Bytes();
    Keep("hatch.emf", emf);
    const QImage image = DrawBytes(emf, "emf", QSize(96 * scale, 96 * scale));
    const TRuns runs = Runs(image, 48 * scale);
    QCOMPARE(runs.Count, 12);
    QVERIFY2(std::abs(runs.Period - 8 * scale) <= 1, qPrintable(QString::number(runs.Period)));
    QVERIFY2(std::abs(runs.FirstLength - scale) <= 1, qPrintable(QString::number(runs.FirstLength)));
    // Transparent background: the gaps stay white; opaque would paint them.
    VERIFY_PIXEL(image, 3 * scale + scale / 2, 48 * scale, White);
    const QByteArray opaque =
        TEmf().Select(0x80000008).Brush(1, 2, Black, 1).Select(1).Rec(25, {Ref(Red)}).Rectangle(0, 0, 96, 96).Bytes();
    const QImage o = DrawBytes(opaque, "emf", QSize(96 * scale, 96 * scale));
    VERIFY_PIXEL(o, 3 * scale + scale / 2, 48 * scale, Red);
}

// ---------------------------------------------------------------------------
// Text

void TestMetafile::textAlignment_data()
{
    QTest::addColumn<int>("align");
    QTest::newRow("left top") << 0;
    QTest::newRow("right") << 2;
    QTest::newRow("center") << 6;
    QTest::newRow("baseline") << 24;
    QTest::newRow("bottom") << 8;
    QTest::newRow("center baseline") << 30;
}

void TestMetafile::textAlignment()
{
    QFETCH(int, align);
    // "HHH" in a 20-pixel Arial at (48, 48).
    const QByteArray emf = TEmf().Font(1, -20, "Arial").Select(1).BkMode(1).TextAlign(align).Text(48, 48, "HHH").Bytes();
    Keep(QStringLiteral("text-%1.emf").arg(align), emf);
    const QRect ink = Ink(DrawBytes(emf, "emf"));
    QVERIFY(!ink.isEmpty());
    QFont font("Liberation Sans");
    font.setPixelSize(20);
    const QFontMetricsF m(font);
    const int horizontal = align & 6;
    const int vertical = align & 24;
    const double width = m.horizontalAdvance("HHH");
    QVERIFY2(std::abs(ink.width() - width) <= 4, qPrintable(QString::number(ink.width())));
    if (horizontal == 0)
        QVERIFY2(std::abs(ink.left() - 48) <= 3, qPrintable(QString::number(ink.left())));
    else if (horizontal == 2)
        QVERIFY2(std::abs(ink.right() + 1 - 48) <= 3, qPrintable(QString::number(ink.right())));
    else
        QVERIFY2(std::abs(ink.center().x() - 48) <= 2, qPrintable(QString::number(ink.center().x())));
    const double capHeight = m.capHeight();
    if (vertical == 24) // baseline: the capitals stand on the reference line
        QVERIFY2(std::abs(ink.bottom() + 1 - 48) <= 1, qPrintable(QString::number(ink.bottom())));
    else if (vertical == 8) // bottom: the descent lies below the capitals
        QVERIFY2(std::abs(ink.bottom() + 1 - (48 - m.descent())) <= 1.5, qPrintable(QString::number(ink.bottom())));
    else // top: the ascent lies above the capitals
        QVERIFY2(std::abs(ink.top() - (48 + m.ascent() - capHeight)) <= 1.5, qPrintable(QString::number(ink.top())));
}

void TestMetafile::textUpdatesCurrentPosition()
{
    // TA_UPDATECP: the text starts at the current position and moves it, so
    // two runs follow each other.
    const QByteArray emf = TEmf()
                               .Font(1, -20, "Arial")
                               .Select(1)
                               .BkMode(1)
                               .TextAlign(24 | 1)
                               .MoveTo(5, 48)
                               .Text(0, 0, "HH")
                               .Text(0, 0, "HH")
                               .Bytes();
    Keep("text-update-cp.emf", emf);
    const QRect ink = Ink(DrawBytes(emf, "emf"));
    QFont font("Liberation Sans");
    font.setPixelSize(20);
    const double width = QFontMetricsF(font).horizontalAdvance("HHHH");
    QVERIFY2(std::abs(ink.left() - 5) <= 3, qPrintable(QString::number(ink.left())));
    QVERIFY2(std::abs(ink.right() - (5 + width)) <= 4, qPrintable(QString::number(ink.right())));
    QVERIFY2(std::abs(ink.bottom() + 1 - 48) <= 1, qPrintable(QString::number(ink.bottom())));

    // Advances given by the record place each character.
    const QByteArray spaced =
        TEmf().Font(1, -20, "Arial").Select(1).BkMode(1).TextAlign(24).Text(5, 48, "HH", 0, {60, 20}).Bytes();
    const QRect s = Ink(DrawBytes(spaced, "emf"));
    QVERIFY2(s.right() > 65 && s.right() < 82, qPrintable(QString::number(s.right())));
}

void TestMetafile::textEscapement()
{
    // An escapement of 90 degrees runs the text upwards from its reference
    // point; the page's flip of y (MM_LOMETRIC) keeps text upright.
    const QByteArray up =
        TEmf().Font(1, -16, "Arial", 900).Select(1).BkMode(1).TextAlign(24).Text(48, 90, "HHHH").Bytes();
    Keep("text-escapement.emf", up);
    const QRect ink = Ink(DrawBytes(up, "emf"));
    QVERIFY2(ink.height() > 2 * ink.width(), qPrintable(QStringLiteral("%1x%2").arg(ink.width()).arg(ink.height())));
    QVERIFY(ink.bottom() <= 90 && ink.bottom() >= 80);
    QVERIFY(ink.right() <= 49);

    const QByteArray flipped =
        TEmf().MapMode(2).Font(1, -42, "Arial").Select(1).BkMode(1).TextAlign(24).Text(26, -130, "HHH").Bytes();
    const QRect f = Ink(DrawBytes(flipped, "emf"));
    QVERIFY2(f.width() > f.height(), qPrintable(QStringLiteral("%1x%2").arg(f.width()).arg(f.height())));
    QVERIFY2(std::abs(f.bottom() + 1 - 49) <= 2, qPrintable(QString::number(f.bottom()))); // 130 * 0.378
}

void TestMetafile::fontWidth_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("stretch");
    // A font's width field is its average character width as Windows gives
    // it (Arial 904 and Times New Roman 821 units of 2048 to the em), so a
    // metafile that states the natural width draws the face unstretched.
    QTest::newRow("Arial, natural width") << "Arial" << 9 << 1.0;       // 20 * 904 / 2048 = 8.8
    QTest::newRow("Arial, twice") << "Arial" << 18 << 2.0;
    QTest::newRow("Times New Roman, natural") << "Times New Roman" << 8 << 1.0; // 20 * 821 / 2048 = 8.0
    QTest::newRow("no width: natural") << "Arial" << 0 << 1.0;
}

void TestMetafile::fontWidth()
{
    QFETCH(QString, face);
    QFETCH(int, width);
    QFETCH(double, stretch);
    const auto inkWidth = [&](int w) {
        const QByteArray emf =
            TEmf().Font(1, -20, face, 0, 400, 1, w).Select(1).BkMode(1).TextAlign(24).Text(5, 48, "HHH").Bytes();
        return Ink(DrawBytes(emf, "emf")).width();
    };
    const double natural = inkWidth(0);
    const double drawn = inkWidth(width);
    QVERIFY(natural > 30);
    QVERIFY2(std::abs(drawn / natural - stretch) <= 0.06 * stretch,
             qPrintable(QStringLiteral("%1 against %2").arg(drawn).arg(natural)));
}

// Font records and mappings that squeeze, shear, shrink or blow up the
// glyphs. Each must draw without harm at every size (the raster engine's
// glyph cache must never see a glyph it cannot render); those a user could
// read still show.
void TestMetafile::degenerateFonts_data()
{
    QTest::addColumn<QByteArray>("emf");
    QTest::addColumn<bool>("readable"); // shows ink at a normal size
    auto text = [](TEmf& e) -> TEmf& { return e.Select(1).BkMode(1).TextAlign(24).Text(20, 60, "HHH"); };
    // Text turned and squeezed into a band a few pixels thick and thousands
    // long (as fuzzing found it: the font engine fails to render such a band
    // lying along the lines, and the glyph cache then reads no pixels).
    struct TBand {
        int Thickness, Length, Escapement;
    };
    for (const TBand band : {TBand{1, 2000, 450}, TBand{2, 8000, 300}, TBand{8, 2000, 1200}}) {
        TEmf e;
        e.MapMode(8).WindowExt(1000, 100000).ViewportExt(band.Length * 10, band.Thickness * 250);
        e.Font(1, -100, "Arial", band.Escapement).Select(1).BkMode(1);
        e.TextA(4800 / band.Length, 19200 / band.Thickness, "EMF GDI");
        QTest::addRow("lying band %d by %d pixels, turned %d tenths of a degree", band.Thickness, band.Length,
                      band.Escapement)
            << e.Bytes() << false;
    }
    {
        TEmf e;
        e.MapMode(8).WindowExt(100000, 1000).ViewportExt(1000, 20000);
        e.Font(1, -100, "Arial", 450).Select(1).BkMode(1).TextA(4800, 2, "EMF GDI");
        QTest::newRow("standing band 1 by 2000 pixels") << e.Bytes() << false;
    }
    {
        TEmf e;
        // x grows by three units for every unit of y.
        e.World(1, 0, 3, 1, 0, 0).Font(1, -20, "Arial").Select(1).BkMode(1).TextAlign(24).Text(0, 24, "H");
        QTest::newRow("sheared world transform") << e.Bytes() << true;
    }
    {
        TEmf e;
        e.World(1, 1, 1, 1.0001f, 0, 0).Font(1, -20, "Arial");
        QTest::newRow("nearly singular world transform") << text(e).Bytes() << false;
    }
    {
        TEmf e;
        e.World(0.001f, 0, 0, 1, 0, 0).Font(1, -20, "Arial", 900);
        QTest::newRow("turned in a squeezed world transform") << text(e).Bytes() << false;
    }
    {
        TEmf e;
        e.Font(1, 0, "Arial");
        QTest::newRow("height 0: the default size") << text(e).Bytes() << true;
    }
    {
        TEmf e;
        e.Font(1, -1, "Arial", 0, 400, 1, 1000000);
        QTest::newRow("one unit high, a million wide") << text(e).Bytes() << false;
    }
    {
        TEmf e;
        e.Font(1, -100, "Arial", 0, 400, 1, 1);
        QTest::newRow("a hundred high, one wide") << text(e).Bytes() << true;
    }
    {
        TEmf e;
        e.Font(1, -2147483647, "Arial", std::numeric_limits<int>::min(), -5);
        QTest::newRow("largest height, smallest escapement") << text(e).Bytes() << false;
    }
    {
        TEmf e;
        e.MapMode(8).WindowExt(1000000000, 1000000000).ViewportExt(1, 1).Font(1, -20, "Arial");
        QTest::newRow("glyphs of a billionth of a pixel") << text(e).Bytes() << false;
    }
    {
        TEmf e;
        e.MapMode(8).WindowExt(1, 1).ViewportExt(100000, 3).Font(1, -20, "Arial", 1800);
        QTest::newRow("upside down in a 33 000:1 mapping") << text(e).Bytes() << false;
    }
}

void TestMetafile::degenerateFonts()
{
    QFETCH(QByteArray, emf);
    QFETCH(bool, readable);
    Keep(QStringLiteral("degenerate-font-%1.emf").arg(QTest::currentDataTag()).replace(u' ', u'-'), emf);
    const auto g = Load(emf, "emf");
    // The fuzz target's size, the slot's and the printer's scale, and less
    // than a glyph.
    for (const QSize size : {QSize(97, 61), QSize(96, 96), QSize(1600, 1600), QSize(7, 3)}) {
        const QImage image = Draw(*g, size);
        if (readable && size == QSize(96, 96))
            QVERIFY(!Ink(image).isEmpty());
    }
}

void TestMetafile::fontFacesAndSymbol()
{
    // Arial is drawn with its metric twin; the Symbol face's letters are
    // Greek. Each pair must render identically.
    auto draw = [](const QString& face, int charset, const QString& wide, const QByteArray& narrow) {
        TEmf e;
        e.Font(1, -24, face, 0, 400, charset).Select(1).BkMode(1).TextAlign(24);
        if (narrow.isEmpty())
            e.Text(10, 60, wide);
        else
            e.TextA(10, 60, narrow);
        return DrawBytes(e.Bytes(), "emf");
    };
    QCOMPARE(draw("Arial", 0, "Cover", {}), draw("Liberation Sans", 0, "Cover", {}));
    QCOMPARE(draw("Times New Roman", 0, "Cover", {}), draw("Liberation Serif", 0, "Cover", {}));
    QCOMPARE(draw("Courier New", 0, "Cover", {}), draw("Liberation Mono", 0, "Cover", {}));
    QVERIFY(draw("Arial", 0, "Cover", {}) != draw("Liberation Serif", 0, "Cover", {}));
    const QImage symbol = draw("Symbol", 2, {}, "abg");
    QCOMPARE(symbol, draw("Liberation Sans", 0, QString::fromUtf8("αβγ"), {}));
    QCOMPARE(draw("Symbol", 2, QString(QChar(0xF061)), {}), draw("Liberation Sans", 0, QString::fromUtf8("α"), {}));
}

void TestMetafile::symbolFonts_data()
{
    // One glyph of each symbol font, from its own code, whatever character
    // set the font asks for, as a byte or as its private-use character.
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("charset");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    const QString pencil = QString::fromUtf8("\U0001F589");
    QTest::newRow("Wingdings") << "Wingdings" << 2 << "!" << pencil;
    QTest::newRow("Wingdings, ANSI character set") << "Wingdings" << 0 << "!" << pencil;
    QTest::newRow("Wingdings, private use") << "WINGDINGS" << 2 << QString(QChar(0xF021)) << pencil;
    QTest::newRow("Wingdings 2") << "Wingdings 2" << 2 << "P" << QString::fromUtf8("\U0001F5F8");
    QTest::newRow("Wingdings 3") << "Wingdings 3" << 2 << "!" << QString::fromUtf8("\u2B60");
    QTest::newRow("MT Extra") << "MT Extra" << 2 << "=" << QString::fromUtf8("\u226A");
}

void TestMetafile::symbolFonts()
{
    // The code draws the same as the Unicode character in the generic face,
    // and that is a glyph: neither the letter itself nor the empty box of a
    // character no installed font has.
    QFETCH(QString, face);
    QFETCH(int, charset);
    QFETCH(QString, code);
    QFETCH(QString, shown);
    auto draw = [](const QString& face, int charset, const QString& text) {
        TEmf e;
        e.Font(1, -32, face, 0, 400, charset).Select(1).BkMode(1).TextAlign(24);
        if (text.size() == 1 && text[0].unicode() < 0x80)
            e.TextA(10, 60, text.toLatin1());
        else
            e.Text(10, 60, text);
        return DrawBytes(e.Bytes(), "emf");
    };
    const QImage symbol = draw(face, charset, code);
    QCOMPARE(symbol, draw("Liberation Sans", 0, shown));
    QVERIFY(symbol != draw("Liberation Sans", 0, QString(QChar(code.back().unicode() & 0xFF))));
    QVERIFY(symbol != draw("Liberation Sans", 0, QString(QChar(0x0378))));
    QVERIFY(!Ink(symbol).isEmpty());
}

void TestMetafile::charsetDecoding_data()
{
    QTest::addColumn<int>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("dx");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("advances");
    QTest::newRow("ansi") << 0 << QByteArray("\x80\x93\xE9") << QList<int>{1, 2, 3} << QString::fromUtf8("€“é")
                          << QList<int>{1, 2, 3};
    QTest::newRow("cyrillic") << 204 << QByteArray("\xCF\xF0") << QList<int>{} << QString::fromUtf8("Пр") << QList<int>{};
    QTest::newRow("greek") << 161 << QByteArray("\xE1") << QList<int>{} << QString::fromUtf8("α") << QList<int>{};
    // A double-byte character takes the advances of both its bytes.
    QTest::newRow("shift-jis") << 128 << QByteArray("A\x82\xA0") << QList<int>{5, 7, 9} << QString::fromUtf8("Aあ")
                               << QList<int>{5, 16};
    QTest::newRow("symbol") << 2 << QByteArray("p\xA5") << QList<int>{} << QString::fromUtf8("π∞") << QList<int>{};
}

void TestMetafile::charsetDecoding()
{
    QFETCH(int, charset);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, dx);
    QFETCH(QString, text);
    QFETCH(QList<int>, advances);
    Metafile::TTextRun run;
    run.Bytes = bytes;
    run.Dx.assign(dx.begin(), dx.end());
    Metafile::TFontDef font;
    font.CharSet = static_cast<std::uint8_t>(charset);
    font.Face = charset == 2 ? QStringLiteral("Symbol") : QStringLiteral("Arial");
    bool hasAdvances = false;
    const auto clusters = Metafile::DecodeText(run, font, hasAdvances);
    QString decoded;
    QList<int> got;
    for (const auto& c : clusters) {
        decoded += c.Text;
        got.append(static_cast<int>(c.Advance));
    }
    QCOMPARE(decoded, text);
    QCOMPARE(hasAdvances, !dx.isEmpty());
    if (!advances.isEmpty())
        QCOMPARE(got, advances);
}

// ---------------------------------------------------------------------------
// Bitmaps

void TestMetafile::bitmaps_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"24", "24 top-down", "24 core", "32", "16", "16 bit fields", "8", "4", "1", "RLE8", "RLE4"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestMetafile::bitmaps()
{
    // A 2 x 2 DIB stretched over the frame: each quadrant one pixel.
    QFETCH(QString, kind);
    const TDib dib = QuadDib(kind);
    const QByteArray emf = TEmf().StretchDib(QRect(0, 0, 96, 96), dib).Bytes();
    Keep(QStringLiteral("dib-%1.emf").arg(kind).replace(u' ', u'-'), emf);
    const QImage image = DrawBytes(emf, "emf");
    VERIFY_PIXEL(image, 24, 24, QuadColor(kind, 0));
    VERIFY_PIXEL(image, 72, 24, QuadColor(kind, 1));
    VERIFY_PIXEL(image, 24, 72, QuadColor(kind, 2));
    VERIFY_PIXEL(image, 72, 72, QuadColor(kind, 3));
}

void TestMetafile::bitmapDecoding_data()
{
    // What a metafile's bitmaps need of the DIB decoder that bitmap files do
    // not: over a green background, a DIB whose top half is the first
    // colour and bottom half the second.
    QTest::addColumn<TDib>("dib");
    QTest::addColumn<QRgb>("top");
    QTest::addColumn<QRgb>("bottom");
    {
        // 5-6-5 bit fields: red 3 of 31 and blue 7 of 31 scale to 25 and 58
        // (copying the high bits into the low ones would give 24 and 57).
        TDib d;
        d.Width = 1;
        d.Height = 1;
        d.BitCount = 16;
        d.Compression = 3;
        d.Masks = {0xF800, 0x07E0, 0x001F};
        d.Bits = QByteArray("\x07\x18\x00\x00", 4);
        QTest::newRow("bit fields scaled") << d << qRgb(25, 0, 58) << qRgb(25, 0, 58);
    }
    TDib rle;
    rle.BitCount = 8;
    rle.Compression = 1;
    rle.Palette = {Red, qRgb(0, 128, 0), Blue, White};
    // A delta skips the bottom row: GDI leaves what was there (neither
    // colour 0, red, nor black).
    rle.Width = 1;
    rle.Bits = QByteArray("\x00\x02\x00\x01\x01\x02\x00\x01", 8);
    QTest::newRow("RLE skipped pixels keep the background") << rle << Blue << Green;
    rle.Bits = QByteArray("\x00\x02\x00\x02\x00\x01", 6);
    QTest::newRow("RLE skipping every row") << rle << Green << Green;
    // The data ends after the bottom row: what it drew is drawn.
    rle.Bits = QByteArray("\x01\x02\x00\x00", 4);
    QTest::newRow("RLE cut short") << rle << Green << Blue;
}

void TestMetafile::bitmapDecoding()
{
    QFETCH(TDib, dib);
    QFETCH(QRgb, top);
    QFETCH(QRgb, bottom);
    const QByteArray emf =
        TEmf().Fill(Green).Rectangle(0, 0, 97, 97).StretchDib(QRect(0, 0, 96, 96), dib).Bytes();
    const QImage image = DrawBytes(emf, "emf");
    QCOMPARE(Hex(image.pixel(48, 24)), Hex(top));
    QCOMPARE(Hex(image.pixel(48, 72)), Hex(bottom));
}

void TestMetafile::wmfBitmaps()
{
    // STRETCHDIB, DIBSTRETCHBLT and SETDIBTODEV of the same 2 x 2 bitmap:
    // the first two stretch it over a quarter of the picture each, the last
    // copies it pixel for pixel (device units).
    const TDib dib = QuadDib("24");
    const QByteArray packed = dib.Packed();
    const QByteArray wmf = TWmf(QRect(0, 0, 1000, 1000), 1000)
                               .Rec(0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 500, 500, 0, 0}, packed)
                               .Rec(0x0B41, {0x0020, 0x00CC, 2, 2, 0, 0, 500, 500, 500, 500}, packed)
                               .Rec(0x0D33, {0, 2, 0, 0, 0, 2, 2, 900, 900}, packed)
                               .Bytes();
    Keep("bitmaps.wmf", wmf);
    const QImage image = DrawBytes(wmf, "wmf", QSize(1000, 1000));
    VERIFY_PIXEL(image, 100, 100, Red);
    VERIFY_PIXEL(image, 400, 400, White);
    VERIFY_PIXEL(image, 600, 600, Red);
    VERIFY_PIXEL(image, 900, 600, Green);
    VERIFY_PIXEL(image, 899, 899, White);
    VERIFY_PIXEL(image, 900, 900, Red); // the pixel-sized copy: its top-left pixel
    VERIFY_PIXEL(image, 901, 901, White);
    VERIFY_PIXEL(image, 903, 903, White);
}

// ---------------------------------------------------------------------------
// Sizes and kinds

void TestMetafile::sizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QSize>("size");
    QTest::newRow("emf frame") << TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes() << "emf" << QSize(96, 96);
    // 50.8 x 25.4 mm on a 300 dpi device: two inches by one.
    QTest::newRow("emf frame, 300 dpi device")
        << TEmf(QRect(0, 0, 5080, 2540), QSize(3000, 3000), QSize(254, 254)).Fill(Red).Rectangle(0, 0, 600, 300).Bytes()
        << "emf" << QSize(192, 96);
    QTest::newRow("placeable") << TWmf(QRect(0, 0, 1440, 720), 1440).Fill(Red).Rectangle(0, 0, 1440, 720).Bytes()
                               << "wmf" << QSize(96, 48);
    QTest::newRow("window extent, twips")
        << TWmf(QRect(), 0, false).WindowExt(1440, 2880).Fill(Red).Rectangle(0, 0, 1440, 2880).Bytes() << "wmf"
        << QSize(96, 192);
    // No size at all: what the records draw, in pixels.
    QTest::newRow("measured") << TWmf(QRect(), 0, false).Fill(Red).Rectangle(10, 10, 60, 40).Bytes() << "wmf"
                              << QSize(50, 30);
}

void TestMetafile::sizes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, extension);
    QFETCH(QSize, size);
    const auto g = Load(bytes, extension);
    QVERIFY2(std::abs(g->Width() - size.width()) <= 1 && std::abs(g->Height() - size.height()) <= 1,
             qPrintable(QStringLiteral("%1x%2").arg(g->Width()).arg(g->Height())));
    // The frame fills the picture: its centre is drawn red.
    const QImage image = Draw(*g);
    VERIFY_PIXEL(image, image.width() / 4, image.height() / 4, Red);
}

void TestMetafile::smallest_data()
{
    // Pictures of 1 x 1, 1 x 9 and 9 x 1 pixels however their size is given
    // (EMF frame, placeable header, window extent, drawn bounds), filled;
    // and bitmaps of those sizes in every layout, drawn pixel for pixel.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QImage>("expected");
    using ReaderTest::Level;
    const QList<QRgb> table = ReaderTest::LevelPalette();
    for (const QSize size : ReaderTest::SmallestSizes()) {
        const int w = size.width(), h = size.height();
        const auto name = [size](const QString& what) { return ReaderTest::SmallName(what, size); };
        const QImage red = ReaderTest::Expected(size, [](int, int) { return Red; });
        // A frame of w x h pixels at 96 dpi, in hundredths of a millimetre.
        const QRect frame(0, 0, (w * 2540 + 48) / 96, (h * 2540 + 48) / 96);
        QTest::newRow(name("EMF frame")) << TEmf(frame).Bounds(QRect(0, 0, w, h)).Fill(Red).Rectangle(0, 0, w + 1, h + 1).Bytes()
                                         << "emf" << red;
        QTest::newRow(name("placeable")) << TWmf(QRect(0, 0, w, h), 96).Fill(Red).Rectangle(0, 0, w + 1, h + 1).Bytes()
                                         << "wmf" << red;
        QTest::newRow(name("window extent")) << TWmf(QRect(), 0, false).WindowExt(w * 15, h * 15).Fill(Red)
                                                    .Rectangle(0, 0, w * 15 + 15, h * 15 + 15).Bytes()
                                             << "wmf" << red;
        QTest::newRow(name("drawn bounds")) << TWmf(QRect(), 0, false).Fill(Red).Rectangle(3, 4, 3 + w, 4 + h).Bytes()
                                            << "wmf" << red;
        for (const char* kind : {"1", "4", "8", "16", "24", "32", "RLE4", "RLE8"}) {
            const QByteArray k(kind);
            TDib dib;
            dib.Width = w;
            dib.Height = h;
            dib.BitCount = k.startsWith("RLE") ? k.mid(3).toInt() : k.toInt();
            dib.Compression = k == "RLE8" ? 1 : k == "RLE4" ? 2 : 0;
            const int levels = dib.BitCount <= 8 ? 1 << dib.BitCount : 32;
            if (dib.BitCount <= 8)
                dib.Palette = table.first(levels);
            const auto colour = [&](int x, int y) {
                if (dib.BitCount <= 8)
                    return table[Level(x, y, levels)];
                const auto c = [&](int s) { return dib.BitCount == 16 ? (Level(x, y + s, 32) * 255 + 15) / 31 : Level(x, y + s, 256); };
                return qRgb(c(0), c(1), c(2));
            };
            for (int y = h - 1; y >= 0; --y) { // the bottom row first
                QByteArray row;
                for (int x = 0; x < w; ++x) {
                    const int i = Level(x, y, levels);
                    if (dib.Compression) {
                        row += QByteArray(1, '\1') + char(dib.BitCount == 4 ? i << 4 : i);
                    } else if (dib.BitCount < 8) {
                        if (x * dib.BitCount % 8 == 0)
                            row.append('\0');
                        row.back() = char(row.back() | i << (8 - dib.BitCount - x * dib.BitCount % 8));
                    } else if (dib.BitCount == 8) {
                        row.append(char(i));
                    } else if (dib.BitCount == 16) {
                        const int v = Level(x, y, 32) << 10 | Level(x, y + 1, 32) << 5 | Level(x, y + 2, 32);
                        row.append(char(v)).append(char(v >> 8));
                    } else {
                        const QRgb c = colour(x, y);
                        row.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
                        if (dib.BitCount == 32)
                            row.append('\0');
                    }
                }
                if (dib.Compression)
                    row += QByteArray(y ? "\0\0" : "\0\1", 2);
                else
                    row.append(QByteArray((4 - row.size() % 4) % 4, '\0'));
                dib.Bits += row;
            }
            QTest::newRow(name(QStringLiteral("%1-bit bitmap").arg(kind)))
                << TEmf(frame).Bounds(QRect(0, 0, w, h)).StretchDib(QRect(0, 0, w, h), dib).Bytes() << "emf"
                << ReaderTest::Expected(size, colour);
        }
    }
}

void TestMetafile::smallest()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, extension);
    QFETCH(QImage, expected);
    ReaderTest::VerifyDecodes(bytes, extension, expected, 1); // 5-bit samples scale to 8 by repeating bits
}

void TestMetafile::embeddedEmf()
{
    // A WMF carrying an EMF copy in two MFCOMMENT escapes draws the copy;
    // a copy whose pieces do not add up is left aside.
    const QByteArray emf = TEmf().Fill(Green).Rectangle(0, 0, 96, 96).Bytes();
    auto wmfWith = [&](bool broken) {
        TWmf wmf;
        const int half = emf.size() / 2;
        for (int part = 0; part < 2; ++part) {
            const QByteArray chunk = part == 0 ? emf.left(half) : emf.mid(half);
            QByteArray data;
            Put32(data, 0x43464D57);
            Put32(data, 1);
            Put32(data, 0x00010000);
            Put16(data, 0);
            Put32(data, 0);
            Put32(data, 2);
            Put32(data, chunk.size());
            Put32(data, part == 0 ? emf.size() - half : 0);
            Put32(data, emf.size() + (broken && part == 1 ? 4 : 0));
            data += chunk;
            wmf.Rec(0x0626, {15, int(data.size())}, data);
        }
        return wmf.Fill(Red).Rectangle(0, 0, 1000, 1000).Bytes();
    };
    Keep("embedded-emf.wmf", wmfWith(false));
    VERIFY_PIXEL(DrawBytes(wmfWith(false), "wmf"), 48, 48, Green);
    VERIFY_PIXEL(DrawBytes(wmfWith(true), "wmf"), 48, 48, Red);
}

// ---------------------------------------------------------------------------
// EMF+

namespace {

using MetafileWriter::TPlus;

constexpr QRgb PlusRed = 0xFFFF0000, PlusGreen = 0xFF00A000, PlusBlue = 0xFF0000FF;

// FillRects of one ARGB colour.
QByteArray FillRect(QRectF r, QRgb argb)
{
    return TPlus::TData().U32(argb).U32(1).F({float(r.x()), float(r.y()), float(r.width()), float(r.height())});
}

// A 7-bit or 15-bit offset of a relative point.
QByteArray Relative(int v)
{
    QByteArray b;
    if (v >= -64 && v < 64)
        b.append(char(v & 0x7F));
    else
        b.append(char(0x80 | ((v >> 8) & 0x7F))).append(char(v & 0xFF));
    return b;
}

// One picture from EMF+ records, then GDI records after them.
QByteArray PlusFile(TPlus& plus, const std::function<void(TEmf&)>& after = {})
{
    TEmf e;
    e.Raw(plus.Comment());
    if (after)
        after(e);
    return e.Bytes();
}

} // namespace

void TestMetafile::emfPlus_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QPoint>>("at");
    QTest::addColumn<QList<QRgb>>("expected");
    const QRgb white = 0xFFFFFFFF, black = 0xFF000000;
    const QByteArray full = FillRect(QRectF(0, 0, 96, 96), PlusRed);
    {
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(10, 10, 40, 40), PlusRed));
        QTest::newRow("rectangle") << PlusFile(p) << QList<QPoint>{{30, 30}, {70, 70}} << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 96, 96), 0x80FF0000));
        QTest::newRow("alpha") << PlusFile(p) << QList<QPoint>{{48, 48}} << QList<QRgb>{qRgb(255, 127, 127)};
    }
    {
        TPlus p;
        p.Header().Object(0, 1, TPlus::SolidBrush(PlusBlue)).Rec(0x400E, 0, TPlus::TData().U32(0).F({8, 8, 80, 80}));
        QTest::newRow("brush object, ellipse")
            << PlusFile(p) << QList<QPoint>{{48, 48}, {10, 10}} << QList<QRgb>{PlusBlue, white};
    }
    {
        // An object in two pieces: the total size, then the rest.
        const QByteArray brush = TPlus::SolidBrush(PlusBlue);
        TPlus p;
        p.Header()
            .Object(0, 1, brush.left(6), true, brush.size())
            .Object(0, 1, brush.mid(6))
            .Rec(0x400E, 0, TPlus::TData().U32(0).F({8, 8, 80, 80}));
        QTest::newRow("continued object") << PlusFile(p) << QList<QPoint>{{48, 48}} << QList<QRgb>{PlusBlue};
    }
    {
        // GDI+ draws a dual file from its EMF+ records; the GDI ones are
        // the fallback for other programs.
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusGreen));
        QTest::newRow("dual file, fallback skipped")
            << PlusFile(p, [](TEmf& e) { e.Fill(black).Rectangle(40, 40, 90, 90); })
            << QList<QPoint>{{10, 10}, {60, 60}} << QList<QRgb>{PlusGreen, white};
    }
    {
        // After GetDC the GDI records draw, up to the next EMF+ record.
        TPlus p;
        p.Header().GetDC();
        const QByteArray first = p.Comment();
        p.Rec(0x4025, 0, TPlus::TData().U32(1));
        const QByteArray second = p.Comment();
        TEmf e;
        e.Raw(first).Fill(black).Rectangle(40, 40, 90, 90).Raw(second).Rectangle(0, 0, 30, 30);
        QTest::newRow("GetDC") << e.Bytes() << QList<QPoint>{{60, 60}, {15, 15}} << QList<QRgb>{black, white};
    }
    {
        // A record of a kind not played (here terminal server clipping)
        // ends the GetDC window as well.
        TPlus p;
        p.Header().GetDC();
        const QByteArray first = p.Comment();
        p.Rec(0x403A, 0, TPlus::TData().U32(0));
        const QByteArray second = p.Comment();
        TEmf e;
        e.Raw(first).Fill(black).Rectangle(40, 40, 90, 90).Raw(second).Rectangle(0, 0, 30, 30);
        QTest::newRow("GetDC, ended by any record")
            << e.Bytes() << QList<QPoint>{{60, 60}, {15, 15}} << QList<QRgb>{black, white};
    }
    {
        // A record running past its comment: the stream is damaged and the
        // GDI records draw the picture.
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusGreen));
        QByteArray comment = p.Comment();
        qToLittleEndian<quint32>(4096, comment.data() + 16 + 28 + 4);
        TEmf e;
        e.Raw(comment).Fill(black).Rectangle(40, 40, 90, 90);
        QTest::newRow("damaged stream, GDI drawn")
            << e.Bytes() << QList<QPoint>{{10, 10}, {60, 60}} << QList<QRgb>{white, black};
    }
    {
        TPlus p;
        p.Header()
            .Rec(0x402A, 0, TPlus::TData().F({1, 0, 0, 1, 50, 0}))
            .Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusRed));
        QTest::newRow("world transform")
            << PlusFile(p) << QList<QPoint>{{60, 10}, {10, 10}} << QList<QRgb>{PlusRed, white};
    }
    {
        // Rotated by 90 degrees, then moved right: the translation applies
        // after (A flag) the rotation.
        TPlus p;
        p.Header()
            .Rec(0x402F, 0, TPlus::TData().F({90}))
            .Rec(0x402D, 0x2000, TPlus::TData().F({96, 0}))
            .Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 30), PlusRed));
        QTest::newRow("rotation, appended translation")
            << PlusFile(p) << QList<QPoint>{{80, 10}, {10, 10}, {60, 10}} << QList<QRgb>{PlusRed, white, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4030, 4, TPlus::TData().F({0.25f})).Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 1, 1), PlusRed));
        QTest::newRow("page in inches") << PlusFile(p) << QList<QPoint>{{20, 20}, {30, 30}}
                                        << QList<QRgb>{PlusRed, white};
    }
    {
        // The header's resolution: its pixels are half the EMF's at 192 dpi.
        TPlus p;
        p.Header(true, 192).Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 96, 96), PlusRed));
        QTest::newRow("EMF+ resolution")
            << PlusFile(p) << QList<QPoint>{{30, 30}, {70, 70}} << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header()
            .Rec(0x4025, 0, TPlus::TData().U32(7))
            .Rec(0x402D, 0, TPlus::TData().F({50, 0}))
            .Rec(0x4032, 0, TPlus::TData().F({0, 0, 10, 10}))
            .Rec(0x4026, 0, TPlus::TData().U32(7))
            .Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusRed));
        QTest::newRow("save and restore")
            << PlusFile(p) << QList<QPoint>{{15, 15}, {60, 10}} << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4032, 1 << 8, TPlus::TData().F({0, 0, 48, 96})).Rec(0x400A, 0x8000, full);
        QTest::newRow("clip intersect") << PlusFile(p) << QList<QPoint>{{20, 48}, {70, 48}}
                                        << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4032, 4 << 8, TPlus::TData().F({0, 0, 48, 96})).Rec(0x400A, 0x8000, full);
        QTest::newRow("clip exclude") << PlusFile(p) << QList<QPoint>{{20, 48}, {70, 48}}
                                      << QList<QRgb>{white, PlusRed};
    }
    {
        TPlus p;
        p.Header()
            .Rec(0x4032, 0, TPlus::TData().F({0, 0, 20, 96}))
            .Rec(0x4032, 2 << 8, TPlus::TData().F({76, 0, 20, 96}))
            .Rec(0x400A, 0x8000, full);
        QTest::newRow("clip union") << PlusFile(p) << QList<QPoint>{{10, 48}, {48, 48}, {86, 48}}
                                    << QList<QRgb>{PlusRed, white, PlusRed};
    }
    {
        // A region of two rectangles joined (Or), as a clipping.
        const QByteArray region = TPlus::TData()
                                      .U32(0xDBC01002).U32(3).U32(2)
                                      .U32(0x10000000).F({0, 0, 20, 96})
                                      .U32(0x10000000).F({76, 0, 20, 96});
        TPlus p;
        p.Header().Object(4, 4, region).Rec(0x4034, 4, {}).Rec(0x400A, 0x8000, full);
        QTest::newRow("region clip") << PlusFile(p) << QList<QPoint>{{10, 48}, {48, 48}, {86, 48}}
                                     << QList<QRgb>{PlusRed, white, PlusRed};
    }
    {
        TPlus p;
        p.Header()
            .Object(1, 3, TPlus::Path({{10, 80}, {48, 10}, {86, 80}}, {0, 1, 0x81}))
            .Rec(0x4014, 0x8001, TPlus::TData().U32(PlusGreen));
        QTest::newRow("path object") << PlusFile(p) << QList<QPoint>{{48, 60}, {10, 10}}
                                     << QList<QRgb>{PlusGreen, white};
    }
    {
        TPlus p;
        p.Header().Object(2, 2, TPlus::Pen(6, PlusGreen)).Rec(0x400D, 2, TPlus::TData().U32(2).F({0, 48, 96, 48}));
        QTest::newRow("pen") << PlusFile(p) << QList<QPoint>{{48, 48}, {48, 40}} << QList<QRgb>{PlusGreen, white};
    }
    {
        // A dashed pen (style 1: dashes of 3 widths, gaps of 1).
        TPlus p;
        p.Header()
            .Object(2, 2, TPlus::Pen(8, PlusGreen, 0x20, TPlus::TData().U32(1)))
            .Rec(0x400D, 2, TPlus::TData().U32(2).F({0, 48, 96, 48}));
        QTest::newRow("dashed pen") << PlusFile(p) << QList<QPoint>{{12, 48}, {28, 48}}
                                    << QList<QRgb>{PlusGreen, white};
    }
    {
        TPlus p;
        p.Header().Object(0, 1, TPlus::LinearBrush(QRectF(0, 0, 96, 96), PlusRed, PlusBlue)).Rec(0x400A, 0, TPlus::TData().U32(0).U32(1).F({0, 0, 96, 96}));
        QTest::newRow("linear gradient") << PlusFile(p) << QList<QPoint>{{1, 48}, {94, 48}, {48, 48}}
                                         << QList<QRgb>{PlusRed, PlusBlue, qRgb(128, 0, 128)};
    }
    {
        TPlus p;
        p.Header()
            .Object(3, 5, TPlus::Bitmap(2, 2, {PlusRed, PlusGreen, PlusBlue, 0x00000000}))
            .Rec(0x401A, 3, TPlus::TData().U32(0xFFFFFFFF).U32(2).F({0, 0, 2, 2}).F({0, 0, 96, 96}));
        QTest::newRow("image") << PlusFile(p) << QList<QPoint>{{20, 20}, {76, 20}, {20, 76}, {76, 76}}
                               << QList<QRgb>{PlusRed, PlusGreen, PlusBlue, white};
    }
    {
        TPlus p;
        TPlus::TData shortPoints;
        shortPoints.U32(PlusRed).U32(3);
        for (int v : {10, 80, 48, 10, 86, 80})
            shortPoints.U16(quint16(v));
        p.Header().Rec(0x400C, 0xC000, shortPoints);
        QTest::newRow("polygon, 16-bit points") << PlusFile(p) << QList<QPoint>{{48, 60}, {10, 10}}
                                               << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        TPlus::TData relative;
        relative.U32(PlusRed).U32(3);
        for (int v : {10, 80, 38, -70, 38, 70})
            relative.Add(Relative(v));
        p.Header().Rec(0x400C, 0x8800, relative);
        QTest::newRow("polygon, relative points") << PlusFile(p) << QList<QPoint>{{48, 60}, {10, 10}}
                                                 << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4009, 0, TPlus::TData().U32(PlusGreen));
        QTest::newRow("clear") << PlusFile(p) << QList<QPoint>{{1, 1}, {94, 94}} << QList<QRgb>{PlusGreen, PlusGreen};
    }
    {
        // A horizontal hatch: a black line every eighth picture pixel,
        // whatever the world transform.
        TPlus p;
        p.Header()
            .Rec(0x402A, 0, TPlus::TData().F({4, 0, 0, 4, 0, 0}))
            .Object(0, 1, TPlus::HatchBrush(0, 0xFF000000, 0xFFFFFFFF))
            .Rec(0x400A, 0, TPlus::TData().U32(0).U32(1).F({0, 0, 24, 24}));
        QTest::newRow("hatch") << PlusFile(p) << QList<QPoint>{{48, 40}, {48, 44}, {20, 48}, {20, 52}}
                               << QList<QRgb>{black, white, black, white};
    }
    {
        // A path gradient from a red centre to a blue boundary, the square
        // from 16 to 80; nothing outside it.
        TPlus::TData gradient;
        gradient.U32(0xDBC01002).U32(3).U32(0).U32(0).U32(PlusRed).F({48, 48}).U32(1).U32(PlusBlue).U32(4);
        gradient.F({16, 16, 80, 16, 80, 80, 16, 80});
        TPlus p;
        p.Header().Object(0, 1, gradient).Rec(0x400A, 0, TPlus::TData().U32(0).U32(1).F({0, 0, 96, 96}));
        QTest::newRow("path gradient") << PlusFile(p) << QList<QPoint>{{48, 48}, {5, 5}, {90, 48}}
                                       << QList<QRgb>{PlusRed, white, white};
    }
    {
        // Pies run clockwise from the x axis: 0 to 90 degrees is the lower
        // right quarter.
        TPlus p;
        p.Header().Rec(0x4010, 0x8000, TPlus::TData().U32(PlusRed).F({0, 90}).F({8, 8, 80, 80}));
        QTest::newRow("pie") << PlusFile(p) << QList<QPoint>{{60, 60}, {36, 36}, {60, 36}}
                             << QList<QRgb>{PlusRed, white, white};
    }
}

void TestMetafile::emfPlus()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QPoint>, at);
    QFETCH(QList<QRgb>, expected);
    Keep(QStringLiteral("emfplus-%1.emf").arg(QTest::currentDataTag()).replace(u' ', u'-').remove(u','), bytes);
    const QImage image = DrawBytes(bytes, QStringLiteral("emf"), QSize(96, 96));
    for (qsizetype i = 0; i < at.size(); ++i)
        QVERIFY2(Near(image.pixel(at[i]), expected[i]),
                 qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                .arg(at[i].x()).arg(at[i].y()).arg(Hex(image.pixel(at[i])), Hex(expected[i]))));
}

void TestMetafile::emfPlusDriverString_data()
{
    // DrawDriverString: characters placed one by one (options 1: they are
    // characters, not glyph numbers); realised advances (4) give the first
    // position only. Glyph numbers belong to the writer's font and draw
    // nothing.
    QTest::addColumn<quint32>("options");
    QTest::addColumn<QRect>("within"); // where the ink lies; empty: none
    QTest::newRow("positions") << 1u << QRect(10, 20, 80, 60);
    QTest::newRow("realised advances") << 5u << QRect(10, 20, 40, 15);
    QTest::newRow("glyph numbers") << 0u << QRect();
}

void TestMetafile::emfPlusDriverString()
{
    QFETCH(quint32, options);
    QFETCH(QRect, within);
    // "HH" at (12, 32) and (60, 72).
    TPlus::TData text;
    text.U32(0xFF000000).U32(options).U32(0).U32(2).Text(QStringLiteral("HH")).F({12, 32, 60, 72});
    TPlus p;
    p.Header().Object(5, 6, TPlus::Font(14, QStringLiteral("Arial"))).Rec(0x4036, 0x8005, text);
    const QByteArray bytes = PlusFile(p);
    Keep(QStringLiteral("emfplus-driver-%1.emf").arg(options), bytes);
    const QRect ink = Ink(DrawBytes(bytes, QStringLiteral("emf"), QSize(96, 96)));
    if (within.isEmpty()) {
        QVERIFY(ink.isEmpty());
        return;
    }
    QVERIFY(!ink.isEmpty());
    QVERIFY2(within.contains(ink), qPrintable(QStringLiteral("ink at %1, %2 to %3, %4")
                                                  .arg(ink.left()).arg(ink.top()).arg(ink.right()).arg(ink.bottom())));
}

namespace {

// A picture that records where the pixels of each image drawn on it came
// from, as a print job's pages do.
class TOriginRecorder final : public QImage, public TPixelOriginSink {
public:
    explicit TOriginRecorder(QSize size) : QImage(size, QImage::Format_ARGB32) { fill(White); }
    void SetNextImageOrigin(const TPixelOrigin* origin) override
    {
        if (origin)
            Origins.append(*origin);
    }
    QList<TPixelOrigin> Origins;
};

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

} // namespace

void TestMetafile::emfPlusImageOrigin_data()
{
    // An EMF+ image of 8 x 8 pixels, drawn once: its pixels are lossy when
    // they come from JPEG data, also inside a bitmap file.
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("lossy");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(200, 60, 30));
    const QByteArray jpeg = Encoded(picture, "jpeg");
    QTest::newRow("JPEG") << TPlus::CompressedBitmap(8, 8, jpeg) << true;
    QTest::newRow("bitmap file holding a JPEG")
        << TPlus::CompressedBitmap(8, 8, Fixture::BmpFile(Fixture::InfoHeader(8, 8, 0, 4), {}, jpeg)) << true;
    QTest::newRow("PNG") << TPlus::CompressedBitmap(8, 8, Encoded(picture, "png")) << false;
    QTest::newRow("pixels") << TPlus::Bitmap(8, 8, QList<QRgb>(64, PlusRed)) << false;
}

void TestMetafile::emfPlusImageOrigin()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, lossy);
    TPlus p;
    p.Header().Object(3, 5, image).Rec(0x401A, 3, TPlus::TData().U32(0xFFFFFFFF).U32(2).F({0, 0, 8, 8}).F({0, 0, 96, 96}));
    const std::unique_ptr<TGraphic> graphic = Load(PlusFile(p), QStringLiteral("emf"));
    TOriginRecorder device(QSize(96, 96));
    QPainter painter(&device);
    graphic->Draw(painter, device.rect());
    painter.end();
    QCOMPARE(device.Origins.size(), 1);
    QCOMPARE(device.Origins[0].Lossy, lossy);
    QVERIFY(device.Origins[0].Jpeg.isEmpty());
}

void TestMetafile::emfPlusText_data()
{
    // A string in a layout rectangle from x 10 to 86, aligned by its string
    // format; the ink's middle tells where the line went.
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("fromX"); // where the ink's middle may lie
    QTest::addColumn<int>("toX");
    QTest::newRow("near") << 0 << 10 << 40;
    QTest::newRow("centre") << 1 << 43 << 53;
    QTest::newRow("far") << 2 << 56 << 86;
}

void TestMetafile::emfPlusText()
{
    QFETCH(int, align);
    QFETCH(int, fromX);
    QFETCH(int, toX);
    TPlus::TData format;
    format.U32(0xDBC01002).U32(0).U32(0).U32(align).U32(0).U32(0).U32(0).F({0}).U32(0).F({0, 0, 0}).U32(0).U32(0).U32(0);
    TPlus::TData text;
    text.U32(0xFF000000).U32(6).U32(4).F({10, 20, 76, 40}).Text(QStringLiteral("HHHH"));
    TPlus p;
    p.Header()
        .Object(5, 6, TPlus::Font(14, QStringLiteral("Arial")))
        .Object(6, 7, format)
        .Rec(0x401C, 0x8005, text);
    const QByteArray bytes = PlusFile(p);
    Keep(QStringLiteral("emfplus-text-%1.emf").arg(QTest::currentDataTag()), bytes);
    const QImage image = DrawBytes(bytes, QStringLiteral("emf"), QSize(96, 96));
    const QRect ink = Ink(image);
    QVERIFY(!ink.isEmpty());
    QVERIFY2(ink.center().x() >= fromX && ink.center().x() <= toX,
             qPrintable(QStringLiteral("ink from %1 to %2").arg(ink.left()).arg(ink.right())));
    // Within the layout rectangle, on its first line.
    QVERIFY(ink.top() >= 20 && ink.bottom() < 40);
}

void TestMetafile::kindByContent()
{
    // The reader goes by content: an EMF named .wmf and a WMF named .emf load.
    const QByteArray emf = TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes();
    const QByteArray wmf = TWmf().Fill(Red).Rectangle(0, 0, 1000, 1000).Bytes();
    VERIFY_PIXEL(DrawBytes(emf, "wmf"), 48, 48, Red);
    VERIFY_PIXEL(DrawBytes(wmf, "emf"), 48, 48, Red);
}

void TestMetafile::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("format");

    QTest::newRow("empty wmf") << QByteArray() << "wmf" << "WMF";
    QTest::newRow("empty emf") << QByteArray() << "emf" << "EMF";
    QTest::newRow("text named emf") << QByteArray("hello, this is not a picture at all") << "emf" << "EMF";

    const QByteArray wmf = TWmf().Fill(Red).Rectangle(0, 0, 500, 500).Bytes();
    QTest::newRow("wmf truncated in a record") << wmf.left(wmf.size() - 10) << "wmf" << "WMF";
    QTest::newRow("wmf record of two words") << TWmf().Raw(QByteArray("\x02\x00\x00\x00\x1E\x00", 6)).Bytes() << "wmf" << "WMF";
    QTest::newRow("wmf record past the end") << TWmf().Raw(QByteArray("\x00\x10\x00\x00\x1B\x04", 6)).Bytes(false)
                                             << "wmf" << "WMF";
    QTest::newRow("wmf polygon longer than its record") << TWmf().Rec(0x0324, {200, 0, 0, 10, 10}).Bytes() << "wmf"
                                                        << "WMF";
    QTest::newRow("wmf rectangle short") << TWmf().Rec(0x041B, {10, 10}).Bytes() << "wmf" << "WMF";
    QTest::newRow("wmf object past the table") << TWmf(QRect(0, 0, 100, 100), 1000, true, 2).Select(2).Bytes() << "wmf"
                                               << "WMF";
    {
        TWmf deep;
        for (int i = 0; i <= Metafile::MaxSaveDepth; ++i)
            deep.SaveDC();
        QTest::newRow("wmf saves too deep") << deep.Bytes() << "wmf" << "WMF";
    }
    {
        TDib dib;
        dib.Width = 100;
        dib.Height = 100;
        dib.Bits = QByteArray(64, 0);
        QTest::newRow("wmf DIB without its bits")
            << TWmf().Rec(0x0F43, {0x20, 0xCC, 0, 100, 100, 0, 0, 100, 100, 0, 0}, dib.Packed()).Bytes() << "wmf"
            << "WMF";
        TDib rle;
        rle.Width = 30000;
        rle.Height = 30000;
        rle.BitCount = 8;
        rle.Compression = 1;
        rle.Bits = QByteArray("\x00\x01", 2);
        QTest::newRow("wmf RLE far larger than its data")
            << TWmf().Rec(0x0F43, {0x20, 0xCC, 0, 100, 100, 0, 0, 100, 100, 0, 0}, rle.Packed()).Bytes() << "wmf"
            << "WMF";
    }
    QTest::newRow("wmf header of another size") << QByteArray("\x01\x00\x0A\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18)
                                                << "wmf" << "WMF";

    const QByteArray emf = TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes();
    QTest::newRow("emf truncated") << emf.left(emf.size() - 30) << "emf" << "EMF";
    QTest::newRow("emf record size not aligned")
        << TEmf().Raw(QByteArray("\x2B\x00\x00\x00\x1A\x00\x00\x00", 8) + QByteArray(18, 0)).Bytes() << "emf" << "EMF";
    QTest::newRow("emf record under 8 bytes") << TEmf().Raw(QByteArray("\x21\x00\x00\x00\x04\x00\x00\x00", 8)).Bytes()
                                              << "emf" << "EMF";
    QTest::newRow("emf rectangle short") << TEmf().Rec(43, {1, 2}).Bytes() << "emf" << "EMF";
    QTest::newRow("emf point count overflows") << TEmf().Rec(87, {0, 0, 0, 0, 0x40000001, 0, 0}).Bytes() << "emf"
                                               << "EMF";
    QTest::newRow("emf polypolygon counts disagree")
        << TEmf().Rec(8, {0, 0, 0, 0, 2, 4, 2, 3, 0, 0, 1, 1, 2, 2, 3, 3}).Bytes() << "emf" << "EMF";
    QTest::newRow("emf object past the table") << TEmf().Handles(3).Pen(7, 0, 1, Black).Bytes() << "emf" << "EMF";
    QTest::newRow("emf select past the table") << TEmf().Handles(3).Select(5).Bytes() << "emf" << "EMF";
    QTest::newRow("emf NaN transform") << TEmf().World(std::nanf(""), 0, 0, 1, 0, 0).Bytes() << "emf" << "EMF";
    QTest::newRow("emf infinite transform") << TEmf().World(1, 0, 0, 1, INFINITY, 0).Bytes() << "emf" << "EMF";
    QTest::newRow("emf text outside its record")
        << TEmf().Rec(84, {0, 0, 0, 0, 1, 0, 0, 10, 10, 5000, 76, 0, 0, 0, 0, 0, 0}).Bytes() << "emf" << "EMF";
    QTest::newRow("emf bitmap outside its record")
        << TEmf().Rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 9999, 16, 0, 0xCC0020, 96, 96}, QuadDib("24").Info())
               .Bytes()
        << "emf" << "EMF";
    QTest::newRow("emf second header") << TEmf().Rec(1, QList<qint64>(20, 0)).Bytes() << "emf" << "EMF";
    {
        QByteArray badDescription = emf;
        badDescription[60] = 0x10; // 16 characters of description
        badDescription[64] = 0x50; // starting at 80, inside the fixed header
        QTest::newRow("emf description inside the header") << badDescription << "emf" << "EMF";
        QByteArray longDescription = emf;
        longDescription[60] = 0x40;
        longDescription[64] = 0x58;
        QTest::newRow("emf description past the header") << longDescription << "emf" << "EMF";
        QByteArray shortHeader = emf;
        shortHeader[4] = 0x50;
        QTest::newRow("emf header too short") << shortHeader << "emf" << "EMF";
    }
}

void TestMetafile::damaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, extension);
    QFETCH(QString, format);
    Keep(QStringLiteral("damaged-%1.%2").arg(QTest::currentDataTag()).replace(u' ', u'-').arg(extension), bytes);
    QCOMPARE(ReaderTest::LoadError(bytes, extension), ReaderTest::InvalidFormatMessage(format));
}

void TestMetafile::toleratedQuirks_data()
{
    // Files that bend the format in ways real writers do, and still draw.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("extension");
    QTest::newRow("wmf without EOF") << TWmf().Fill(Red).Rectangle(0, 0, 1000, 1000).Bytes(false) << "wmf";
    QTest::newRow("emf without EOF") << TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes(false) << "emf";
    QTest::newRow("emf with data after EOF") << TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes() + QByteArray(7, 'x')
                                             << "emf";
    QTest::newRow("unknown records") << TEmf().Rec(200, {1, 2, 3}).Fill(Red).Rectangle(0, 0, 96, 96).Bytes() << "emf";
    QTest::newRow("comments") << TEmf().Rec(70, {8, 0x2B464D45, 1}).Fill(Red).Rectangle(0, 0, 96, 96).Bytes() << "emf";
    QTest::newRow("wmf created past its table")
        << TWmf(QRect(0, 0, 1000, 1000), 1000, true, 2).Fill(Red).Brush(0, Blue).Select(1).Rectangle(0, 0, 1000, 1000).Bytes()
        << "wmf";
    // A frame of the right size at the wrong place: the bounds tell where.
    QTest::newRow("emf frame beside the drawing")
        << TEmf().Bounds(QRect(0, -96, 96, 96)).Fill(Red).Rectangle(0, -96, 96, 0).Bytes() << "emf";
    // Fewer colours than the header says: the bits end the block.
    {
        TDib dib = QuadDib("8");
        dib.Palette = {Red, Red, Red, Red};
        QByteArray info = dib.Info();
        info[32] = 0; // clrUsed 0: 256 colours promised, 4 given
        QTest::newRow("dib with a short colour table")
            << TWmf().Rec(0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 1000, 1000, 0, 0}, info + dib.Bits).Bytes() << "wmf";
    }
}

void TestMetafile::toleratedQuirks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, extension);
    Keep(QStringLiteral("quirk-%1.%2").arg(QTest::currentDataTag()).replace(u' ', u'-').arg(extension), bytes);
    const QImage image = DrawBytes(bytes, extension);
    VERIFY_PIXEL(image, image.width() / 2, image.height() / 2, Red);
}

// ---------------------------------------------------------------------------
// Drawing

void TestMetafile::stretchesIntoTarget()
{
    // The frame maps onto the rectangle, aspect not kept; nothing is drawn
    // outside it even where the records go beyond the frame.
    const QByteArray emf = TEmf().Fill(Red).Rectangle(-50, -50, 150, 150).Brush(3, 0, Blue).Select(3).Rectangle(0, 0, 48, 48).Bytes();
    const auto g = Load(emf, "emf");
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(White);
    QPainter painter(&image);
    g->Draw(painter, QRect(20, 10, 100, 60));
    painter.end();
    VERIFY_PIXEL(image, 45, 25, Blue);   // top-left quarter of the target
    VERIFY_PIXEL(image, 100, 55, Red);
    VERIFY_PIXEL(image, 19, 40, White);  // left of the target
    VERIFY_PIXEL(image, 121, 40, White); // right
    VERIFY_PIXEL(image, 60, 9, White);   // above
    VERIFY_PIXEL(image, 60, 71, White);  // below
    VERIFY_PIXEL(image, 21, 11, Blue);
    VERIFY_PIXEL(image, 118, 68, Red);
}

void TestMetafile::painterStateUntouched()
{
    // The replay neither depends on the painter's state nor changes it.
    const QByteArray emf = TEmf()
                               .Font(1, -20, "Arial")
                               .Select(1)
                               .Fill(Green)
                               .Ellipse(10, 10, 60, 60)
                               .IntersectClip(0, 0, 80, 80)
                               .Text(5, 70, "Cover")
                               .Pen(3, 0, 3, Blue)
                               .Select(3)
                               .MoveTo(0, 90)
                               .LineTo(96, 0)
                               .Bytes();
    const auto g = Load(emf, "emf");
    const QImage clean = Draw(*g);

    QImage image(96, 96, QImage::Format_ARGB32);
    image.fill(White);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::magenta, 7, Qt::DotLine));
    painter.setBrush(QBrush(Qt::yellow, Qt::Dense4Pattern));
    painter.setFont(QFont("Liberation Mono", 40));
    painter.setCompositionMode(QPainter::CompositionMode_Xor);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::cyan);
    painter.setBrushOrigin(3, 5);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipRect(QRect(-5, -5, 200, 200));
    const QPen pen = painter.pen();
    const QBrush brush = painter.brush();
    const QFont font = painter.font();
    const QTransform transform = painter.worldTransform();
    const QRegion clip = painter.clipRegion();
    painter.setCompositionMode(QPainter::CompositionMode_Xor);
    g->Draw(painter, image.rect());
    QCOMPARE(painter.pen(), pen);
    QCOMPARE(painter.brush(), brush);
    QCOMPARE(painter.font(), font);
    QCOMPARE(painter.worldTransform(), transform);
    QCOMPARE(painter.clipRegion(), clip);
    QCOMPARE(painter.compositionMode(), QPainter::CompositionMode_Xor);
    QCOMPARE(painter.backgroundMode(), Qt::OpaqueMode);
    QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
    painter.end();
    QCOMPARE(image, clean);
}

void TestMetafile::pdfHoldsVectors()
{
    // A metafile cover printed to a 600 dpi PDF: paths and text, no image.
    const QByteArray emf = TEmf()
                               .Font(1, -14, "Arial")
                               .Select(1)
                               .Fill(Green)
                               .Ellipse(10, 10, 60, 60)
                               .Pen(3, 0, 2, Blue)
                               .Select(3)
                               .MoveTo(0, 90)
                               .LineTo(96, 0)
                               .Text(5, 70, "Cover text")
                               .Bytes();
    const auto g = Load(emf, "emf");
    QTemporaryDir dir;
    const QString file = dir.filePath("cover.pdf");
    {
        QPdfWriter writer(file);
        writer.setResolution(600);
        TPagedDevicePrinter printer(&writer);
        TCoverCollection covers;
        TCover* cover = covers.Add();
        cover->Width = 12;
        cover->Height = 12;
        cover->Graphic = g.get();
        TCoverPrinter job(&covers);
        QVERIFY(!job.Print(printer).Failure);
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    QVERIFY(pdf.startsWith("%PDF"));
    QVERIFY2(!pdf.contains("/Subtype /Image") && !pdf.contains("/Subtype/Image"), "an image in the PDF");
    QVERIFY(pdf.contains("/FontFile2") || pdf.contains("/FontFile3"));
    // The page's content: paths (moveto, lineto, curveto) and a text object.
    QByteArray content;
    qsizetype at = 0;
    while ((at = pdf.indexOf("stream", at)) >= 0) {
        qsizetype start = at + 6;
        if (pdf.mid(start, 2) == "\r\n")
            start += 2;
        else if (pdf[start] == '\n')
            ++start;
        const qsizetype end = pdf.indexOf("endstream", start);
        if (end < 0)
            break;
        const QByteArray data = pdf.mid(start, end - start);
        const bool zlib = data.size() > 2 && quint8(data[0]) == 0x78;
        content += zlib ? Inflate(data) : data;
        at = end + 9;
    }
    QVERIFY2(content.contains(" c\n") || content.contains(" c "), "no curves (the ellipse)");
    QVERIFY2(content.contains(" l\n") || content.contains(" l "), "no lines");
    QVERIFY2(content.contains("BT"), "no text object");
    QVERIFY2(content.contains("Tj") || content.contains("TJ"), "no text shown");
}

// ---------------------------------------------------------------------------
// Corpus

namespace {

// Every .wmf and .emf under the corpus's wmf and emf folders.
QStringList CorpusMetafiles()
{
    QStringList files;
    const QString root = ReaderTest::CorpusDir();
    if (root.isEmpty())
        return files;
    for (const char* folder : {"wmf", "emf"}) {
        QDirIterator it(root + u'/' + QLatin1String(folder), {"*.wmf", "*.emf", "*.WMF", "*.EMF"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    files.sort();
    return files;
}

} // namespace

void TestMetafile::corpusLoads_data()
{
    QTest::addColumn<QString>("path");
    for (const QString& path : CorpusMetafiles())
        QTest::newRow(qPrintable(QDir(ReaderTest::CorpusDir()).relativeFilePath(path))) << path;
}

void TestMetafile::corpusLoads()
{
    // Every sample loads and draws; the hostile ones in damaged/ are refused
    // with the EMF error.
    CUBRIX_REQUIRE_CORPUS();
    QFETCH(QString, path);
    if (path.contains(QLatin1String("/damaged/"))) {
        try {
            ReaderTest::Load(path);
            QFAIL("a damaged file loaded");
        } catch (const EError& e) {
            QCOMPARE(e.Message(), ReaderTest::InvalidFormatMessage("EMF"));
        }
        return;
    }
    std::unique_ptr<TGraphic> g;
    try {
        g = ReaderTest::Load(path);
    } catch (const EError& e) {
        QFAIL(qPrintable(e.Message()));
    }
    QVERIFY(g->Width() > 0 && g->Height() > 0);
    const QImage image = Draw(*g, QSize(std::min(g->Width(), 400), std::min(g->Height(), 400)));
    QVERIFY(!image.isNull());
}

void TestMetafile::corpusReferences_data()
{
    // Samples with renderings made on Windows (GDI, or GDI+ for fulltest).
    // Both images are blurred over 3 x 3 pixels, which evens out edges drawn
    // with and without antialiasing; a pixel differs when no reference pixel
    // within one pixel of it is within 64 of its colour per channel, which
    // absorbs a one-pixel difference of placement (GDI+ maps the frame onto
    // one pixel less). What remains is text set by another rasteriser with
    // the metric twins of the Windows fonts: 0.3% (EMF) and 0.7% (WMF) of
    // the pixels. The limits sit well below what one missing kind of shape
    // costs: leaving out the ellipses raises the shares to 1.0% and 1.8%,
    // leaving out the text to 1.2% and 1.9%.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QRect>("compared");    // the part of the reference compared
    QTest::addColumn<QList<QRect>>("masked"); // parts left out, see the notes
    QTest::addColumn<double>("share");
    QTest::addColumn<bool>("alignDrawing"); // the reference frames the drawing, not the file's box
    const QString root = ReaderTest::CorpusDir();
    QTest::newRow("drawing.emf") << root + "/emf/drawing.emf" << root + "/emf/drawing_emf_ref.png" << QRect()
                                 << QList<QRect>{} << 0.005 << false;
    // The GDI+ rendering of fulltest.emf stops drawing GDI records after the
    // EMF+ comment of panel 14 and has no MaskBlt: rows 1-3 are compared,
    // without the masked blit of panel 7.
    QTest::newRow("fulltest.emf") << root + "/emf/fulltest.emf" << root + "/emf/fulltest.png" << QRect(0, 0, 1056, 525)
                                  << QList<QRect>{QRect(510, 240, 90, 60)} << 0.006 << false;
    // The GDI+ rendering of fulltest.wmf differs from GDI where GDI+ cannot
    // follow: no raster operation on regions (panel 6), no device bitmaps
    // of the old BITBLT/STRETCHBLT records (panel 7), viewport offsets taken
    // as screen pixels (panel 9), palettes not counted in the object table
    // (panel 10). Those panels are left out.
    QTest::newRow("fulltest.wmf") << root + "/wmf/fulltest.wmf" << root + "/wmf/fulltest.png" << QRect(0, 0, 1056, 545)
                                  << QList<QRect>{QRect(275, 220, 250, 145), QRect(535, 240, 140, 75),
                                                  QRect(15, 380, 335, 160), QRect(385, 415, 95, 55)}
                                  << 0.011 << false;
    // ImageMagick's rendering of clock.wmf (libwmf, not Windows) frames
    // the drawn bounds rather than the placeable header's box: both images
    // are compared over their drawings, ours scaled onto the reference's.
    // 0.65% differ; without its five POLYPOLYGON shapes 0.86%.
    QTest::newRow("clock.wmf") << root + "/wmf/clock.wmf" << root + "/wmf/im6-clock.wmf.ref.gif" << QRect()
                               << QList<QRect>{} << 0.0075 << true;
    // lo_shapes.emf was written by LibreOffice from this SVG. Its triangle
    // is half transparent, which only its EMF+ record carries; the GDI
    // fallback fills it opaque. Compared over the drawings, as the SVG has
    // margins the EMF's frame lacks; what differs is text set with another
    // font's hinting and the curve's ends.
    QTest::newRow("lo_shapes.emf") << root + "/emf/lo_shapes.emf" << root + "/emf/lo_shapes.svg" << QRect()
                                   << QList<QRect>{} << 0.08 << true;
    // drawing.wmf is not compared: its circle lies partly outside the box
    // of its placeable header, which we draw (clipped) as the picture,
    // while its reference was made through a conversion that frames the
    // circle.
}

void TestMetafile::corpusReferences()
{
    CUBRIX_REQUIRE_CORPUS();
    QFETCH(QString, path);
    QFETCH(QString, reference);
    QFETCH(QRect, compared);
    QFETCH(QList<QRect>, masked);
    QFETCH(double, share);
    QFETCH(bool, alignDrawing);
    const auto g = ReaderTest::Load(path);
    QImage expected = ReaderTest::ReadReference(reference).convertToFormat(QImage::Format_ARGB32);
    QImage flat(expected.size(), QImage::Format_ARGB32);
    flat.fill(White);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, expected);
    }
    QImage actual = Draw(*g, flat.size());
    if (alignDrawing) {
        const QImage big = Draw(*g, flat.size() * 4);
        const QRect ours = Ink(big, 250);
        const QRect theirs = Ink(flat, 250);
        QVERIFY(!ours.isEmpty() && !theirs.isEmpty());
        actual.fill(White);
        QPainter p(&actual);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(theirs), big, QRectF(ours));
    }
    if (!compared.isValid())
        compared = flat.rect();
    // Both blurred over 3 x 3 pixels; a pixel differs when no pixel of the
    // reference within one pixel of it is near its colour.
    auto blur = [](const QImage& image) {
        QImage out(image.size(), QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                int r = 0, gr = 0, b = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QRgb c = image.pixel(std::clamp(x + dx, 0, image.width() - 1),
                                                   std::clamp(y + dy, 0, image.height() - 1));
                        r += qRed(c);
                        gr += qGreen(c);
                        b += qBlue(c);
                    }
                out.setPixel(x, y, qRgb(r / 9, gr / 9, b / 9));
            }
        return out;
    };
    const QImage a = blur(actual);
    const QImage e = blur(flat);
    qint64 total = 0, differing = 0;
    for (int y = compared.top(); y <= compared.bottom(); ++y)
        for (int x = compared.left(); x <= compared.right(); ++x) {
            bool skip = false;
            for (const QRect& m : masked)
                skip = skip || m.contains(x, y);
            if (skip)
                continue;
            ++total;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int xx = std::clamp(x + dx, 0, e.width() - 1);
                    const int yy = std::clamp(y + dy, 0, e.height() - 1);
                    near = Near(a.pixel(x, y), e.pixel(xx, yy), 64);
                }
            if (!near)
                ++differing;
        }
    const double got = double(differing) / double(total);
    qInfo("%s: %.2f%% of the pixels differ", qPrintable(QFileInfo(path).fileName()), got * 100);
    QVERIFY2(got <= share, qPrintable(QStringLiteral("%1% of the pixels differ (at most %2%)")
                                          .arg(got * 100, 0, 'f', 2)
                                          .arg(share * 100, 0, 'f', 2)));
}

void TestMetafile::corpusEmfPlus_data()
{
    // Drawings that only EMF+ records hold: places drawn at the reference's
    // size that are blank without them.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QPoint>>("inked");
    const QString root = ReaderTest::CorpusDir();
    // Panel 14: the gradient rectangle and the ellipse.
    QTest::newRow("fulltest.emf") << root + "/emf/fulltest.emf" << QSize(1056, 792)
                                  << QList<QPoint>{{437, 642}, {581, 646}};
    // EMF+ only: its yellow page, a shape of the first row, the gradients.
    QTest::newRow("libemf2svg-test-038.emf") << root + "/emf/libemf2svg-test-038.emf" << QSize(1122, 794)
                                             << QList<QPoint>{{600, 700}, {20, 115}, {300, 440}};
}

void TestMetafile::corpusEmfPlus()
{
    CUBRIX_REQUIRE_CORPUS();
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QList<QPoint>, inked);
    const QImage image = Draw(*ReaderTest::Load(path), size);
    for (const QPoint& at : inked)
        QVERIFY2(!Near(image.pixel(at), White, 8),
                 qPrintable(QStringLiteral("(%1, %2) is blank").arg(at.x()).arg(at.y())));
}

QTEST_MAIN(TestMetafile)
#include "tst_metafile.moc"
