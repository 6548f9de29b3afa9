// Alias/Wavefront RLA reader: pictures made by a small writer below (bit
// depths, RGB, grey, matte, float channels, damaged and hostile files).
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include "pictures/Graphic.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace ReaderTest;
using Fixture::SetBe16;
using Fixture::Be16;
using Fixture::Be32;

namespace {

// ---------------------------------------------------------------------------
// A minimal RLA writer

struct TRlaFile {
    // The defaults give an 11 x 4 RGB picture of 8 bits, and a test overrides the fields it needs.
    // Sample has no default and must be set before WriteRla, because calling an empty
    // std::function throws.
    int Width = 11;
    int Height = 4;
    int Left = 0;   // active window origin
    int Bottom = 0;
    int ColourChannels = 3;
    int MatteChannels = 0;
    int AuxChannels = 0;
    int ColourType = 0; // 0..2 integer, 4 float
    // For type 4 Record ignores the bit count and stores four bytes a sample, but the count still
    // goes into the header, so a valid float picture sets it to 32.
    int ColourBits = 8;
    int MatteType = 0;
    int MatteBits = 8;
    // Sample of channel c (colour channels, then mattes, then aux) at (x, y),
    // y counted from the top of the picture, 0..1.
    std::function<double(int c, int x, int y)> Sample;
};

// Run-length coding: repeats of three or more as repeat runs, the rest as
// literal runs.
QByteArray Encode(const QByteArray& data)
{
    // A repeat run is written as its length less one, 2 to 127, and a literal run as its negated
    // length, -1 to -128. The bytes 7 7 7 7 9 become 3 7 -1 9. Empty input gives empty output.
    QByteArray out;
    int i = 0;
    while (i < data.size()) {
        int run = 1;
        // A repeat stops at 128 because 127 is the largest positive count a signed byte holds; the
        // rest starts a new run.
        while (i + run < data.size() && run < 128 && data[i + run] == data[i])
            ++run;
        if (run >= 3) {
            out.append(char(run - 1)).append(data[i]);
            i += run;
            continue;
        }
        // Fewer than three equal bytes start here, so the loop below takes at least one byte and
        // the outer loop moves on.
        const int start = i;
        int n = 0;
        while (i < data.size() && n < 128) {
            // The literal ends just before the next triple, which the outer loop then codes as a
            // repeat. A mere pair stays in the literal: 1 1 2 2 2 becomes -2 1 1, then 2 2.
            if (i + 2 < data.size() && data[i] == data[i + 1] && data[i] == data[i + 2])
                break;
            ++i;
            ++n;
        }
        out.append(char(-n)).append(data.mid(start, n));
    }
    return out;
}

// One channel record: byte planes, most significant first, run-length
// coded; floats as raw big-endian values.
QByteArray Record(const TRlaFile& p, int c, int y, int type, int bits)
{
    QByteArray data;
    if (type == 4) {
        for (int x = 0; x < p.Width; ++x) {
            const float f = float(p.Sample(c, x, y));
            quint32 v;
            // The bit pattern of the float is copied into an integer so that Be32 can write it in
            // file order.
            std::memcpy(&v, &f, 4);
            Be32(data, v);
        }
    } else {
        const int bytes = (bits + 7) / 8;
        // Sample 1.0 maps to the largest value of the depth: 1023 at 10 bits, 4294967295 at 32.
        // The shift is done in 64 bits because shifting a 32-bit one by 32 is undefined.
        const quint64 top = (quint64(1) << bits) - 1;
        QList<quint64> values;
        for (int x = 0; x < p.Width; ++x)
            values.append(quint64(std::llround(p.Sample(c, x, y) * double(top))));
        // All high bytes of the row come before all low ones, which puts similar bytes side by
        // side. At 10 bits the values 1023 and 1 give the planes 3 0 and 255 1.
        for (int plane = bytes - 1; plane >= 0; --plane)
            for (quint64 v : values)
                data.append(char(v >> (8 * plane)));
        data = Encode(data);
    }
    QByteArray record;
    // The length counts the coded bytes without its own two. It is a 16-bit field, so a record's
    // data must stay below 65536 bytes.
    Be16(record, int(data.size()));
    return record + data;
}

// Each scanline holds its records in the order colour, matte, aux, which is also the channel
// numbering that Sample sees.
QByteArray WriteRla(const TRlaFile& p)
{
    QByteArray b(740, '\0');
    // The same window is written twice, at 0 and at 8. Its edges are inclusive: Left -300 and
    // Width 11 give a right edge of -290. Tests that damage the window patch only the second copy,
    // at 10 and 14.
    SetBe16(b, 0, p.Left);
    SetBe16(b, 2, p.Left + p.Width - 1);
    SetBe16(b, 4, p.Bottom);
    SetBe16(b, 6, p.Bottom + p.Height - 1);
    SetBe16(b, 8, p.Left);
    SetBe16(b, 10, p.Left + p.Width - 1);
    SetBe16(b, 12, p.Bottom);
    SetBe16(b, 14, p.Bottom + p.Height - 1);
    SetBe16(b, 18, p.ColourType);
    SetBe16(b, 20, p.ColourChannels);
    SetBe16(b, 22, p.MatteChannels);
    SetBe16(b, 24, p.AuxChannels);
    SetBe16(b, 26, 0xFFFE);
    std::memcpy(b.data() + 580, "rgb", 3);
    SetBe16(b, 658, p.ColourBits);
    SetBe16(b, 660, p.MatteType);
    SetBe16(b, 662, p.MatteBits);
    SetBe16(b, 666, 8);
    QByteArray lines;
    QList<quint32> offsets;
    // Table entries count from the start of the file, so the first scanline of a four-row picture
    // is at 740 + 16 = 756.
    const int start = 740 + 4 * p.Height;
    for (int i = 0; i < p.Height; ++i) { // the bottom scanline first
        // Sample counts rows from the top while the file starts at the bottom, so record group 0
        // of a four-row picture is row 3.
        const int y = p.Height - 1 - i;
        offsets.append(quint32(start + lines.size()));
        for (int c = 0; c < p.ColourChannels; ++c)
            lines += Record(p, c, y, p.ColourType, p.ColourBits);
        for (int c = 0; c < p.MatteChannels; ++c)
            lines += Record(p, p.ColourChannels + c, y, p.MatteType, p.MatteBits);
        // Aux records are written as 8-bit integers whatever the colour type, so a picture may mix
        // depths within a scanline.
        for (int c = 0; c < p.AuxChannels; ++c)
            lines += Record(p, p.ColourChannels + p.MatteChannels + c, y, 0, 8);
    }
    for (quint32 o : offsets)
        Be32(b, o);
    return b + lines;
}

// The results are multiples of 1/255, so an 8-bit file stores them exactly. Channel 1 at (1, 1)
// gives 29 + 71 + 45 = 145. The three factors make a swapped channel, row or column show up as a
// wrong colour.
double Pattern(int c, int x, int y)
{
    return double((x * 29 + y * 71 + c * 45) % 256) / 255.0;
}

// A window of size x size whose scanline table is all there, every entry
// the first scanline of a small picture.
QByteArray HugeWindow(int size)
{
    TRlaFile p;
    p.Sample = Pattern;
    QByteArray b = WriteRla(p);
    // Left and Bottom are 0 here, so the inclusive right and top edges are size - 1.
    SetBe16(b, 10, size - 1);
    SetBe16(b, 14, size - 1);
    QByteArray table;
    for (int i = 0; i < size; ++i)
        Be32(table, 740 + 4 * quint32(size));
    // The original four-entry table is dropped and the longer one takes its place, which moves the
    // scanlines to 740 + 4 * size, the offset in each entry.
    return b.left(740) + table + b.mid(740 + 4 * p.Height);
}

// The RLA reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("rla"), QStringLiteral("RLA")};

void Truncations()
{
    TRlaFile p;
    p.MatteChannels = 1;
    p.ColourBits = p.MatteBits = 16;
    p.Sample = Pattern;
    QTest::newRow("rgba 16") << WriteRla(p) << -1;
}

// A window of 32767 x 32767 is past 1 GiB; one of 16000 x 16000 is not, but
// a file of a few scanlines cannot fill it and is refused before allocation.
void Oversize()
{
    QTest::newRow("32767 square") << HugeWindow(32767) << TooLargeMessage(32767, 32767);
    // At four bytes a pixel 16000 x 16000 is 1,024,000,000 bytes, just under the 1,073,741,824 of
    // 1 GiB, so the size limit alone does not stop it and the message differs.
    QTest::newRow("16000 square, tiny file") << HugeWindow(16000) << Format.Invalid();
}

TFixture Extensions()
{
    TRlaFile p;
    p.Width = 2;
    p.Height = 1;
    // Channel 0 is full at x = 0 and channel 1 at x = 1, which gives a red and then a green pixel.
    p.Sample = [](int c, int x, int) { return c == x ? 1.0 : 0.0; };
    return {WriteRla(p), Expected(2, 1, {qRgb(255, 0, 0), qRgb(0, 255, 0)})};
}

void Smallest()
{
    // Each kind of channel at 1 x 1, 1 x 9 and 9 x 1: the same pixels as the
    // corner of a 9 x 9 picture written alike (whose colours the tests
    // above check). Mattes are opaque, so both read their colour alike.
    const struct {
        const char* Name;
        int Colour, Matte, Type, Bits;
    } layouts[] = {{"RGB", 3, 0, 0, 8},        {"RGB and matte", 3, 1, 0, 8}, {"grey", 1, 0, 0, 8},
                   {"matte only", 0, 1, 0, 8}, {"RGB 10 bits", 3, 0, 2, 10},  {"RGB 16 bits", 3, 1, 2, 16},
                   {"RGB float", 3, 1, 4, 32}};
    for (const auto& l : layouts) {
        TRlaFile p;
        p.ColourChannels = l.Colour;
        p.MatteChannels = l.Matte;
        p.ColourType = p.MatteType = l.Type;
        p.ColourBits = p.MatteBits = l.Bits;
        // A matte beside colour is 1.0, but in the matte-only layout channel 0 is the picture
        // itself and follows Pattern.
        p.Sample = [l](int c, int x, int y) { return l.Colour > 0 && c >= l.Colour ? 1.0 : Pattern(c, x, y); };
        p.Width = p.Height = 9;
        // Pattern depends on the position alone, not on the size, so the smaller pictures written
        // below hold the same samples as this one's top left corner.
        const QImage corner = Held(WriteRla(p), Format.Extension).convertToFormat(QImage::Format_RGBA8888);
        for (const QSize size : SmallestSizes()) {
            p.Width = size.width();
            p.Height = size.height();
            QTest::newRow(SmallName(QString::fromLatin1(l.Name), size))
                << WriteRla(p) << corner.copy(QRect(QPoint(), size));
        }
    }
}

} // namespace Checks

} // namespace

