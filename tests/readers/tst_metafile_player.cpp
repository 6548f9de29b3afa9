// The metafile player, what WMF and EMF pictures share: pens and brushes at
// high resolution, raster operations, hatches, text (alignment, escapement,
// widths, symbol fonts, character sets) and degenerate fonts, the reader
// going by content, the target rectangle, the painter's state, vector output
// to PDF, and the corpus's samples and references. The pictures come from
// the tiny writer of MetafileWriter.h, mostly as EMF.
#include "MetafileTestUtil.h"

#include "covers/CoverPrinter.h"
#include "covers/PrinterDevice.h"
#include "pictures/metafile/MetafileScript.h"
#include "pictures/metafile/MetafileText.h"

#include <QDirIterator>
#include <QFontMetricsF>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

using namespace MetafileWriter;
using namespace MetafileTest;

namespace {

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

QByteArray Inflate(const QByteArray& stream)
{
    // PDF Flate streams are zlib data; qUncompress wants a size prefix.
    QByteArray prefixed;
    prefixed.resize(4);
    qToBigEndian<quint32>(quint32(stream.size() * 20 + 1024), prefixed.data());
    return qUncompress(prefixed + stream);
}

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

class TMetafilePlayer : public QObject {
    Q_OBJECT

private slots:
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
    void degenerateFonts_data();
    void degenerateFonts();
    void fontFacesAndSymbol();
    void symbolFonts_data();
    void symbolFonts();
    void charsetDecoding_data();
    void charsetDecoding();
    void kindByContent();
    void stretchesIntoTarget();
    void painterStateUntouched();
    void pdfHoldsVectors();
    void corpusLoads_data();
    void corpusLoads();
    void corpusReferences_data();
    void corpusReferences();
};

// ---------------------------------------------------------------------------
// Pens and brushes

void TMetafilePlayer::onePixelPenAtHighResolution()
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

void TMetafilePlayer::penStyles()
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

void TMetafilePlayer::rasterOperation()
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

void TMetafilePlayer::rasterOperationTable_data()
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

void TMetafilePlayer::rasterOperationTable()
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

void TMetafilePlayer::hatchAtHighResolution_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("screen") << 1;
    QTest::newRow("600 dpi") << 6; // 576 pixels for a 96-pixel picture
}

void TMetafilePlayer::hatchAtHighResolution()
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

void TMetafilePlayer::textAlignment_data()
{
    QTest::addColumn<int>("align");
    QTest::newRow("left top") << 0;
    QTest::newRow("right") << 2;
    QTest::newRow("center") << 6;
    QTest::newRow("baseline") << 24;
    QTest::newRow("bottom") << 8;
    QTest::newRow("center baseline") << 30;
}

void TMetafilePlayer::textAlignment()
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

void TMetafilePlayer::textUpdatesCurrentPosition()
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

void TMetafilePlayer::textEscapement()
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

void TMetafilePlayer::fontWidth_data()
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

void TMetafilePlayer::fontWidth()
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
void TMetafilePlayer::degenerateFonts_data()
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

void TMetafilePlayer::degenerateFonts()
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

void TMetafilePlayer::fontFacesAndSymbol()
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

void TMetafilePlayer::symbolFonts_data()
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

void TMetafilePlayer::symbolFonts()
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

void TMetafilePlayer::charsetDecoding_data()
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

void TMetafilePlayer::charsetDecoding()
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
// Reading and drawing

void TMetafilePlayer::kindByContent()
{
    // The reader goes by content: an EMF named .wmf and a WMF named .emf load.
    const QByteArray emf = TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes();
    const QByteArray wmf = TWmf().Fill(Red).Rectangle(0, 0, 1000, 1000).Bytes();
    VERIFY_PIXEL(DrawBytes(emf, "wmf"), 48, 48, Red);
    VERIFY_PIXEL(DrawBytes(wmf, "emf"), 48, 48, Red);
}

void TMetafilePlayer::stretchesIntoTarget()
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

void TMetafilePlayer::painterStateUntouched()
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

void TMetafilePlayer::pdfHoldsVectors()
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

void TMetafilePlayer::corpusLoads_data()
{
    QTest::addColumn<QString>("path");
    for (const QString& path : CorpusMetafiles())
        QTest::newRow(qPrintable(QDir(ReaderTest::CorpusDir()).relativeFilePath(path))) << path;
}

void TMetafilePlayer::corpusLoads()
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

void TMetafilePlayer::corpusReferences_data()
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

void TMetafilePlayer::corpusReferences()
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

QTEST_MAIN(TMetafilePlayer)
#include "tst_metafile_player.moc"
