// Photoshop reader: documents made by a small writer below (colour modes,
// depths, raw and PackBits data, transparency markers, damaged and hostile
// files).
#include "ColourFixtures.h"
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include "pictures/Graphic.h"

#include <QtEndian>
#include <cmath>
#include <cstring>
#include <functional>

using namespace ReaderTest;
using Fixture::Be16;
using Fixture::Be32;

namespace {

// ---------------------------------------------------------------------------
// A minimal Photoshop writer

struct TPsdFile {
    // The defaults give an uncompressed 13 x 5 RGB picture at 8 bits. Sample has no default: it
    // must be set before WritePsd() runs, since calling an empty std::function throws, and Base()
    // does that.
    int Mode = 3; // 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab
    int Depth = 8;
    int Channels = 3;
    int Width = 13;
    int Height = 5;
    int Compression = 0; // 0 raw, 1 PackBits
    int Version = 1;     // 2: large document
    // The sign matters to the tests: a negative count marks the first extra channel as
    // transparency of the merged picture, a positive one does not. The writer stores the count
    // without any layer records.
    int LayerCount = 0;  // written as layer information when not 0
    bool LayerCountIn16 = false; // in an "Lr16" block, as 16-bit documents do
    bool NamedAlpha = false;     // an alpha channel names resource
    QByteArray ModeData;
    QByteArray Resources;
    // Sample of channel c at (x, y), 0..1; for depth 1, >= 0.5 is a set bit (black).
    std::function<double(int c, int x, int y)> Sample;
};

void PutLength(QByteArray& b, quint64 v, bool wide)
{
    if (wide)
        Be32(b, quint32(v >> 32));
    Be32(b, quint32(v));
}

QByteArray Resource(int id, const QByteArray& data)
{
    QByteArray b("8BIM");
    Be16(b, id);
    b.append('\0').append('\0'); // empty name, padded
    // The stored size counts the data without its padding. A 3-byte payload says 3 but takes 4
    // bytes, 16 with the fields in front of it.
    Be32(b, quint32(data.size()));
    b.append(data);
    if (data.size() & 1)
        b.append('\0');
    return b;
}

// PackBits for one row: literal runs only, with a repeat run where three or
// more bytes repeat, as writers do.
QByteArray PackBits(const QByteArray& row)
{
    // The control byte is 1 - run for a repeat and n - 1 for literals, so both kinds stop at 128
    // to fit a signed byte. A A A B C becomes -2 A, then 1 B C. The value -128 never arises, and
    // an empty row gives no output.
    QByteArray out;
    int i = 0;
    while (i < row.size()) {
        int run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            out.append(char(1 - run)).append(row[i]);
            i += run;
            continue;
        }
        // At this point fewer than three equal bytes start at i, so the check below cannot break
        // on the first pass and n ends at 1 or more. Without that, n - 1 would be -1, a repeat
        // code, and i would not advance.
        int start = i, n = 0;
        while (i < row.size() && n < 128) {
            if (i + 2 < row.size() && row[i] == row[i + 1] && row[i] == row[i + 2])
                break;
            ++i;
            ++n;
        }
        out.append(char(n - 1)).append(row.mid(start, n));
    }
    return out;
}

// Builds the bytes of one row before compression; samples are expected in 0..1. Width 13 takes 2
// bytes at depth 1, 13 at 8, 26 at 16 and 52 at 32. Any other depth would be written as 32-bit
// floats.
QByteArray Row(const TPsdFile& p, int c, int y)
{
    QByteArray row;
    if (p.Depth == 1) {
        row.fill('\0', (p.Width + 7) / 8);
        for (int x = 0; x < p.Width; ++x)
            if (p.Sample(c, x, y) >= 0.5)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        return row;
    }
    for (int x = 0; x < p.Width; ++x) {
        const double v = p.Sample(c, x, y);
        if (p.Depth == 8)
            row.append(char(std::lround(v * 255)));
        else if (p.Depth == 16)
            Be16(row, int(std::lround(v * 65535)));
        else {
            const float f = float(v);
            quint32 bits;
            std::memcpy(&bits, &f, 4);
            Be32(row, bits);
        }
    }
    return row;
}