// Qt Test runs the private slots and calls decodes and rejects once for each row that their _data
// slots add.
class TRla : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the RLA reader reports no progress"))
    void decodes_data();
    void decodes();
    void roundingAboveTheMatteStaysPremultiplied();
    void rejects_data();
    void rejects();
};

void TRla::decodes_data()
{
    QTest::addColumn<int>("colourChannels");
    QTest::addColumn<int>("matteChannels");
    QTest::addColumn<int>("auxChannels");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("left");
    // This flag reaches no header field: "rgba 8" and "rgba 8, straight colour" differ only in
    // their samples. The sign of straight colour is a value above its matte, as at (5, 0), where
    // channel 0 is 145 and the matte 24.
    QTest::addColumn<bool>("straight"); // colour not premultiplied by the matte

    //                               colour matte aux type bits left straight
    QTest::newRow("rgb 8") << 3 << 0 << 0 << 0 << 8 << 0 << false;
    QTest::newRow("rgba 8") << 3 << 1 << 0 << 0 << 8 << 0 << false;
    QTest::newRow("rgb 10 in two planes") << 3 << 0 << 0 << 1 << 10 << 0 << false;
    QTest::newRow("rgba 10") << 3 << 1 << 0 << 1 << 10 << 0 << false;
    QTest::newRow("rgb 16") << 3 << 0 << 0 << 1 << 16 << 0 << false;
    QTest::newRow("rgba 16 with aux") << 3 << 1 << 2 << 1 << 16 << 0 << false;
    QTest::newRow("rgb 32 integer") << 3 << 0 << 0 << 2 << 32 << 0 << false;
    QTest::newRow("rgba 32 float") << 3 << 1 << 0 << 4 << 32 << 0 << false;
    QTest::newRow("grey 8") << 1 << 0 << 0 << 0 << 8 << 0 << false;
    QTest::newRow("grey + matte") << 1 << 1 << 0 << 0 << 8 << 0 << false;
    QTest::newRow("matte only, as grey") << 0 << 1 << 0 << 0 << 8 << 0 << false;
    // The matte is channel 4 here; the expected picture uses the first three colours and ignores
    // the fourth.
    QTest::newRow("four colour channels") << 4 << 1 << 0 << 0 << 8 << 0 << false;
    QTest::newRow("window off the origin") << 3 << 0 << 0 << 0 << 8 << -300 << false;
    QTest::newRow("rgba 8, straight colour") << 3 << 1 << 0 << 0 << 8 << 0 << true;
    QTest::newRow("rgba 16, straight colour") << 3 << 1 << 0 << 1 << 16 << 0 << true;
}

