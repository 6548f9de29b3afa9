// SGI image reader: small fixtures written here (verbatim and run-length
// encoded, 1 and 2 bytes per channel, 1 to 5 channels, shared rows, damaged
// tables and rows, hostile sizes).
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

using namespace ReaderTest;
using Fixture::B;
using Fixture::SetBe16;
using Fixture::SetBe32;

namespace {

// Run-length encodes one row of samples (bytesPerSample 1 or 2, big-endian
// values given as ints): runs of equal samples, literal stretches otherwise,
// and the end marker.
QByteArray RleRow(const QList<int>& samples, int bytesPerSample)
{
    QByteArray out;
    auto unit = [&](int v) {
        if (bytesPerSample == 2)
            out.append(char((v >> 8) & 0xFF));
        out.append(char(v & 0xFF));
    };
    for (qsizetype i = 0; i < samples.size();) {
        qsizetype n = 1;
        while (i + n < samples.size() && samples[i + n] == samples[i] && n < 127)
            ++n;
        if (n >= 2) {
            unit(int(n));
            unit(samples[i]);
        } else {
            qsizetype m = 1;
            while (i + m < samples.size() && m < 127 && (i + m + 1 >= samples.size() || samples[i + m] != samples[i + m + 1]))
                ++m;
            unit(0x80 | int(m));
            for (qsizetype k = 0; k < m; ++k)
                unit(samples[i + k]);
            n = m;
        }
        i += n;
    }
    unit(0);
    return out;
}

// A tiny SGI writer. Rows[c][y] are the samples of channel c, row y counted
// from the bottom.
struct TSgiFile {
    int Storage = 0, BytesPerSample = 1, Dimension = 3;
    int XSize = 1, YSize = 1, ZSize = 1;
    quint32 ColourMap = 0;
    QList<QList<QList<int>>> Rows;
    bool ShareRows = false; // RLE: every row of every channel uses the first row's data

    QByteArray Header() const
    {
        QByteArray h(512, '\0');
        SetBe16(h, 0, 474);
        h[2] = char(Storage);
        h[3] = char(BytesPerSample);
        SetBe16(h, 4, Dimension);
        SetBe16(h, 6, XSize);
        SetBe16(h, 8, YSize);
        SetBe16(h, 10, ZSize);
        SetBe32(h, 16, BytesPerSample == 1 ? 255 : 65535);
        SetBe32(h, 104, ColourMap);
        return h;
    }

