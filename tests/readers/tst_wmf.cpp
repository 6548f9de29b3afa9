// The WMF side of the metafile reader: mapping modes and extents, saved
// states, clipping regions, the bitmap records, an EMF copy carried in
// comments, the picture's size from the placeable header, the window or the
// drawing, refusal of damaged files and the quirks of real writers. The
// fixtures come from the tiny writer of MetafileWriter.h; what both formats
// share is the player's (tst_metafile_player).
#include "MetafileTestUtil.h"

#include "pictures/metafile/MetafileScript.h"

using namespace MetafileWriter;
using namespace MetafileTest;

namespace {

// A placeable WMF of w x h pixels at 96 per inch, filled red.
QByteArray RedPicture(QSize size)
{
    return TWmf(QRect(QPoint(), size), 96).Fill(Red).Rectangle(0, 0, size.width() + 1, size.height() + 1).Bytes();
}

// A WMF showing a DIB stretched over 100 x 100 units.
QByteArray WithDib(const TDib& dib)
{
    return TWmf().Rec(0x0F43, {0x20, 0xCC, 0, dib.Height, dib.Width, 0, 0, 100, 100, 0, 0}, dib.Packed()).Bytes();
}

// The WMF reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const ReaderTest::TFormat Format{QStringLiteral("wmf"), QStringLiteral("WMF"), 1};

// Cut inside its headers a file is refused; cut between records it plays
// the records before the cut, as files without their end record do. A file
// without a placeable header takes its size from what it draws, so until
// its one rectangle is whole there is no picture.
void Truncations()
{
    const TWmf wmf;
    QTest::newRow("placeable") << TWmf(wmf).Fill(Red).Rectangle(0, 0, 500, 500).Bytes() << int(wmf.Bytes(false).size());
    const TWmf plain(QRect(), 0, false);
    QTest::newRow("without placeable header") << TWmf(plain).Fill(Red).Rectangle(0, 0, 500, 500).Bytes(false) << -1;
}

// The bitmaps a file holds: one past the limit, and one its data cannot
// fill, both refused before anything is allocated.
void Oversize()
{
    TDib dib;
    dib.Width = 20000;
    dib.Height = 20000;
    dib.Bits = QByteArray(64, '\0');
    QTest::newRow("DIB 20000 x 20000") << WithDib(dib) << ReaderTest::TooLargeMessage(20000, 20000);
    dib.Width = 16000;
    dib.Height = 16000;
    QTest::newRow("DIB 16000 x 16000 from 64 bytes") << WithDib(dib) << Format.Invalid();
}

ReaderTest::TFixture Extensions()
{
    return {RedPicture(QSize(2, 1)), ReaderTest::Expected(2, 1, {Red, Red})};
}

// Pictures of 1 x 1, 1 x 9 and 9 x 1 pixels however their size is given
// (placeable header, window extent, drawn bounds), filled.
void Smallest()
{
    for (const QSize size : ReaderTest::SmallestSizes()) {
        const int w = size.width(), h = size.height();
        const auto name = [size](const QString& what) { return ReaderTest::SmallName(what, size); };
        const QImage red = ReaderTest::Expected(size, [](int, int) { return Red; });
        QTest::newRow(name("placeable")) << RedPicture(size) << red;
        QTest::newRow(name("window extent")) << TWmf(QRect(), 0, false).WindowExt(w * 15, h * 15).Fill(Red)
                                                    .Rectangle(0, 0, w * 15 + 15, h * 15 + 15).Bytes()
                                             << red;
        QTest::newRow(name("drawn bounds")) << TWmf(QRect(), 0, false).Fill(Red).Rectangle(3, 4, 3 + w, 4 + h).Bytes()
                                            << red;
    }
}

} // namespace Checks

} // namespace

class TWindowsMetafile : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "a metafile is played, not decoded row by row"))
    void mapping_data();
    void mapping();
    void saveAndRestore();
    void regionClip();
    void bitmaps();
    void embeddedEmf();
    void sizes_data();
    void sizes() { VerifySize(Checks::Format); }
    void damaged_data();
    void damaged() { VerifyDamaged(Checks::Format); }
    void toleratedQuirks_data();
    void toleratedQuirks() { VerifyQuirkDraws(Checks::Format); }
};