// Sections follow in a fixed order: a 26-byte header, mode data, resources, layers, compression,
// then samples. Within the header the version is at 4, channels at 12, height at 14, width at 18,
// depth at 22 and mode at 24. HugeDocument() and rejects_data() overwrite bytes at these offsets,
// so moving a field here means changing them too.
QByteArray WritePsd(const TPsdFile& p)
{
    const bool wide = p.Version == 2;
    QByteArray b("8BPS");
    Be16(b, p.Version);
    b.append(6, '\0');
    Be16(b, p.Channels);
    Be32(b, quint32(p.Height));
    Be32(b, quint32(p.Width));
    Be16(b, p.Depth);
    Be16(b, p.Mode);
    Be32(b, quint32(p.ModeData.size()));
    b.append(p.ModeData);
    QByteArray resources = p.Resources;
    // The literal is split because A is a hex digit: written as one string, the escape would take
    // it in. The first byte is the length of the name that follows.
    if (p.NamedAlpha)
        resources += Resource(0x03EE, QByteArray("\x05" "Alpha"));
    Be32(b, quint32(resources.size()));
    b.append(resources);
    QByteArray layers;
    if (p.LayerCount != 0) {
        QByteArray info;
        // The mask keeps the two's complement form in 16 bits: -1 is stored as 0xFFFF, -2 as
        // 0xFFFE.
        Be16(info, p.LayerCount & 0xFFFF);
        info.append(2, '\0');
        if (p.LayerCountIn16) {
            // A 16-bit document leaves the usual layer information empty and carries the count in
            // a tagged block after the mask length. A reader that stops at the empty first part
            // misses the transparency marker.
            PutLength(layers, 0, wide); // no 8-bit layer information
            Be32(layers, 0);           // no global mask
            layers.append("8BIMLr16");
            PutLength(layers, quint64(info.size()), wide);
            layers.append(info);
        } else {
            PutLength(layers, quint64(info.size()), wide);
            layers.append(info);
            Be32(layers, 0);
        }
    }
    PutLength(b, quint64(layers.size()), wide);
    b.append(layers);
    Be16(b, p.Compression);
    if (p.Compression == 0) {
        for (int c = 0; c < p.Channels; ++c)
            for (int y = 0; y < p.Height; ++y)
                b.append(Row(p, c, y));
        return b;
    }
    // The table of row sizes for every channel comes before the first packed byte, so sizes and
    // data are gathered apart and joined at the end. In a version 1 picture of 3 channels and 5
    // rows the table takes 15 x 2 = 30 bytes; version 2 doubles it.
    QByteArray counts, data;
    for (int c = 0; c < p.Channels; ++c)
        for (int y = 0; y < p.Height; ++y) {
            const QByteArray packed = PackBits(Row(p, c, y));
            if (wide)
                Be32(counts, quint32(packed.size()));
            else
                Be16(counts, int(packed.size()));
            data.append(packed);
        }
    return b + counts + data;
}

// A varied test pattern per channel.
double Pattern(int c, int x, int y)
{
    // Values are whole steps of 1/255, so they survive 8-bit storage exactly, and 16-bit storage
    // as step x 257. Channel 1 at (1, 0) gives (37 + 53) / 255, stored as 90 or 23130.
    return double((x * 37 + y * 91 + c * 53) % 256) / 255.0;
}

QString Hex(QRgb v)
{
    return QString::number(v, 16).rightJustified(8, u'0');
}