    QByteArray Bytes() const
    {
        QByteArray b = Header();
        if (Storage == 0) {
            for (const auto& channel : Rows)
                for (const auto& row : channel)
                    for (int v : row) {
                        if (BytesPerSample == 2)
                            b.append(char((v >> 8) & 0xFF));
                        b.append(char(v & 0xFF));
                    }
            return b;
        }
        const qsizetype entries = qsizetype(Rows.size()) * Rows[0].size();
        QByteArray tables(entries * 8, '\0');
        QByteArray data;
        const qsizetype base = b.size() + tables.size();
        qsizetype i = 0;
        for (const auto& channel : Rows)
            for (const auto& row : channel) {
                QByteArray encoded = RleRow(ShareRows ? Rows[0][0] : row, BytesPerSample);
                const qsizetype at = ShareRows ? base : base + data.size();
                if (!ShareRows || data.isEmpty())
                    data += encoded;
                SetBe32(tables, int(i * 4), quint32(at));
                SetBe32(tables, int((entries + i) * 4), quint32(encoded.size()));
                ++i;
            }
        return b + tables + data;
    }
};

TSgiFile Sgi(int storage, int bytesPerSample, int width, const QList<QList<QList<int>>>& rows)
{
    TSgiFile s;
    s.Storage = storage;
    s.BytesPerSample = bytesPerSample;
    s.XSize = width;
    s.YSize = int(rows[0].size());
    s.ZSize = int(rows.size());
    s.Dimension = rows.size() == 1 ? 2 : 3;
    s.Rows = rows;
    return s;
}

QRgb Grey(int v)
{
    return qRgb(v, v, v);
}

// Channels of a 3 x 2 RGBA picture, bottom row first.
const QList<QList<int>> Red = {{255, 0, 7}, {1, 2, 3}};
const QList<QList<int>> Green = {{0, 255, 7}, {4, 5, 6}};
const QList<QList<int>> Blue = {{0, 0, 7}, {7, 8, 9}};
const QList<QList<int>> Alpha = {{255, 128, 0}, {9, 9, 9}};

// RGBA of two bytes a sample, run-length encoded. The last row's end marker
// (one sample) may be missing: its row is already complete.
QByteArray RleRgba16()
{
    return Sgi(1, 2, 3, {Red, Green, Blue, Alpha}).Bytes();
}
constexpr int EndMarkerBytes = 2;

// The SGI reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("sgi"), QStringLiteral("SGI")};

void Truncations()
{
    QTest::newRow("verbatim") << Sgi(0, 2, 3, {Red, Green, Blue, Alpha}).Bytes() << -1;
    const QByteArray rle = RleRgba16();
    QTest::newRow("RLE") << rle << int(rle.size() - EndMarkerBytes);
}

void Oversize()
{
    TSgiFile s = Sgi(1, 1, 1, {{{1}}, {{1}}, {{1}}});
    s.XSize = 65535;
    s.YSize = 65535;
    QTest::newRow("65535 x 65535 RGB") << s.Bytes() << TooLargeMessage(65535, 65535);
    // Within the limit, but the offset table is missing.
    s.XSize = 30000;
    s.YSize = 30000;
    s.ZSize = 1;
    s.Dimension = 2;
    QTest::newRow("30000 x 30000 RLE without its table") << s.Bytes() << Format.Invalid();
    // Within the limit, the table present, the rows not: refused before the
    // picture is allocated.
    s.XSize = 65535;
    s.YSize = 4000;
    QByteArray table(4000 * 8, '\0');
    for (int i = 0; i < 4000; ++i)
        SetBe32(table, i * 4, 512 + 4000 * 8);
    QTest::newRow("65535 x 4000 with every row one byte") << s.Header() + table + B({0x81}) << Format.Invalid();
    s.Storage = 0;
    QTest::newRow("65535 x 4000 verbatim without data") << s.Header() + table << Format.Invalid();
}

TFixture Extensions()
{
    return {Sgi(0, 1, 3, {Red}).Bytes(), Expected(3, 2, {Grey(1), Grey(2), Grey(3), Grey(255), Grey(0), Grey(7)})};
}

void Smallest()
{
    // Grey, grey and alpha, RGB and RGBA at 1 x 1, 1 x 9 and 9 x 1, one or
    // two bytes a sample, verbatim and run-length encoded; a single row also
    // as a one-dimensional file.
    for (int channels = 1; channels <= 4; ++channels)
        for (const QSize size : SmallestSizes())
            for (const int bytes : {1, 2})
                for (const int storage : {0, 1}) {
                    QList<QList<QList<int>>> rows(channels);
                    for (int c = 0; c < channels; ++c)
                        for (int y = size.height() - 1; y >= 0; --y) {
                            QList<int> row;
                            for (int x = 0; x < size.width(); ++x)
                                row.append(Level(x, y + c, 256) * (bytes == 2 ? 257 : 1));
                            rows[c].append(row);
                        }
                    const QImage expected = Expected(size, [channels](int x, int y) {
                        const int v = Level(x, y, 256);
                        return channels <= 2 ? qRgba(v, v, v, channels == 2 ? Level(x, y + 1, 256) : 255)
                                             : qRgba(v, Level(x, y + 1, 256), Level(x, y + 2, 256),
                                                     channels == 4 ? Level(x, y + 3, 256) : 255);
                    });
                    TSgiFile sgi = Sgi(storage, bytes, size.width(), rows);
                    const QString what = QStringLiteral("%1 channels, %2 bytes, %3")
                                             .arg(channels)
                                             .arg(bytes)
                                             .arg(storage ? "RLE" : "verbatim");
                    QTest::newRow(SmallName(what, size)) << sgi.Bytes() << expected;
                    if (channels == 1 && size.height() == 1) {
                        sgi.Dimension = 1;
                        QTest::newRow(SmallName(what + ", one dimension", size)) << sgi.Bytes() << expected;
                    }
                }
}

} // namespace Checks

} // namespace

