// The icon reader (ico): which image of the directory is shown, the AND mask
// and alpha of DIB images, PNG images, damaged and hostile files.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QBuffer>

using namespace ReaderTest;
using namespace Fixture;

namespace {

// Red and blue trade places when the BGR byte order of a DIB is misread, so a colour check also
// catches swapped channels.
const QRgb Red = qRgb(255, 0, 0), Blue = qRgb(0, 0, 255);

// A DIB icon image: BITMAPINFOHEADER (height doubled), colour table, colour
// rows and AND mask rows, bottom row first. pixel(x, y) gives the colour
// image's bytes for one pixel (y counted from the top); masked(x, y) the
// mask bit.
template <typename TPixel, typename TMask>
QByteArray IconDib(int w, int h, int bpp, const QList<QRgb>& palette, TPixel pixel, TMask masked, bool withMask = true)
{
    // The header's height counts colour rows and mask rows together, so a 4 x 4 image is written
    // with height 8.
    QByteArray b = InfoHeader(w, 2 * h, bpp, 0, int(palette.size())) + Palette(palette);
    QList<QByteArray> rows, maskRows;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row, mask((w + 7) / 8, '\0');
        if (bpp < 8) {
            row = QByteArray((w * bpp + 7) / 8, '\0');
            // Packs pixels from the high bits down: at 4 bits, x = 0 shifts by 4 and x = 1 by 0;
            // at 1 bit, x = 0 shifts by 7. Only the first byte of pixel() is used, and it must be
            // below 1 << bpp or it spills into its neighbours.
            for (int x = 0; x < w; ++x)
                row[x * bpp / 8] = char(quint8(row[x * bpp / 8]) | (quint8(pixel(x, y)[0]) << (8 - bpp - (x * bpp) % 8)));
        } else {
            // From 8 bits up, pixel() must return exactly bpp / 8 bytes, because they are appended
            // as they come.
            for (int x = 0; x < w; ++x)
                row += pixel(x, y);
        }
        // The leftmost pixel is the high bit: x = 9 sets 0x40 in the second byte.
        for (int x = 0; x < w; ++x)
            if (masked(x, y))
                mask[x / 8] = char(quint8(mask[x / 8]) | (0x80 >> (x % 8)));
        rows << row;
        maskRows << mask;
    }
    return b + PadRows(rows) + (withMask ? PadRows(maskRows) : QByteArray());
}

// The Dir fields are only what the directory claims; they may contradict the header inside Image,
// which some tests rely on.
struct TEntry {
    int DirWidth, DirHeight, DirBpp;
    QByteArray Image;
    qint64 Offset = -1; // -1: placed after the directory
};

QByteArray Ico(const QList<TEntry>& entries, int type = 1)
{
    QByteArray b;
    Le16(b, 0);
    Le16(b, type);
    Le16(b, int(entries.size()));
    // The first image follows the 6-byte header and one 16-byte entry per image, at 38 for two
    // entries. Each later one starts after the images gathered so far.
    qint64 offset = 6 + 16 * entries.size();
    QByteArray images;
    for (const TEntry& e : entries) {
        // A side of 256 does not fit the byte and is stored as 0, which is how the icon format
        // writes 256. The two zero bytes are the colour count and a reserved byte.
        b.append(char(e.DirWidth & 0xFF)).append(char(e.DirHeight & 0xFF)).append('\0').append('\0');
        Le16(b, 1);
        Le16(b, e.DirBpp);
        Le32(b, e.Image.size());
        Le32(b, e.Offset >= 0 ? e.Offset : offset + images.size());
        // An image with an offset of its own is left out of the file, though its entry still
        // states its length. The offsets of later entries therefore stay right.
        if (e.Offset < 0)
            images += e.Image;
    }
    return b + images;
}

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage Filled(int w, int h, QRgb c)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

// The index must be 0 (red) or 1 (blue), as the palette has just these two entries. No mask bit is
// set, so the image is opaque.
QByteArray Solid8(int w, int h, quint8 index)
{
    return IconDib(w, h, 8, {Red, Blue}, [index](int, int) { return QByteArray(1, char(index)); },
                   [](int, int) { return false; });
}

// Pixels are stored as blue, green, red, alpha. The colour must carry its alpha, as qRgb() does
// with 255; the mask is left clear.
QByteArray Solid32(int w, int h, QRgb c)
{
    return IconDib(w, h, 32, {}, [c](int, int) {
        QByteArray p;
        p.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append(char(qAlpha(c)));
        return p;
    }, [](int, int) { return false; });
}