// ---------------------------------------------------------------------------
// Mapping

void TWindowsMetafile::mapping_data()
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

void TWindowsMetafile::mapping()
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

void TWindowsMetafile::saveAndRestore()
{
    // The saved state holds the mapping and the selected objects; a
    // relative restore pops it.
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

void TWindowsMetafile::regionClip()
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
// Bitmaps

void TWindowsMetafile::bitmaps()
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

void TWindowsMetafile::embeddedEmf()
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

void TWindowsMetafile::sizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::newRow("placeable") << TWmf(QRect(0, 0, 1440, 720), 1440).Fill(Red).Rectangle(0, 0, 1440, 720).Bytes()
                               << QSize(96, 48);
    QTest::newRow("window extent, twips")
        << TWmf(QRect(), 0, false).WindowExt(1440, 2880).Fill(Red).Rectangle(0, 0, 1440, 2880).Bytes() << QSize(96, 192);
    // No size at all: what the records draw, in pixels.
    QTest::newRow("measured") << TWmf(QRect(), 0, false).Fill(Red).Rectangle(10, 10, 60, 40).Bytes() << QSize(50, 30);
}

void TWindowsMetafile::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty wmf") << QByteArray();
    const QByteArray wmf = TWmf().Fill(Red).Rectangle(0, 0, 500, 500).Bytes();
    QTest::newRow("wmf truncated in a record") << wmf.left(wmf.size() - 10);
    QTest::newRow("wmf record of two words") << TWmf().Raw(QByteArray("\x02\x00\x00\x00\x1E\x00", 6)).Bytes();
    QTest::newRow("wmf record past the end") << TWmf().Raw(QByteArray("\x00\x10\x00\x00\x1B\x04", 6)).Bytes(false);
    QTest::newRow("wmf polygon longer than its record") << TWmf().Rec(0x0324, {200, 0, 0, 10, 10}).Bytes();
    QTest::newRow("wmf rectangle short") << TWmf().Rec(0x041B, {10, 10}).Bytes();
    QTest::newRow("wmf object past the table") << TWmf(QRect(0, 0, 100, 100), 1000, true, 2).Select(2).Bytes();
    {
        TWmf deep;
        for (int i = 0; i <= Metafile::MaxSaveDepth; ++i)
            deep.SaveDC();
        QTest::newRow("wmf saves too deep") << deep.Bytes();
    }
    {
        TDib dib;
        dib.Width = 100;
        dib.Height = 100;
        dib.Bits = QByteArray(64, 0);
        QTest::newRow("wmf DIB without its bits")
            << TWmf().Rec(0x0F43, {0x20, 0xCC, 0, 100, 100, 0, 0, 100, 100, 0, 0}, dib.Packed()).Bytes();
        TDib rle;
        rle.Width = 30000;
        rle.Height = 30000;
        rle.BitCount = 8;
        rle.Compression = 1;
        rle.Bits = QByteArray("\x00\x01", 2);
        QTest::newRow("wmf RLE far larger than its data")
            << TWmf().Rec(0x0F43, {0x20, 0xCC, 0, 100, 100, 0, 0, 100, 100, 0, 0}, rle.Packed()).Bytes();
    }
    QTest::newRow("wmf header of another size")
        << QByteArray("\x01\x00\x0A\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18);
}

void TWindowsMetafile::toleratedQuirks_data()
{
    // Files that bend the format in ways real writers do, and still draw.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("wmf without EOF") << TWmf().Fill(Red).Rectangle(0, 0, 1000, 1000).Bytes(false);
    QTest::newRow("wmf created past its table")
        << TWmf(QRect(0, 0, 1000, 1000), 1000, true, 2).Fill(Red).Brush(0, Blue).Select(1).Rectangle(0, 0, 1000, 1000).Bytes();
    // Fewer colours than the header says: the bits end the block.
    {
        TDib dib = QuadDib("8");
        dib.Palette = {Red, Red, Red, Red};
        QByteArray info = dib.Info();
        info[32] = 0; // clrUsed 0: 256 colours promised, 4 given
        QTest::newRow("dib with a short colour table")
            << TWmf().Rec(0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 1000, 1000, 0, 0}, info + dib.Bits).Bytes();
    }
}

QTEST_MAIN(TWindowsMetafile)
#include "tst_wmf.moc"