// Every pixel within the tolerance of the expected colour, colours compared
// premultiplied (a fully transparent pixel only needs its alpha).
void VerifyPixels(const QImage& image, const std::function<QRgb(int x, int y)>& expected, int tolerance = 1)
{
    // QFAIL returns from this helper at the first mismatch, so one pixel is reported per call. The
    // loops take their limits from the image itself, so its size is not checked here; decodes()
    // compares it beforehand.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb got = qPremultiply(image.pixel(x, y)), want = qPremultiply(expected(x, y));
            const bool same = std::abs(qAlpha(got) - qAlpha(want)) <= tolerance &&
                              std::abs(qRed(got) - qRed(want)) <= tolerance &&
                              std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
                              std::abs(qBlue(got) - qBlue(want)) <= tolerance;
            if (!same)
                QFAIL(qPrintable(QStringLiteral("(%1,%2): got %3, expected %4").arg(x).arg(y).arg(Hex(got), Hex(want))));
        }
}

int To8(double v)
{
    return int(std::lround(v * 255));
}

// The sRGB transfer curve, from linear light to 8 bits. Linear 128 / 255 gives 0.737, or 188, the
// grey that the linear profile row expects. The clamp holds results to 0..255.
int Srgb8(double linear)
{
    const double s = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return int(std::lround(std::clamp(s, 0.0, 1.0) * 255));
}

QByteArray Palette()
{
    QByteArray md(768, '\0');
    for (int i = 0; i < 256; ++i) {
        md[i] = char(i);
        md[256 + i] = char(255 - i);
        md[512 + i] = char((i * 7) & 0xFF);
    }
    return md;
}

TPsdFile Base(int mode, int depth, int channels, int compression)
{
    TPsdFile p;
    p.Mode = mode;
    p.Depth = depth;
    p.Channels = channels;
    p.Compression = compression;
    p.Sample = Pattern;
    return p;
}

// A document claiming a big picture: its header's size, and for PackBits a
// row-size table for every row, each claiming a short row.
QByteArray HugeDocument(quint32 width, quint32 height, int mode, int compression)
{
    const TPsdFile p = Base(mode, mode == 0 ? 1 : 8, mode == 0 ? 1 : 3, compression);
    QByteArray b = WritePsd(p);
    b.replace(14, 4, QByteArray::fromHex(QByteArray::number(height, 16).rightJustified(8, '0')));
    b.replace(18, 4, QByteArray::fromHex(QByteArray::number(width, 16).rightJustified(8, '0')));
    // Two bytes of 0x01 read as a row size of 257. The product is taken in 64 bits so that a
    // height near 4G cannot overflow, and capped at 1 MiB to keep the fixture small.
    if (compression == 1)
        b.append(QByteArray(int(qMin<quint64>(quint64(height) * 3 * 2, 1 << 20)), '\x01'));
    return b;
}

// The Photoshop reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("psd"), QStringLiteral("PSD")};

void Truncations()
{
    // This fixture fills the resource, layer and row-size sections, so a cut can land in each of
    // them. The large document adds 8-byte lengths, 4-byte row sizes and the tagged 16-bit layer
    // block.
    TPsdFile rle = Base(3, 8, 4, 1);
    rle.LayerCount = -1;
    rle.NamedAlpha = true;
    QTest::newRow("rgba rle") << WritePsd(rle) << -1;
    QTest::newRow("grey 16 raw") << WritePsd(Base(1, 16, 1, 0)) << -1;
    TPsdFile big = Base(3, 16, 3, 1);
    big.Version = 2;
    big.LayerCount = 3;
    big.LayerCountIn16 = true;
    QTest::newRow("large document 16 rle") << WritePsd(big) << -1;
}

void Oversize()
{
    // Two outcomes are told apart: a size beyond what the reader accepts gets the too-large
    // message, while an accepted size that the data cannot fill is invalid. The raw 16000 x 16000
    // file has 40 + 13 x 5 x 3 = 235 bytes for 768,000,000 samples. 30000 x 30000 is refused by
    // size in RGB but not as a bitmap.
    QTest::newRow("30000 x 30000 rgb") << HugeDocument(30000, 30000, 3, 1) << TooLargeMessage(30000, 30000);
    QTest::newRow("4G x 4G") << HugeDocument(0xFFFFFFFF, 0xFFFFFFFF, 3, 0) << TooLargeMessage(0xFFFFFFFF, 0xFFFFFFFF);
    QTest::newRow("16000 x 16000 rgb raw, tiny file") << HugeDocument(16000, 16000, 3, 0) << Format.Invalid();
    QTest::newRow("16000 x 16000 rgb rle, tiny file") << HugeDocument(16000, 16000, 3, 1) << Format.Invalid();
    QTest::newRow("30000 x 30000 bitmap rle, tiny file") << HugeDocument(30000, 30000, 0, 1) << Format.Invalid();
}