// The icon reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("ico"), QStringLiteral("ICO")};

void Truncations()
{
    // The image is the last thing in the file, so any cut leaves the entry's stated length running
    // past the end.
    QTest::newRow("8-bit DIB with its mask") << Ico({{16, 16, 8, Solid8(16, 16, 1)}}) << -1;
    QTest::newRow("PNG") << Ico({{4, 4, 32, Png(Filled(4, 4, Red))}}) << -1;
}

void Oversize()
{
    // The entry holds a bare header with no pixels. Its height of 40000 stands for 20000 rows, and
    // the size message is expected ahead of any complaint about the absent data; the next row,
    // with smaller sides, gets the format's message instead.
    QTest::newRow("DIB 20000 x 20000") << Ico({{0, 0, 32, InfoHeader(20000, 40000, 32)}}) << TooLargeMessage(20000, 20000);
    QTest::newRow("DIB 16384 x 16384, no data") << Ico({{0, 0, 32, InfoHeader(16384, 32768, 32)}}) << Format.Invalid();
    QByteArray png = Png(Filled(1, 1, Red));
    // Width and height are the big-endian words at bytes 16 to 23 of a PNG; 0x000186A0 is 100000.
    // The header's CRC is not updated, so the size must be reported before a CRC mismatch is.
    png.replace(16, 8, QByteArray("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8)); // 100000 x 100000
    QTest::newRow("PNG 100000 x 100000") << Ico({{0, 0, 32, png}}) << TooLargeMessage(100000, 100000);
}

TFixture Extensions()
{
    return {Ico({{2, 1, 8, Solid8(2, 1, 1)}}), Expected(2, 1, {Blue, Blue})};
}

// Every depth at 1 x 1, 1 x 9 and 9 x 1: palette images with their AND
// mask (set bits transparent), 24-bit with mask, 32-bit with alpha, PNG.
void Smallest()
{
    const QList<QRgb> table = LevelPalette();
    for (const QSize size : SmallestSizes()) {
        const int w = size.width(), h = size.height();
        const auto masked = [](int x, int y) { return Level(x, y, 3) == 0; };
        for (const int bpp : {1, 4, 8, 24}) {
            // The expected colour and the stored bytes both derive from this, so they cannot drift
            // apart. For palette images it looks up the same index that pixel stores.
            const auto colour = [&](int x, int y) {
                return bpp == 24 ? qRgb(Level(x, y, 256), Level(x, y + 1, 256), 9) : table[Level(x, y, 1 << bpp)];
            };
            const auto pixel = [&](int x, int y) {
                const QRgb c = colour(x, y);
                return bpp == 24 ? QByteArray(1, char(qBlue(c))) + char(qGreen(c)) + char(qRed(c))
                                 : QByteArray(1, char(Level(x, y, 1 << bpp)));
            };
            // The table is cut to 2, 16 or 256 colours, so LevelPalette() must supply at least
            // 256.
            const QList<QRgb> palette = bpp == 24 ? QList<QRgb>() : table.first(1 << bpp);
            QTest::newRow(SmallName(QStringLiteral("%1-bit").arg(bpp), size))
                << Ico({{w, h, bpp, IconDib(w, h, bpp, palette, pixel, masked)}})
                << Expected(size, [&](int x, int y) { return masked(x, y) ? 0 : colour(x, y); });
        }
        // The added 1 keeps alpha from being 0. A 1 x 1 image with alpha 0 would be zero
        // everywhere, and the reader would turn to the mask instead.
        const auto argb = [](int x, int y) {
            return qRgba(Level(x, y, 256), Level(x, y + 1, 256), Level(x, y + 2, 256), Level(x, y + 3, 255) + 1);
        };
        const auto bgra = [&](int x, int y) {
            const QRgb c = argb(x, y);
            return QByteArray(1, char(qBlue(c))) + char(qGreen(c)) + char(qRed(c)) + char(qAlpha(c));
        };
        // The mask is written here too, but the expected image ignores it because the alpha values
        // count.
        QTest::newRow(SmallName("32-bit", size))
            << Ico({{w, h, 32, IconDib(w, h, 32, {}, bgra, masked)}}) << Expected(size, argb);
        QTest::newRow(SmallName("PNG", size)) << Ico({{w, h, 32, Png(Expected(size, argb))}}) << Expected(size, argb);
    }
}

} // namespace Checks

} // namespace

