// The EMF side of the metafile reader: mapping modes, extents and world
// transforms, saved states, clipping, device-independent bitmaps in every
// layout and what their decoding owes to GDI, the picture's size from the
// frame, refusal of damaged files and the quirks of real writers. The
// fixtures come from the tiny writer of MetafileWriter.h; EMF+ records are
// tst_emfplus's, what both formats share the player's (tst_metafile_player).
#include "MetafileTestUtil.h"

#include <QRegularExpression>
#include <cmath>

using namespace MetafileWriter;
using namespace MetafileTest;

Q_DECLARE_METATYPE(MetafileWriter::TDib)

namespace {

// An EMF of a size in pixels, filled red.
QByteArray RedPicture(QSize size)
{
    return TEmf(Frame(size))
        .Bounds(QRect(QPoint(), size))
        .Fill(Red)
        .Rectangle(0, 0, size.width() + 1, size.height() + 1)
        .Bytes();
}

// An EMF of a size in pixels showing a DIB of the same size, pixel for
// pixel, of a kind ("1" to "32" bits, "RLE4", "RLE8"), with the picture it
// shows.
ReaderTest::TFixture BitmapPicture(QSize size, const QByteArray& kind)
{
    using ReaderTest::Level;
    const QList<QRgb> table = ReaderTest::LevelPalette();
    const int w = size.width(), h = size.height();
    TDib dib;
    dib.Width = w;
    dib.Height = h;
    dib.BitCount = kind.startsWith("RLE") ? kind.mid(3).toInt() : kind.toInt();
    dib.Compression = kind == "RLE8" ? 1 : kind == "RLE4" ? 2 : 0;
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
    return {TEmf(Frame(size)).Bounds(QRect(0, 0, w, h)).StretchDib(QRect(0, 0, w, h), dib).Bytes(),
            ReaderTest::Expected(size, colour)};
}

// The EMF reader to the checks every reader passes (CUBRIX_READER_CHECKS):
// 5-bit samples scale to 8 by repeating bits, within 1 of the levels.
namespace Checks {

const ReaderTest::TFormat Format{QStringLiteral("emf"), QStringLiteral("EMF"), 1};

// Cut inside its header a file is refused; cut between records it plays
// the records before the cut, as files without their end record do.
void Truncations()
{
    const TEmf emf;
    QTest::newRow("red rectangle") << TEmf(emf).Fill(Red).Rectangle(0, 0, 96, 96).Bytes() << int(emf.Bytes(false).size());
}

// The bitmaps a file holds: one past the limit, and one its data cannot
// fill, both refused before anything is allocated.
void Oversize()
{
    TDib dib;
    dib.Width = 20000;
    dib.Height = 20000;
    dib.Bits = QByteArray(64, '\0');
    QTest::newRow("DIB 20000 x 20000") << TEmf().StretchDib(QRect(0, 0, 96, 96), dib).Bytes()
                                       << ReaderTest::TooLargeMessage(20000, 20000);
    dib.Width = 16000;
    dib.Height = 16000;
    QTest::newRow("DIB 16000 x 16000 from 64 bytes") << TEmf().StretchDib(QRect(0, 0, 96, 96), dib).Bytes()
                                                     << Format.Invalid();
}

ReaderTest::TFixture Extensions()
{
    return {RedPicture(QSize(2, 1)), ReaderTest::Expected(2, 1, {Red, Red})};
}

// Pictures of 1 x 1, 1 x 9 and 9 x 1 pixels sized by their frame, filled;
// and bitmaps of those sizes in every layout, drawn pixel for pixel.
void Smallest()
{
    for (const QSize size : ReaderTest::SmallestSizes()) {
        QTest::newRow(ReaderTest::SmallName("EMF frame", size))
            << RedPicture(size) << ReaderTest::Expected(size, [](int, int) { return Red; });
        for (const char* kind : {"1", "4", "8", "16", "24", "32", "RLE4", "RLE8"}) {
            const ReaderTest::TFixture bitmap = BitmapPicture(size, kind);
            QTest::newRow(ReaderTest::SmallName(QStringLiteral("%1-bit bitmap").arg(kind), size))
                << bitmap.File << bitmap.Expected;
        }
    }
}

} // namespace Checks

} // namespace

class TEnhancedMetafile : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "a metafile is played, not decoded row by row"))
    void mapping_data();
    void mapping();
    void saveAndRestore();
    void clipping_data();
    void clipping();
    void bitmaps_data();
    void bitmaps();
    void bitmapDecoding_data();
    void bitmapDecoding();
    void sizes_data();
    void sizes() { VerifySize(Checks::Format); }
    void damaged_data();
    void damaged() { VerifyDamaged(Checks::Format); }
    void toleratedQuirks_data();
    void toleratedQuirks() { VerifyQuirkDraws(Checks::Format); }
};

// ---------------------------------------------------------------------------
// Mapping

void TEnhancedMetafile::mapping_data()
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