TFixture Extensions()
{
    TPsdFile p = Base(3, 8, 3, 0);
    p.Width = 2;
    p.Height = 1;
    p.Sample = [](int c, int x, int) { return c == x ? 1.0 : 0.0; };
    return {WritePsd(p), Expected(2, 1, {qRgb(255, 0, 0), qRgb(0, 255, 0)})};
}

void Smallest()
{
    // Every colour mode at 1 x 1, 1 x 9 and 9 x 1, raw and PackBits, in
    // normal and large documents: the same pixels as the corner of a 9 x 9
    // picture written alike (whose colours the tests above check). Alpha
    // channels are opaque, so both take the same way through the matte.
    const struct {
        const char* Name;
        int Mode, Depth, Channels;
    } layouts[] = {{"bitmap", 0, 1, 1},   {"grey", 1, 8, 1},      {"grey 16", 1, 16, 1},      {"grey 32", 1, 32, 1},
                   {"grey and alpha", 1, 8, 2}, {"indexed", 2, 8, 1}, {"RGB", 3, 8, 3},      {"RGB 16", 3, 16, 3},
                   {"RGB 32", 3, 32, 3},  {"RGBA", 3, 8, 4},      {"CMYK", 4, 8, 4},          {"multichannel", 7, 8, 3},
                   {"duotone", 8, 8, 1},  {"Lab", 9, 8, 3}};
    for (const auto& l : layouts) {
        // Alpha is the last channel of grey with two channels and of RGB with four; CMYK's fourth
        // is ink. The -1 matches no channel, so those layouts use the pattern throughout.
        const int alpha = l.Channels == 2 || (l.Mode == 3 && l.Channels == 4) ? l.Channels - 1 : -1;
        TPsdFile p = Base(l.Mode, l.Depth, l.Channels, 0);
        p.Sample = [alpha](int c, int x, int y) { return c == alpha ? 1.0 : Pattern(c, x, y); };
        if (l.Mode == 2)
            p.ModeData = Palette();
        p.Width = p.Height = 9;
        // The reference is decoded once from the raw version 1 form. Cropping it works because the
        // pattern depends on x and y, not on the picture's size; p is then reused with just size,
        // compression and version changed.
        const QImage corner = Held(WritePsd(p), Format.Extension).convertToFormat(QImage::Format_RGBA8888);
        for (const QSize size : SmallestSizes())
            for (const int compression : {0, 1})
                for (const int version : {1, 2}) {
                    p.Width = size.width();
                    p.Height = size.height();
                    p.Compression = compression;
                    p.Version = version;
                    const QString what = QStringLiteral("%1, %2, version %3")
                                             .arg(l.Name, compression ? "PackBits" : "raw")
                                             .arg(version);
                    QTest::newRow(SmallName(what, size)) << WritePsd(p) << corner.copy(QRect(QPoint(), size));
                }
    }
}

// A picture of many rows shows as it is decoded, top row first.
void Progress()
{
    for (const int compression : {0, 1}) {
        TPsdFile p = Base(3, 8, 3, compression);
        p.Height = 48;
        QTest::newRow(compression ? "rgb rle" : "rgb raw") << WritePsd(p) << int(TProgress::TOrder::TopDown);
    }
}

} // namespace Checks

} // namespace

class TPsd : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest, progress)
    void decodes_data();
    void decodes();
    void bitmapPacksRows();
    void indexedUsesPaletteAndTransparentIndex();
    void labNeutralsAreGrey();
    void colourProfileConverts_data();
    void colourProfileConverts();
    void cmykProfileAsTificcConverts();
    void rejects_data();
    void rejects();
};