// Qt Test runs each test slot once per row of the _data slot named after it. The rows that must
// load go through Rendered(), the damaged ones through LoadError().
class TIco : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the icon reader reports no progress"))

    // The largest image, then the deepest; the images' own headers count,
    // not the directory's claims.
    void choice_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRgb>("colour");
        // The largest image stands in the middle, so taking simply the first or the last entry
        // fails. Only the 32 x 32 one is blue.
        QTest::newRow("largest") << Ico({{16, 16, 8, Solid8(16, 16, 0)}, {32, 32, 8, Solid8(32, 32, 1)}, {24, 24, 8, Solid8(24, 24, 0)}})
                                 << QSize(32, 32) << Blue;
        QTest::newRow("deepest of the largest") << Ico({{32, 32, 8, Solid8(32, 32, 0)}, {32, 32, 32, Solid32(32, 32, qRgba(0, 0, 255, 255))}})
                                                << QSize(32, 32) << Blue;
        QTest::newRow("first of equals") << Ico({{8, 8, 8, Solid8(8, 8, 1)}, {8, 8, 8, Solid8(8, 8, 0)}}) << QSize(8, 8) << Blue;
        // The first entry claims 16 x 16 but its DIB header says 48 x 48; trusting the directory
        // would show the red 32 x 32 image.
        QTest::newRow("directory understates") << Ico({{16, 16, 8, Solid8(48, 48, 1)}, {32, 32, 8, Solid8(32, 32, 0)}})
                                               << QSize(48, 48) << Blue;
        QTest::newRow("PNG of 256, directory says 0") << Ico({{0, 0, 0, Png(Filled(256, 256, Red))}, {32, 32, 8, Solid8(32, 32, 1)}})
                                                      << QSize(256, 256) << Red;
        // This entry would win on size and depth, but its offset of 1 << 30 lies far past the end,
        // so the small blue image must be shown.
        QTest::newRow("entry outside the file skipped") << Ico({{64, 64, 32, Solid32(64, 64, Red), 1 << 30}, {16, 16, 8, Solid8(16, 16, 1)}})
                                                        << QSize(16, 16) << Blue;
        QTest::newRow("cursor") << Ico({{16, 16, 8, Solid8(16, 16, 0)}}, 2) << QSize(16, 16) << Red;
    }

    void choice()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(QRgb, colour);
        const QImage image = Rendered(bytes, Checks::Format.Extension);
        QCOMPARE(image.size(), size);
        // A colour of 0 would limit a row to the size check; the rows above all name an opaque
        // colour.
        if (colour)
            QCOMPARE(image.pixel(size.width() / 2, size.height() / 2), colour);
    }

    // Set AND-mask bits are transparent; 32-bit images use their alpha
    // unless it is zero everywhere.
    void transparency_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QRgb>("topLeft");
        QTest::addColumn<QRgb>("bottomRight");
        // Only the top left pixel is masked, so a mask read upside down or mirrored fails at one
        // of the two corners checked.
        const auto corner = [](int x, int y) { return x == 0 && y == 0; };
        const auto bgr = [](int, int) { return QByteArray("\xFF\x00\x00", 3); };
        QTest::newRow("24-bit masked") << IconDib(4, 4, 24, {}, bgr, corner) << QRgb(0) << Blue;
        QTest::newRow("4-bit masked") << IconDib(4, 4, 4, {Red, Blue}, [](int, int) { return QByteArray(1, '\1'); }, corner)
                                      << QRgb(0) << Blue;
        QTest::newRow("1-bit masked") << IconDib(8, 2, 1, {Red, Blue}, [](int x, int) { return QByteArray(1, char(x & 1)); }, corner)
                                      << QRgb(0) << Blue;
        // The mask covers every pixel while alpha clears only column 0, so the bottom right stays
        // blue only if the mask is ignored.
        QTest::newRow("32-bit alpha, mask ignored")
            << IconDib(4, 4, 32, {}, [](int x, int) { return QByteArray("\xFF\x00\x00", 3) + char(x == 0 ? 0 : 255); },
                       [](int, int) { return true; })
            << QRgb(0) << Blue;
        QTest::newRow("32-bit zero alpha, mask used")
            << IconDib(4, 4, 32, {}, [](int, int) { return QByteArray("\xFF\x00\x00\x00", 4); }, corner) << QRgb(0) << Blue;
        // 32-bit bit fields without an alpha mask: the AND mask counts.
        QByteArray masks;
        // The red, green and blue masks go straight after the 40-byte header, pushing the pixels
        // back by 12 bytes. The compression field at byte 16 must be 3 for them to be read as
        // masks.
        Le32(masks, 0xFF0000);
        Le32(masks, 0xFF00);
        Le32(masks, 0xFF);
        QByteArray fields = IconDib(4, 4, 32, {}, [](int, int) { return QByteArray("\xFF\x00\x00\x00", 4); }, corner);
        fields.replace(16, 4, QByteArray("\x03\x00\x00\x00", 4)); // compression: bit fields
        fields.insert(40, masks);
        QTest::newRow("32-bit bit fields, mask used") << fields << QRgb(0) << Blue;
        // Leaving the mask out altogether is accepted, unlike the partly present mask among the
        // damaged files.
        QTest::newRow("mask missing: opaque")
            << IconDib(4, 4, 24, {}, bgr, corner, false) << Blue << Blue;
    }

    void transparency()
    {
        QFETCH(QByteArray, image);
        QFETCH(QRgb, topLeft);
        QFETCH(QRgb, bottomRight);
        // The entry says 4 x 4 at 24 bits for every row, even the 8 x 2 and 32-bit images, as the
        // image's own header decides.
        const QImage picture = Rendered(Ico({{4, 4, 24, image}}), Checks::Format.Extension);
        // Premultiplying turns any pixel of alpha 0 into 0, so colour left under a transparent
        // pixel does not matter; opaque pixels are unchanged.
        QCOMPARE(qPremultiply(picture.pixel(0, 0)), topLeft);
        QCOMPARE(picture.pixel(picture.width() - 1, picture.height() - 1), bottomRight);
    }

    void pngWithAlpha()
    {
        QImage png(3, 3, QImage::Format_ARGB32);
        // An alpha between 0 and 255 shows that it is kept as it is and not reduced to an on or
        // off mask.
        png.fill(qRgba(0, 255, 0, 0x40));
        const QImage picture = Rendered(Ico({{3, 3, 32, Png(png)}}), Checks::Format.Extension);
        QCOMPARE(picture.size(), QSize(3, 3));
        QCOMPARE(picture.pixel(1, 1), qRgba(0, 255, 0, 0x40));
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = Ico({{16, 16, 8, Solid8(16, 16, 1)}});
        QTest::newRow("empty") << QByteArray();
        QByteArray reserved = good;
        reserved[0] = 1;
        QTest::newRow("reserved word set") << reserved;
        QByteArray type3 = good;
        type3[2] = 3;
        QTest::newRow("type 3") << type3;
        QTest::newRow("no images") << QByteArray("\0\0\1\0\0\0", 6);
        // The directory needs 22 bytes for one entry, so 14 end in the middle of it.
        QTest::newRow("directory cut off") << good.left(14);
        // An entry outside the file is skipped when another is usable; here none is left, so the
        // file is refused.
        QTest::newRow("every entry outside") << Ico({{16, 16, 8, Solid8(16, 16, 1), 1 << 20}});
        // The 200 bytes are more than the mask takes, so the cut reaches into the colour rows.
        QTest::newRow("image cut off") << good.left(good.size() - 200);
        const QByteArray image = Solid8(16, 16, 1);
        // The mask has 16 rows of at least 2 bytes, so dropping 30 bytes spares the colour rows
        // and leaves a partial mask. The entry states the shortened length, so the refusal comes
        // from the image and not from the directory.
        QTest::newRow("mask half there") << Ico({{16, 16, 8, image.left(image.size() - 30)}});
        QByteArray png = Png(Filled(4, 4, Red));
        png[30] = char(png[30] ^ 0x55); // the header's CRC
        QTest::newRow("damaged PNG") << Ico({{4, 4, 32, png}});
        QTest::newRow("PNG cut off") << Ico({{4, 4, 32, Png(Filled(4, 4, Red)).left(40)}});
        QTest::newRow("neither DIB nor PNG") << Ico({{4, 4, 32, QByteArray(60, 'x')}});
        // The two data bytes are a valid RLE end-of-bitmap mark, so it is the compression itself
        // that is refused.
        QTest::newRow("RLE image") << Ico({{4, 4, 8, InfoHeader(4, 8, 8, 1) + QByteArray("\0\1", 2)}});
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
    }
};

QTEST_MAIN(TIco)
#include "tst_ico.moc"