void TRla::decodes()
{
    QFETCH(int, colourChannels);
    QFETCH(int, matteChannels);
    QFETCH(int, auxChannels);
    QFETCH(int, type);
    QFETCH(int, bits);
    QFETCH(int, left);
    QFETCH(bool, straight);

    TRlaFile p;
    p.ColourChannels = colourChannels;
    p.MatteChannels = matteChannels;
    p.AuxChannels = auxChannels;
    p.ColourType = p.MatteType = type;
    p.ColourBits = p.MatteBits = bits;
    p.Left = left;
    p.Bottom = left / 2;
    // A matte without colour is expected as opaque grey, so it does not count as alpha.
    const bool hasMatte = matteChannels > 0 && colourChannels > 0;
    // Colour premultiplied by the matte, as renderers write it, or not.
    p.Sample = [&](int c, int x, int y) {
        const double v = Pattern(c, x, y);
        // At (1, 1) of an RGBA picture red is 100 and the matte 235, so the premultiplied red is
        // 100 * 235 / 255, stored as 92 at 8 bits.
        return hasMatte && !straight && c < colourChannels ? v * Pattern(colourChannels, x, y) : v;
    };
    const QImage image = Held(WriteRla(p), Checks::Format.Extension);
    QCOMPARE(image.size(), QSize(p.Width, p.Height));
    QCOMPARE(image.hasAlphaChannel(), hasMatte);
    // Compared premultiplied, as the file holds the colour.
    const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) {
            const auto at = [&](int c) { return int(std::lround(p.Sample(c, x, y) * 255)); };
            const int grey = at(0);
            const QRgb want = colourChannels >= 3 ? qRgba(at(0), at(1), at(2), hasMatte ? at(colourChannels) : 255)
                                                  : qRgba(grey, grey, grey, hasMatte ? at(1) : 255);
            const QRgb gotPremultiplied = premultiplied.pixel(x, y);
            // Samples of a straight file still lack the matte factor, so it is applied here; the
            // others already contain it.
            const QRgb wantPremultiplied = straight ? qPremultiply(want) : want;
            // One step of difference is allowed, since reducing the depth and converting to
            // premultiplied each round.
            const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
            if (!(near(qAlpha(gotPremultiplied), qAlpha(wantPremultiplied)) &&
                  near(qRed(gotPremultiplied), qRed(wantPremultiplied)) &&
                  near(qGreen(gotPremultiplied), qGreen(wantPremultiplied)) &&
                  near(qBlue(gotPremultiplied), qBlue(wantPremultiplied))))
                QFAIL(qPrintable(QStringLiteral("(%1,%2): got %3 expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(gotPremultiplied, 8, 16, QChar(u'0'))
                                     .arg(wantPremultiplied, 8, 16, QChar(u'0'))));
        }
}