// Colour modes, depths, compressions and transparency markers, each against
// the colour the pattern gives.
void TPsd::decodes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("layerCount");
    QTest::addColumn<bool>("namedAlpha");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("expectAlpha");
    QTest::addColumn<bool>("overWhite"); // transparent colour stored composited over white

    //                                          mode depth ch comp layers named ver alpha white
    QTest::newRow("rgb 8 raw") << 3 << 8 << 3 << 0 << 0 << false << 1 << false << false;
    QTest::newRow("rgb 8 rle") << 3 << 8 << 3 << 1 << 0 << false << 1 << false << false;
    QTest::newRow("rgb 16 raw") << 3 << 16 << 3 << 0 << 0 << false << 1 << false << false;
    QTest::newRow("rgb 16 rle") << 3 << 16 << 3 << 1 << 0 << false << 1 << false << false;
    QTest::newRow("rgb 32 raw (linear light)") << 3 << 32 << 3 << 0 << 0 << false << 1 << false << false;
    QTest::newRow("grey 8 rle") << 1 << 8 << 1 << 1 << 0 << false << 1 << false << false;
    QTest::newRow("grey 16 raw") << 1 << 16 << 1 << 0 << 0 << false << 1 << false << false;
    QTest::newRow("grey 32 rle (linear light)") << 1 << 32 << 1 << 1 << 0 << false << 1 << false << false;
    QTest::newRow("duotone as grey") << 8 << 8 << 1 << 1 << 0 << false << 1 << false << false;
    QTest::newRow("cmyk 8 rle") << 4 << 8 << 4 << 1 << 0 << false << 1 << false << false;
    QTest::newRow("cmyk 16 raw") << 4 << 16 << 4 << 0 << 0 << false << 1 << false << false;
    QTest::newRow("multichannel 3 as rgb") << 7 << 8 << 3 << 1 << 0 << false << 1 << false << false;
    QTest::newRow("multichannel 2 as grey") << 7 << 8 << 2 << 0 << 0 << false << 1 << false << false;
    QTest::newRow("rgba: negative layer count") << 3 << 8 << 4 << 1 << -1 << true << 1 << true << true;
    // Without layers or names an extra channel is still expected to be transparency. The next row
    // has the same four channels but a positive layer count and a name, which makes the extra one
    // a saved selection and the picture opaque.
    QTest::newRow("rgba: unnamed extra channel") << 3 << 8 << 4 << 0 << 0 << false << 1 << true << true;
    QTest::newRow("rgb + saved selection") << 3 << 8 << 4 << 1 << 2 << true << 1 << false << false;
    QTest::newRow("rgba 16: marker in Lr16") << 3 << 16 << 5 << 1 << -2 << true << 1 << true << true;
    QTest::newRow("grey + alpha") << 1 << 8 << 2 << 1 << -1 << true << 1 << true << true;
    QTest::newRow("cmyk + alpha") << 4 << 8 << 5 << 0 << -1 << false << 1 << true << true;
    QTest::newRow("large document rle") << 3 << 8 << 4 << 1 << -1 << true << 2 << true << true;
    QTest::newRow("large document raw") << 1 << 16 << 1 << 0 << 0 << false << 2 << false << false;
    QTest::newRow("rgba 32 over white in linear light") << 3 << 32 << 4 << 0 << -1 << true << 1 << true << true;
    // The marker is present but the colours are not mixed with white. At (0, 0) red is 0 and alpha
    // 159 / 255; over white red could not be below 96 / 255, so the samples themselves rule a
    // white matte out.
    QTest::newRow("rgba stored without matte") << 3 << 8 << 4 << 1 << -1 << true << 1 << true << false;
    QTest::newRow("rgba 16 stored without matte") << 3 << 16 << 4 << 0 << -1 << false << 1 << true << false;
}