class TSgi : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the SGI reader reports no progress"))
    void decodes_data();
    void decodes();
    void rejects_data();
    void rejects();
    void missingEndMarker();
};

void TSgi::decodes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    const QImage rgb = Expected(3, 2, {qRgb(1, 4, 7), qRgb(2, 5, 8), qRgb(3, 6, 9), qRgb(255, 0, 0), qRgb(0, 255, 0),
                                      Grey(7)});
    const QImage rgba = Expected(3, 2,
                                {qRgba(1, 4, 7, 9), qRgba(2, 5, 8, 9), qRgba(3, 6, 9, 9), qRgba(255, 0, 0, 255),
                                 qRgba(0, 255, 0, 128), qRgba(7, 7, 7, 0)});
    QTest::newRow("RGB verbatim") << Sgi(0, 1, 3, {Red, Green, Blue}).Bytes() << rgb;
    QTest::newRow("RGB RLE") << Sgi(1, 1, 3, {Red, Green, Blue}).Bytes() << rgb;
    QTest::newRow("RGBA verbatim") << Sgi(0, 1, 3, {Red, Green, Blue, Alpha}).Bytes() << rgba;
    QTest::newRow("RGBA RLE") << Sgi(1, 1, 3, {Red, Green, Blue, Alpha}).Bytes() << rgba;
    QTest::newRow("fifth channel ignored") << Sgi(1, 1, 3, {Red, Green, Blue, Alpha, Red}).Bytes() << rgba;

    const QImage grey = Expected(3, 2, {Grey(1), Grey(2), Grey(3), Grey(255), Grey(0), Grey(7)});
    QTest::newRow("grey verbatim") << Sgi(0, 1, 3, {Red}).Bytes() << grey;
    QTest::newRow("grey RLE") << Sgi(1, 1, 3, {Red}).Bytes() << grey;
    QTest::newRow("grey and alpha")
        << Sgi(0, 1, 3, {Red, Alpha}).Bytes()
        << Expected(3, 2, {qRgba(1, 1, 1, 9), qRgba(2, 2, 2, 9), qRgba(3, 3, 3, 9), Grey(255), qRgba(0, 0, 0, 128),
                          qRgba(7, 7, 7, 0)});
    // Dimension 2 has one channel whatever the channel count says;
    // dimension 1 is one row whatever the row count says.
    TSgiFile two = Sgi(0, 1, 3, {Red});
    two.ZSize = 3;
    QTest::newRow("dimension 2 ignores the channel count") << two.Bytes() << grey;
    TSgiFile one = Sgi(0, 1, 3, {{{10, 20, 30}}});
    one.Dimension = 1;
    one.YSize = 40;
    one.ZSize = 2;
    QTest::newRow("dimension 1") << one.Bytes() << Expected(3, 1, {Grey(10), Grey(20), Grey(30)});

    // Two bytes a channel: the high byte is the 8-bit value.
    const QList<QList<int>> wide = {{0x1234, 0xFFFF, 0x00FF}, {0x8000, 0x8000, 0x8000}};
    const QImage wideGrey = Expected(3, 2, {Grey(0x80), Grey(0x80), Grey(0x80), Grey(0x12), Grey(0xFF), Grey(0)});
    QTest::newRow("16-bit verbatim") << Sgi(0, 2, 3, {wide}).Bytes() << wideGrey;
    QTest::newRow("16-bit RLE") << Sgi(1, 2, 3, {wide}).Bytes() << wideGrey;

    // A long row: runs and literal stretches of all lengths up to 127.
    QList<int> longRow;
    for (int i = 0; i < 300; ++i)
        longRow.append(i < 130 ? 5 : (i < 200 ? i : 9));
    QList<QRgb> longPixels;
    for (int v : longRow)
        longPixels.append(Grey(v & 0xFF));
    QTest::newRow("long RLE row") << Sgi(1, 1, 300, {{longRow}}).Bytes() << Expected(300, 1, longPixels);

    // Rows may share their data.
    TSgiFile shared = Sgi(1, 1, 3, {Red, Green, Blue});
    shared.ShareRows = true;
    QTest::newRow("shared rows") << shared.Bytes()
                                 << Expected(3, 2, {Grey(255), Grey(0), Grey(7), Grey(255), Grey(0), Grey(7)});
}

