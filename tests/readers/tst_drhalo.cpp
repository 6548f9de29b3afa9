// Dr. Halo pictures: run-length rows, the palette file beside the picture,
// the grey ramp without one, and damaged files.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QTemporaryDir>

using Fixture::Le16;

namespace {

using TIndexes = QList<QByteArray>;

// One row's packets: runs of 3 or more repeat, the rest literal; then the
// end-of-row zero unless left out.
QByteArray EncodeRow(const QByteArray& row, bool endMark = true)
{
    // Worked example: 1 1 1 1 2 3 4 4 becomes 84 01 (four times 1), 04 02 03 04 04 (four literals)
    // and 00, eight bytes in all. The final pair stays literal because it is shorter than 3.
    QByteArray b;
    int x = 0;
    while (x < row.size()) {
        int run = 1;
        // The count has seven bits beside the run flag 0x80, hence the limit of 127. A stretch of
        // 200 equal bytes becomes runs of 127 and 73.
        while (x + run < row.size() && row[x + run] == row[x] && run < 127)
            ++run;
        if (run >= 3) {
            b.append(char(0x80 | run));
            b.append(row[x]);
            x += run;
            continue;
        }
        int lit = 0;
        while (x + lit < row.size() && lit < 127) {
            // Stops before three equal bytes, which the next round writes as a run. This cannot
            // happen at lit 0, since the run search would have taken them, so no packet gets a
            // count of 0, which would read as the end of the row.
            if (x + lit + 2 < row.size() && row[x + lit] == row[x + lit + 1] && row[x + lit] == row[x + lit + 2])
                break;
            ++lit;
        }
        b.append(char(lit));
        b.append(row.mid(x, lit));
        x += lit;
    }
    if (endMark)
        b.append('\0');
    return b;
}

// Layout: width, height and a zero word, six bytes, then for each row a 16-bit byte count and its
// packets. The count includes the end mark when there is one. The width comes from the first row,
// so all rows must have the same length.
QByteArray Cut(const TIndexes& rows, bool endMarks = true)
{
    QByteArray b;
    Le16(b, rows.isEmpty() ? 0 : int(rows[0].size()));
    Le16(b, int(rows.size()));
    Le16(b, 0);
    for (const QByteArray& row : rows) {
        const QByteArray packets = EncodeRow(row, endMarks);
        Le16(b, int(packets.size()));
        b += packets;
    }
    return b;
}

// A Dr. Halo palette file of count entries; entry i = (i, 2i, 3i) mod
// (maximum + 1) with the given largest component value.
QByteArray Pal(int count, int maximum)
{
    // The header written here is 40 bytes long and each entry takes 6, numbers that the cut-short
    // cases in paletteFile_data rely on.
    QByteArray b("AH");
    Le16(b, 0xA);   // version
    Le16(b, 0);     // size
    b.append('P');   // palette file
    b.append('\0');  // generic
    Le16(b, 0);     // board
    Le16(b, 0);     // graphics mode
    // The file stores the largest index, not the number of entries: 15 for a palette of 16.
    Le16(b, count - 1);
    for (int c = 0; c < 3; ++c)
        Le16(b, maximum);
    b.append("Dr. Halo");
    b.append(QByteArray(12, '\0'));
    for (int i = 0; i < count; ++i) {
        // An entry may not straddle a 512-byte block. After the header 78 entries reach offset
        // 508, so four zeros follow and entry 78 starts at 512; entry 163 starts at 1024 in the
        // same way.
        if (b.size() % 512 > 512 - 6)
            b.append(QByteArray(512 - b.size() % 512, '\0'));
        for (int c = 1; c <= 3; ++c)
            Le16(b, (i * c) % (maximum + 1));
    }
    return b;
}

QRgb PalColour(int i, int maximum)
{
    // Scales a component to 0..255 with rounding. With a maximum of 63, entry 5 is (5, 10, 15) and
    // becomes (20, 40, 61); with 255 the values stay as they are. The maximum must not be 0, so
    // callers use Grey in that case.
    auto s = [maximum](int v) { return (v * 255 + maximum / 2) / maximum; };
    return qRgb(s(i % (maximum + 1)), s((2 * i) % (maximum + 1)), s((3 * i) % (maximum + 1)));
}

QRgb Grey(int index, int largest)
{
    // The largest index becomes 255, and a picture of index 0 alone is black without a division by
    // zero. Index 4 of 9 gives 1024 / 9 = 113.
    const int v = largest ? (index * 255 + largest / 2) / largest : 0;
    return qRgb(v, v, v);
}

// The largest index is 9, which paletteFile uses as a literal, and all indexes lie below the 16
// entries of its palettes. Keep both true when changing the rows.
const TIndexes Picture = {
    QByteArray("\x01\x01\x01\x01\x02\x03\x04\x04", 8),
    QByteArray("\x05\x06\x07\x07\x07\x07\x07\x00", 8),
    QByteArray("\x09\x09\x09\x09\x09\x09\x09\x09", 8),
};

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Success means that every byte was accepted. The file is closed when f goes out of scope, so
    // the data is flushed before the reader opens it.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The Dr. Halo reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const ReaderTest::TFormat Format{QStringLiteral("cut"), QStringLiteral("Dr. Halo")};

void Truncations()
{
    QTest::newRow("runs and literals") << Cut(Picture) << -1;
}

void Oversize()
{
    // Only the header, with no row behind it: the reader has to judge the size before it looks for
    // data, or the message would be a different one.
    QByteArray file;
    Le16(file, 65535);
    Le16(file, 65535);
    Le16(file, 0);
    QTest::newRow("65535 x 65535") << file << ReaderTest::TooLargeMessage(65535, 65535);
}

// No palette file beside it: the grey ramp up to the largest index.
ReaderTest::TFixture Extensions()
{
    // With 1 as the largest index the ramp has just black and white.
    return {Cut({QByteArray("\x00\x01", 2)}), ReaderTest::Expected(2, 1, {Grey(0, 1), Grey(1, 1)})};
}

// 1 x 1, 1 x 9 and 9 x 1, as literals and as runs, with and without
// end marks (no palette file: the grey ramp).
void Smallest()
{
    for (const QSize size : ReaderTest::SmallestSizes())
        for (const bool runs : {false, true}) {
            // For runs the level does not depend on x, so a row of nine is one packet; a row of
            // one pixel is a literal in both variants, as a run needs three.
            TIndexes rows;
            for (int y = 0; y < size.height(); ++y) {
                QByteArray row;
                for (int x = 0; x < size.width(); ++x)
                    row.append(char(ReaderTest::Level(runs ? 0 : x, y, 256)));
                rows.append(row);
            }
            // The ramp depends on the largest index of the whole picture, so all rows are searched
            // before a colour can be expected.
            int largest = 0;
            for (const QByteArray& row : rows)
                for (const char c : row)
                    largest = std::max(largest, int(quint8(c)));
            const QImage expected = ReaderTest::Expected(
                size, [&](int x, int y) { return Grey(quint8(rows[y][x]), largest); });
            const QString what = runs ? QStringLiteral("runs") : QStringLiteral("literals");
            QTest::newRow(ReaderTest::SmallName(what, size)) << Cut(rows) << expected;
            QTest::newRow(ReaderTest::SmallName(what + ", no end marks", size)) << Cut(rows, false) << expected;
        }
}

} // namespace Checks

} // namespace