void TPsd::decodes()
{
    QFETCH(int, mode);
    QFETCH(int, depth);
    QFETCH(int, channels);
    QFETCH(int, compression);
    QFETCH(int, layerCount);
    QFETCH(bool, namedAlpha);
    QFETCH(int, version);
    QFETCH(bool, expectAlpha);
    QFETCH(bool, overWhite);

    // Also the index of the first extra channel, from which alpha is taken. Multichannel counts as
    // RGB from three channels on and otherwise as one grey channel, so a second channel plays no
    // part.
    const int colourChannels = mode == 3 ? 3 : mode == 4 ? 4 : mode == 7 && channels >= 3 ? 3 : 1;
    TPsdFile p = Base(mode, depth, channels, compression);
    // A colour of 0 at alpha 51 / 255 is stored as 0 x 0.2 + 0.8 = 0.8, and the reader must undo
    // this to give 0 back. At 32 bits the mixing happens in linear light. Channels from the alpha
    // on are stored unchanged.
    if (overWhite) // as Photoshop stores a transparent merged image
        p.Sample = [=](int c, int x, int y) {
            const double a = Pattern(colourChannels, x, y);
            return c < colourChannels ? Pattern(c, x, y) * a + (1 - a) : Pattern(c, x, y);
        };
    p.LayerCount = layerCount;
    p.LayerCountIn16 = depth == 16 && layerCount != 0;
    p.NamedAlpha = namedAlpha;
    p.Version = version;
    const QImage image = Held(WritePsd(p), Checks::Format.Extension);
    QCOMPARE(image.size(), QSize(p.Width, p.Height));

    // 32-bit colour is expected to pass through the sRGB curve, but alpha is not: it uses To8()
    // whatever the depth.
    const bool linear = depth == 32;
    const auto colour = [&](int c, int x, int y) {
        const double v = Pattern(c, x, y);
        return linear ? Srgb8(v) : To8(v);
    };
    VerifyPixels(image, [&](int x, int y) {
        const int a = expectAlpha ? To8(Pattern(colourChannels, x, y)) : 255;
        // Inks are stored inverted, 255 meaning none, so colour is the product of ink and black.
        // Stored cyan 128 and black 128 give red 128 x 128 / 255 = 64.
        if (mode == 4) {
            const int k = colour(3, x, y);
            return qRgba(qRound(colour(0, x, y) * k / 255.0), qRound(colour(1, x, y) * k / 255.0),
                         qRound(colour(2, x, y) * k / 255.0), a);
        }
        if (colourChannels == 3)
            return qRgba(colour(0, x, y), colour(1, x, y), colour(2, x, y), a);
        const int g = colour(0, x, y);
        return qRgba(g, g, g, a);
    });
    QCOMPARE(image.hasAlphaChannel(), expectAlpha);
}

// 1-bit rows are padded to whole bytes and 1 is black; also through PackBits.
void TPsd::bitmapPacksRows()
{
    for (int compression : {0, 1}) {
        TPsdFile p = Base(0, 1, 1, compression);
        // 19 pixels take 3 bytes and leave 5 padding bits, which must not show up as pixels or
        // shift the next row.
        p.Width = 19;
        p.Sample = [](int, int x, int y) { return (x * x + y) % 3 == 0 ? 1.0 : 0.0; };
        const QImage image = Held(WritePsd(p), Checks::Format.Extension);
        QCOMPARE(image.size(), QSize(19, 5));
        VerifyPixels(image, [](int x, int y) { return (x * x + y) % 3 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255); }, 0);
    }
}