void TEnhancedMetafile::mapping()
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

void TEnhancedMetafile::saveAndRestore()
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
}

void TEnhancedMetafile::clipping_data()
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

void TEnhancedMetafile::clipping()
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

// ---------------------------------------------------------------------------
// Bitmaps

void TEnhancedMetafile::bitmaps_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"24", "24 top-down", "24 core", "32", "16", "16 bit fields", "8", "4", "1", "RLE8", "RLE4"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TEnhancedMetafile::bitmaps()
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

void TEnhancedMetafile::bitmapDecoding_data()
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

void TEnhancedMetafile::bitmapDecoding()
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

// ---------------------------------------------------------------------------
// Sizes and damage

void TEnhancedMetafile::sizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::newRow("emf frame") << TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes() << QSize(96, 96);
    // 50.8 x 25.4 mm on a 300 dpi device: two inches by one.
    QTest::newRow("emf frame, 300 dpi device")
        << TEmf(QRect(0, 0, 5080, 2540), QSize(3000, 3000), QSize(254, 254)).Fill(Red).Rectangle(0, 0, 600, 300).Bytes()
        << QSize(192, 96);
}

void TEnhancedMetafile::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty emf") << QByteArray();
    QTest::newRow("text named emf") << QByteArray("hello, this is not a picture at all");

    const QByteArray emf = TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes();
    QTest::newRow("emf truncated") << emf.left(emf.size() - 30);
    QTest::newRow("emf record size not aligned")
        << TEmf().Raw(QByteArray("\x2B\x00\x00\x00\x1A\x00\x00\x00", 8) + QByteArray(18, 0)).Bytes();
    QTest::newRow("emf record under 8 bytes") << TEmf().Raw(QByteArray("\x21\x00\x00\x00\x04\x00\x00\x00", 8)).Bytes();
    QTest::newRow("emf rectangle short") << TEmf().Rec(43, {1, 2}).Bytes();
    QTest::newRow("emf point count overflows") << TEmf().Rec(87, {0, 0, 0, 0, 0x40000001, 0, 0}).Bytes();
    QTest::newRow("emf polypolygon counts disagree")
        << TEmf().Rec(8, {0, 0, 0, 0, 2, 4, 2, 3, 0, 0, 1, 1, 2, 2, 3, 3}).Bytes();
    QTest::newRow("emf object past the table") << TEmf().Handles(3).Pen(7, 0, 1, Black).Bytes();
    QTest::newRow("emf select past the table") << TEmf().Handles(3).Select(5).Bytes();
    QTest::newRow("emf NaN transform") << TEmf().World(std::nanf(""), 0, 0, 1, 0, 0).Bytes();
    QTest::newRow("emf infinite transform") << TEmf().World(1, 0, 0, 1, INFINITY, 0).Bytes();
    QTest::newRow("emf text outside its record")
        << TEmf().Rec(84, {0, 0, 0, 0, 1, 0, 0, 10, 10, 5000, 76, 0, 0, 0, 0, 0, 0}).Bytes();
    QTest::newRow("emf bitmap outside its record")
        << TEmf().Rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 9999, 16, 0, 0xCC0020, 96, 96}, QuadDib("24").Info())
               .Bytes();
    QTest::newRow("emf second header") << TEmf().Rec(1, QList<qint64>(20, 0)).Bytes();
    {
        QByteArray badDescription = emf;
        badDescription[60] = 0x10; // 16 characters of description
        badDescription[64] = 0x50; // starting at 80, inside the fixed header
        QTest::newRow("emf description inside the header") << badDescription;
        QByteArray longDescription = emf;
        longDescription[60] = 0x40;
        longDescription[64] = 0x58;
        QTest::newRow("emf description past the header") << longDescription;
        QByteArray shortHeader = emf;
        shortHeader[4] = 0x50;
        QTest::newRow("emf header too short") << shortHeader;
    }
}

void TEnhancedMetafile::toleratedQuirks_data()
{
    // Files that bend the format in ways real writers do, and still draw.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("emf without EOF") << TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes(false);
    QTest::newRow("emf with data after EOF") << TEmf().Fill(Red).Rectangle(0, 0, 96, 96).Bytes() + QByteArray(7, 'x');
    QTest::newRow("unknown records") << TEmf().Rec(200, {1, 2, 3}).Fill(Red).Rectangle(0, 0, 96, 96).Bytes();
    QTest::newRow("comments") << TEmf().Rec(70, {8, 0x2B464D45, 1}).Fill(Red).Rectangle(0, 0, 96, 96).Bytes();
    // A frame of the right size at the wrong place: the bounds tell where.
    QTest::newRow("emf frame beside the drawing")
        << TEmf().Bounds(QRect(0, -96, 96, 96)).Fill(Red).Rectangle(0, -96, 96, 0).Bytes();
}

QTEST_MAIN(TEnhancedMetafile)
#include "tst_emf.moc"