// Premultiplied colour one step above its matte is rounding: the picture
// stays premultiplied, clamped.
void TRla::roundingAboveTheMatteStaysPremultiplied()
{
    TRlaFile p;
    p.Width = 3;
    p.Height = 1;
    p.MatteChannels = 1;
    p.Sample = [](int c, int x, int) {
        static const int values[3][2] = {{101, 100}, {50, 200}, {0, 0}}; // colour, matte
        return values[x][c == 3 ? 1 : 0] / 255.0;
    };
    const QImage image = Held(WriteRla(p), Checks::Format.Extension);
    // The format is checked before the raw line is read, as the cast to QRgb relies on 32-bit
    // premultiplied pixels.
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(0));
    QCOMPARE(line[0], qRgba(100, 100, 100, 100));
    // This pixel shows that the colour is left as stored: taken as straight, 50 at matte 200 would
    // premultiply to 39.
    QCOMPARE(line[1], qRgba(50, 50, 50, 200));
    QCOMPARE(line[2], qRgba(0, 0, 0, 0));
}

void TRla::rejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    TRlaFile base;
    base.Sample = Pattern;
    const QByteArray good = WriteRla(base);
    const auto patched = [&](int offset, int value) {
        QByteArray b = good;
        SetBe16(b, offset, value);
        return b;
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << good.left(740);
    // As a signed 16-bit number 0xFFFF is -1, one less than the left edge 0, so the width comes
    // out as 0.
    QTest::newRow("right of left") << patched(10, 0xFFFF);
    QTest::newRow("top below bottom") << patched(14, 0xFFFF);
    QTest::newRow("no channels") << [&] { QByteArray b = patched(20, 0); SetBe16(b, 22, 0); return b; }();
    QTest::newRow("negative channel count") << patched(20, 0xFFFF);
    QTest::newRow("negative aux count") << patched(24, 0xFFFF);
    QTest::newRow("type 3") << patched(18, 3);
    QTest::newRow("33 bits") << patched(658, 33);
    QTest::newRow("float of 16 bits") << [&] { QByteArray b = patched(18, 4); SetBe16(b, 658, 16); return b; }();
    QTest::newRow("scanline inside the table") << [&] {
        QByteArray b = good;
        // The explicit length 4 keeps the zero bytes, at which a plain C string would end. The
        // entry becomes 16, well before the first scanline at 756.
        b.replace(740, 4, QByteArray("\0\0\0\x10", 4));
        return b;
    }();
    QTest::newRow("scanline past the end") << [&] {
        QByteArray b = good;
        // The entry becomes 0x100000, or 1,048,576, while the whole file has 924 bytes.
        b.replace(740, 4, QByteArray("\0\x10\0\0", 4));
        return b;
    }();
    QTest::newRow("record longer than the file") << [&] {
        QByteArray b = good;
        // Offset 756 holds the length of the first record, which now claims 32767 bytes.
        b.replace(740 + 16, 2, QByteArray("\x7f\xff", 2));
        return b;
    }();
    QTest::newRow("record too short for its scanline") << [&] {
        // The first record claims 2 bytes: a repeat run of 2 for 11 pixels.
        QByteArray b = good;
        b.replace(740 + 16, 4, QByteArray("\0\x02\x01\x07", 4));
        return b;
    }();
}

void TRla::rejects()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
}

QTEST_MAIN(TRla)
#include "tst_rla.moc"