void TPsd::indexedUsesPaletteAndTransparentIndex()
{
    TPsdFile p = Base(2, 8, 1, 1);
    p.ModeData = Palette();
    // Row() multiplies by 255 again, so the stored byte is the index itself. Across 13 x 5 pixels
    // the indexes run up to 244 and are distinct, so index 41 occurs just at (2, 1).
    p.Sample = [](int, int x, int y) { return double((x * 20 + y) % 256) / 255.0; };
    const auto expected = [](int transparent) {
        return [transparent](int x, int y) {
            const int i = (x * 20 + y) % 256;
            return qRgba(i, 255 - i, (i * 7) & 0xFF, i == transparent ? 0 : 255);
        };
    };
    VerifyPixels(Held(WritePsd(p), Checks::Format.Extension), expected(-1), 0);

    QByteArray index;
    Be16(index, 41);
    p.Resources = Resource(0x0417, index);
    VerifyPixels(Held(WritePsd(p), Checks::Format.Extension), expected(41), 0);

    // A transparent index beyond the colours in use is ignored.
    QByteArray count;
    Be16(count, 40);
    // Both resources are now present: 40 colours in use means indexes 0 to 39, which leaves 41
    // outside. Pixel (2, 1) has that index and must become opaque again.
    p.Resources += Resource(0x0416, count);
    const QImage image = Held(WritePsd(p), Checks::Format.Extension);
    QCOMPARE(qAlpha(image.pixel(2, 1)), 255);
    QCOMPARE(image.pixel(1, 0), qRgb(20, 235, 140));
}

// Lab: lightness with a = b = 0 is a neutral grey, white at 100, black at 0;
// mid grey L* 50 is sRGB 119. A strong a* turns red.
void TPsd::labNeutralsAreGrey()
{
    TPsdFile p = Base(9, 8, 3, 0);
    p.Width = 3;
    p.Height = 2;
    // For a* and b* byte 128 stands for 0. The top row runs through L* 0, 50 and 100; 0.5 rounds
    // to byte 128, or L* 50.2, which the tolerance of 1 absorbs. The bottom row has a* at byte 255
    // and b* at 128.
    p.Sample = [](int c, int x, int y) {
        if (y == 1)
            return c == 0 ? 0.5 : c == 1 ? 1.0 : 0.5;
        if (c > 0)
            return 128.0 / 255.0;
        return x == 0 ? 0.0 : x == 1 ? 0.5 : 1.0;
    };
    const QImage image = Held(WritePsd(p), Checks::Format.Extension);
    VerifyPixels(image.copy(0, 0, 3, 1), [](int x, int) {
        const int v = x == 0 ? 0 : x == 1 ? 119 : 255;
        return qRgb(v, v, v);
    });
    const QRgb red = image.pixel(0, 1);
    QVERIFY2(qRed(red) > 200 && qGreen(red) < 80, qPrintable(Hex(red)));
}

// The embedded profile (resource 0x040F): stored red under a profile that
// swaps red and green is green, linear grey 128 is sRGB 188; 32-bit samples
// are linear light in sRGB and keep their colour.
void TPsd::colourProfileConverts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QByteArray>("icc");
    QTest::addColumn<QRgb>("expected");
    const QByteArray swapped = ColourFixture::SwappedProfile();
    QTest::newRow("rgb 8") << 3 << 8 << swapped << qRgb(0, 255, 0);
    QTest::newRow("rgb 16") << 3 << 16 << swapped << qRgb(0, 255, 0);
    QTest::newRow("rgb 32") << 3 << 32 << swapped << qRgb(255, 0, 0);
    QTest::newRow("grey 8") << 1 << 8 << ColourFixture::LinearGreyProfile() << qRgb(188, 188, 188);
    QTest::newRow("rgb, damaged profile") << 3 << 8 << swapped.left(300) << qRgb(255, 0, 0);
}

void TPsd::colourProfileConverts()
{
    QFETCH(int, mode);
    QFETCH(int, depth);
    QFETCH(QByteArray, icc);
    QFETCH(QRgb, expected);
    TPsdFile p = Base(mode, depth, mode == 1 ? 1 : 3, 1);
    p.Sample = [mode](int c, int, int) { return mode == 1 ? 128.0 / 255.0 : c == 0 ? 1.0 : 0.0; };
    p.Resources = Resource(0x040F, icc);
    VerifyPixels(Held(WritePsd(p), Checks::Format.Extension), [expected](int, int) { return expected; });
}