void TSgi::decodes()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    const auto graphic = LoadBytes(file, Checks::Format.Extension);
    VerifyMatches(*graphic, expected, 0);
}

void TSgi::rejects_data()
{
    QTest::addColumn<QByteArray>("file");

    const TSgiFile good = Sgi(1, 1, 3, {Red, Green, Blue});
    const QByteArray goodBytes = good.Bytes();
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("header cut short") << goodBytes.left(511);
    QByteArray bytes = goodBytes;
    bytes[1] = char(0xDB);
    QTest::newRow("wrong magic") << bytes;
    TSgiFile bad = good;
    bad.Storage = 2;
    QTest::newRow("unknown storage") << bad.Bytes();
    bad = good;
    bad.BytesPerSample = 3;
    QTest::newRow("3 bytes a channel") << bad.Header() + goodBytes.mid(512);
    bad = good;
    bad.Dimension = 4;
    QTest::newRow("dimension 4") << bad.Bytes();
    bad.Dimension = 0;
    QTest::newRow("dimension 0") << bad.Bytes();
    for (quint32 map : {1u, 2u, 3u}) {
        bad = good;
        bad.ColourMap = map;
        QTest::addRow("colour map type %u", map) << bad.Bytes();
    }
    bad = good;
    bad.XSize = 0;
    QTest::newRow("zero width") << bad.Header() + goodBytes.mid(512);
    bad = good;
    bad.YSize = 0;
    QTest::newRow("zero height") << bad.Header() + goodBytes.mid(512);
    bad = good;
    bad.ZSize = 0;
    QTest::newRow("zero channels") << bad.Header() + goodBytes.mid(512);

    QTest::newRow("verbatim cut short") << Sgi(0, 1, 3, {Red, Green, Blue}).Bytes().chopped(1);
    QTest::newRow("16-bit verbatim cut short") << Sgi(0, 2, 3, {Red}).Bytes().chopped(1);
    QTest::newRow("offset table cut short") << goodBytes.left(512 + 6 * 8 - 1);

    // Offsets: past the end, and into a place that is not a row.
    bytes = goodBytes;
    SetBe32(bytes, 512 + 4, quint32(goodBytes.size()));
    QTest::newRow("row offset at the end") << bytes;
    bytes = goodBytes;
    SetBe32(bytes, 512 + 4, 0xFFFFFFF0u);
    QTest::newRow("row offset far past the end") << bytes;

    // Damaged rows, each alone after a valid header and table.
    auto oneRow = [](const QByteArray& row) {
        TSgiFile s = Sgi(1, 1, 3, {{{1, 2, 3}}});
        QByteArray b = s.Bytes().left(512 + 8);
        return b + row;
    };
    QTest::newRow("row ends early") << oneRow(B({0x82, 1, 2, 0}));
    QTest::newRow("run past the width") << oneRow(B({0x04, 1, 0}));
    QTest::newRow("literal past the width") << oneRow(B({0x84, 1, 2, 3, 4, 0}));
    QTest::newRow("literal cut short") << oneRow(B({0x83, 1, 2}));
    QTest::newRow("run without its value") << oneRow(B({0x82, 1, 2, 0x01}));
    QTest::newRow("row without data") << oneRow(QByteArray());
}

void TSgi::rejects()
{
    QFETCH(QByteArray, file);
    QCOMPARE(LoadError(file, Checks::Format.Extension), Checks::Format.Invalid());
}

// Cut within the last row's end marker, a file loads the same picture.
void TSgi::missingEndMarker()
{
    const QByteArray file = RleRgba16();
    const QImage expected = Render(*LoadBytes(file, Checks::Format.Extension));
    for (qsizetype n = file.size() - EndMarkerBytes; n < file.size(); ++n)
        VerifyMatches(*LoadBytes(file.left(n), Checks::Format.Extension), expected, 0);
}

QTEST_GUILESS_MAIN(TSgi)
#include "tst_sgi.moc"