// Tests that pass bytes have no folder to search and so expect the grey ramp; the palette tests
// write real files and load them by path.
class TDrHalo : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the Dr. Halo reader reports no progress"))

    // Rows decoded; no palette file, so the colours are the grey ramp up to
    // the largest index used.
    void rows_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<TIndexes>("expected");
        QTest::newRow("runs and literals") << Cut(Picture) << Picture;
        QTest::newRow("rows without end mark") << Cut(Picture, false) << Picture;
        QTest::newRow("1x1") << Cut({QByteArray(1, '\x07')}) << TIndexes{QByteArray(1, '\x07')};
        const QByteArray wide = [] {
            QByteArray r;
            // The 200 equal bytes need two runs. The other 100 wrap from 255 to 0 at i = 256, so
            // they differ from their neighbours and form one literal packet. A width of 300 also
            // needs both bytes of its field.
            for (int i = 0; i < 300; ++i)
                r.append(char(i < 200 ? 40 : i));
            return r;
        }();
        QTest::newRow("long runs and literals") << Cut({wide, wide}) << TIndexes{wide, wide};
        {
            // A row record longer than its packets: the next row starts
            // where the byte count says.
            QByteArray f = Cut({Picture[0]});
            f[1 + 1] = 2; // height 2
            // Offset 6 is the low byte of the first row's byte count. It grows from 8 to 11 to
            // take in the three filler bytes, which the reader must skip and not decode.
            f[6] = char(f[6] + 3);
            f.append(QByteArray(3, '\x55'));
            const QByteArray second = EncodeRow(Picture[2]);
            Le16(f, int(second.size()));
            f += second;
            QTest::newRow("padded row record") << f << TIndexes{Picture[0], Picture[2]};
        }
    }

    void rows()
    {
        QFETCH(QByteArray, file);
        QFETCH(TIndexes, expected);
        const QImage image = ReaderTest::Held(file, Checks::Format.Extension);
        QCOMPARE(image.size(), QSize(int(expected[0].size()), int(expected.size())));
        int largest = 0;
        for (const QByteArray& row : expected)
            for (char c : row)
                largest = std::max(largest, int(quint8(c)));
        // Indexes are read as quint8, since a plain char may be signed and would turn 0x80 and
        // above negative.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixel(x, y), Grey(quint8(expected[y][x]), largest));
    }

    // The palette file is looked up beside the picture, by name in any
    // letter case; a damaged one is ignored.
    void paletteFile_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("maximum"); // 0: grey ramp expected
        const QByteArray pal = Pal(16, 63);
        QTest::newRow("same name") << "pic.cut" << "pic.pal" << pal << 63;
        QTest::newRow("upper case palette") << "pic.cut" << "PIC.PAL" << pal << 63;
        QTest::newRow("mixed case") << "Pic.Cut" << "pIC.pAl" << pal << 63;
        QTest::newRow("dotted name") << "a.b.cut" << "a.b.pal" << pal << 63;
        QTest::newRow("8-bit components") << "pic.cut" << "pic.pal" << Pal(16, 255) << 255;
        QTest::newRow("other name") << "pic.cut" << "other.pal" << pal << 0;
        QTest::newRow("no palette") << "pic.cut" << QString() << QByteArray() << 0;
        QTest::newRow("not a palette") << "pic.cut" << "pic.pal" << QByteArray("XH").append(pal.mid(2)) << 0;
        // Five of sixteen entries are left. Although they would cover some of the indexes, the
        // grey ramp is expected for the whole picture.
        QTest::newRow("palette cut short") << "pic.cut" << "pic.pal" << pal.left(40 + 6 * 5) << 0;
        QTest::newRow("header cut short") << "pic.cut" << "pic.pal" << pal.left(30) << 0;
        // The length is right, 40 bytes of header and 16 entries of 6; only the maximum of 0 is
        // wrong, and no component can be scaled by it.
        QTest::newRow("zero maximum") << "pic.cut" << "pic.pal" << Pal(16, 0).left(40) + QByteArray(96, '\0') << 0;
        QTest::newRow("empty palette file") << "pic.cut" << "pic.pal" << QByteArray() << 0;
    }

    void paletteFile()
    {
        QFETCH(QString, picture);
        QFETCH(QString, palette);
        QFETCH(QByteArray, contents);
        QFETCH(int, maximum);
        // A new folder for each row, so that no palette of an earlier row is found.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath(picture), Cut(Picture)));
        if (!palette.isEmpty())
            QVERIFY(WriteFile(dir.filePath(palette), contents));
        const QImage image = ReaderTest::Held(*ReaderTest::Load(dir.filePath(picture)));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int i = quint8(Picture[y][x]);
                QCOMPARE(image.pixel(x, y), maximum ? PalColour(i, maximum) : Grey(i, 9));
            }
    }

    // Entries past the first 512-byte block start at the next block; indexes
    // past the palette's end are black.
    void paletteBlocks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray row;
        for (int i = 0; i < 256; ++i)
            row.append(char(i));
        QVERIFY(WriteFile(dir.filePath("all.cut"), Cut({row})));
        // 200 entries reach into a third block: 0 to 77, 78 to 162 and 163 to 199, so both block
        // changes are crossed.
        QVERIFY(WriteFile(dir.filePath("all.pal"), Pal(200, 255)));
        const QImage image = ReaderTest::Held(*ReaderTest::Load(dir.filePath("all.cut")));
        for (int i = 0; i < 256; ++i)
            QCOMPARE(image.pixel(i, 0), i < 200 ? PalColour(i, 255) : qRgb(0, 0, 0));
    }

    void greyRamp_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("all black") << QByteArray(5, '\0');
        QTest::newRow("one index") << QByteArray(5, '\x03');
        QTest::newRow("low indexes") << QByteArray("\x00\x01\x02\x1e", 4);
        QTest::newRow("full range") << QByteArray("\x00\x80\xff", 3);
    }

    void greyRamp()
    {
        QFETCH(QByteArray, row);
        const QImage image = ReaderTest::Held(Cut({row}), Checks::Format.Extension);
        // Compared as unsigned bytes: where char is signed, 0x80 and 0xFF would rank below 0 and
        // "full range" would give 0 as its largest index.
        const int largest = quint8(*std::max_element(row.begin(), row.end(), [](char a, char b) {
            return quint8(a) < quint8(b);
        }));
        for (int x = 0; x < row.size(); ++x)
            QCOMPARE(image.pixel(x, 0), Grey(quint8(row[x]), largest));
        // Checks the white end of the ramp without relying on Grey. A row of zeros has no white
        // end and is left out.
        if (largest > 0)
            QCOMPARE(qRed(image.pixel(int(row.indexOf(char(largest))), 0)), 255);
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("zero width") << QByteArray(6, '\0');
        // The base file holds the count at offset 6 and its packets from offset 8. Here a run of 3
        // and the end mark give three of the five pixels.
        QTest::newRow("row too short") << Cut({QByteArray(5, '\1')}).replace(6, 4, QByteArray("\x03\x00\x83\x01", 4));
        // A run of 6 in a row of 5 pixels.
        QTest::newRow("run past the row") << Cut({QByteArray(5, '\1')}).replace(8, 1, "\x86");
        // The literal packet announces five bytes, but only two are left in the record of three.
        QTest::newRow("literal past the record") << Cut({QByteArray(5, '\1')}).replace(8, 2, QByteArray("\x05\x01", 2));
        // The first count becomes 64, while only 23 bytes follow it in the file.
        QTest::newRow("record past the end") << Cut(Picture).replace(6, 1, "\x40");
        {
            // A row record smaller than any row of this width can be.
            QByteArray f;
            // At 127 pixels a packet, 1000 pixels take at least eight packets of two bytes, so a
            // count of 3 cannot be right.
            Le16(f, 1000);
            Le16(f, 1);
            Le16(f, 0);
            Le16(f, 3);
            f += QByteArray("\xFF\x01\x00", 3);
            QTest::newRow("record too small for the width") << f;
        }
    }

    void invalid()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(ReaderTest::LoadError(file, Checks::Format.Extension), Checks::Format.Invalid());
    }
};

QTEST_MAIN(TDrHalo)
#include "tst_drhalo.moc"