// CMYK through its profile as LittleCMS's tificc converts the same inks.
void TPsd::cmykProfileAsTificcConverts()
{
    const QByteArray icc = ColourFixture::CmykProfile();
    const QImage expected = ColourFixture::ToolConversion(QStringLiteral("tificc"), ColourFixture::CmykTiff(icc),
                                                          QStringLiteral("tif"));
    // The reference comes from an external tool; a null image is taken to mean it is missing, and
    // the test is skipped rather than failed.
    if (expected.isNull())
        QSKIP("tificc (liblcms2-utils) is not installed");
    TPsdFile p = Base(4, 8, 4, 1);
    p.Width = ColourFixture::PatchesWidth();
    p.Height = ColourFixture::PatchSize;
    p.Sample = [](int c, int x, int) {
        const ColourFixture::TInks i = ColourFixture::Patches()[x / ColourFixture::PatchSize];
        const int ink[4] = {i.C, i.M, i.Y, i.K};
        return (255 - ink[c]) / 255.0; // stored inverted
    };
    p.Resources = Resource(0x040F, icc);
    VerifyPixels(Held(WritePsd(p), Checks::Format.Extension), [&](int x, int y) { return expected.pixel(x, y); });
}

void TPsd::rejects_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray good = WritePsd(Base(3, 8, 3, 1));
    // Copies the good file and overwrites as many bytes as are given, keeping its length. Patches
    // holding NUL bytes pass an explicit size, since a plain literal would end at the first NUL.
    const auto patched = [&](int offset, QByteArray with) { return QByteArray(good).replace(offset, with.size(), with); };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not photoshop") << patched(0, "8BPX");
    QTest::newRow("version 3") << patched(4, QByteArray("\0\3", 2));
    QTest::newRow("no channels") << patched(12, QByteArray("\0\0", 2));
    QTest::newRow("57 channels") << patched(12, QByteArray("\0\x39", 2));
    QTest::newRow("zero width") << patched(18, QByteArray(4, '\0'));
    QTest::newRow("zero height") << patched(14, QByteArray(4, '\0'));
    QTest::newRow("depth 12") << patched(22, QByteArray("\0\x0c", 2));
    QTest::newRow("unknown mode 5") << patched(24, QByteArray("\0\5", 2));
    QTest::newRow("rgb with two channels") << WritePsd(Base(3, 8, 2, 0));
    QTest::newRow("bitmap at 8 bits") << WritePsd(Base(0, 8, 1, 0));
    QTest::newRow("grey at 1 bit") << WritePsd(Base(1, 1, 1, 0));
    QTest::newRow("indexed at 16 bits") << [] { TPsdFile p = Base(2, 16, 1, 0); p.ModeData = Palette(); return WritePsd(p); }();
    QTest::newRow("indexed without palette") << WritePsd(Base(2, 8, 1, 0));
    // Compression sits right after the empty sections: 26 + 4 + 4 + 4.
    QTest::newRow("zip compression") << patched(38, QByteArray("\0\2", 2));
    QTest::newRow("mode data past the end") << patched(26, QByteArray("\x7f\0\0\0", 4));
    QTest::newRow("resources past the end") << patched(30, QByteArray("\0\1\0\0", 4));
    QTest::newRow("layers past the end") << patched(34, QByteArray("\0\1\0\0", 4));
    // Row sizes: the first row too short to fill it, then one beyond the data.
    QTest::newRow("rle row too short") << patched(40, QByteArray("\0\1", 2));
    QTest::newRow("rle row past the end") << patched(40, QByteArray("\x7f\xff", 2));
    {
        // A literal run claiming more bytes than its row's data holds.
        TPsdFile p = Base(1, 8, 1, 1);
        // The row 0, 85, 170, 255 packs to 5 bytes behind its 2-byte size, 47 bytes in all.
        // Cutting to 45 leaves 3 packed bytes, which the patch declares as the size; control byte
        // 10 then asks for 11 literals where 2 remain.
        p.Width = 4;
        p.Height = 1;
        p.Sample = [](int, int x, int) { return x / 3.0; };
        QByteArray b = WritePsd(p).left(45);
        b.replace(40, 3, QByteArray("\0\3\x0a", 3));
        QTest::newRow("rle literal past its data") << b;
    }
}

void TPsd::rejects()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
}

QTEST_MAIN(TPsd)
#include "tst_psd.moc"
