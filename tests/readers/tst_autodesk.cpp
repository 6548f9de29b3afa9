// Autodesk Animator pictures: Animator 1 CEL/PIC and Animator Pro CEL (a
// one-frame FLIC), from fixtures written here (the corpus samples are
// tst_corpus's).
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QtEndian>

using Fixture::Le16;
using Fixture::Le32;
using Fixture::SetLe16;
using Fixture::SetLe32;

namespace {

using TIndexes = QList<QByteArray>; // rows of palette indexes

QByteArray Joined(const TIndexes& rows)
{
    QByteArray all;
    for (const QByteArray& r : rows)
        all += r;
    return all;
}

// A test palette whose components are exact in 64 levels too (a 6-bit
// component k reads as (k * 255 + 31) / 63, whose top six bits are k again).
int Level(int k)
{
    return (k * 255 + 31) / 63;
}

QRgb PaletteColour(int i)
{
    return qRgb(Level((i * 7) & 63), Level((i * 13 + 10) & 63), Level((63 - i) & 63));
}

// Animator 1 CEL: header, 6-bit palette (entry i = (i & 63, 63 - (i & 63),
// (i * 5) & 63)), pixels.
QRgb SixBitColour(int i)
{
    return qRgb(Level(i & 63), Level(63 - (i & 63)), Level((i * 5) & 63));
}

QByteArray Animator1(const TIndexes& rows, int xOffset = 0, int yOffset = 0, int bits = 8, int compression = 0)
{
    const int w = rows.isEmpty() ? 0 : int(rows[0].size()), h = int(rows.size());
    QByteArray b;
    Le16(b, 0x9119);
    Le16(b, w);
    Le16(b, h);
    Le16(b, xOffset);
    Le16(b, yOffset);
    b.append(char(bits));
    b.append(char(compression));
    Le32(b, quint32(w * h));
    b.append(QByteArray(16, '\0'));
    for (int i = 0; i < 256; ++i) {
        b.append(char(i & 63));
        b.append(char(63 - (i & 63)));
        b.append(char((i * 5) & 63));
    }
    return b + Joined(rows);
}

QByteArray Chunk(int type, const QByteArray& payload)
{
    QByteArray b;
    Le32(b, quint32(payload.size() + 6));
    Le16(b, type);
    return b + payload;
}

// COLOR_256 / COLOR_64 payload setting entries [first, first + count).
QByteArray Colours(int first, int count, bool sixBit)
{
    QByteArray b;
    Le16(b, 1);
    b.append(char(first));
    b.append(char(count == 256 ? 0 : count));
    for (int i = first; i < first + count; ++i) {
        const QRgb c = PaletteColour(i);
        const int shift = sixBit ? 2 : 0;
        b.append(char(qRed(c) >> shift));
        b.append(char(qGreen(c) >> shift));
        b.append(char(qBlue(c) >> shift));
    }
    return b;
}

// Byte-run coding of rows: runs of 3 or more repeat, the rest literal.
QByteArray ByteRun(const TIndexes& rows)
{
    QByteArray b;
    for (const QByteArray& row : rows) {
        b.append('\0'); // packet count, unused
        int x = 0;
        while (x < row.size()) {
            int run = 1;
            while (x + run < row.size() && row[x + run] == row[x] && run < 127)
                ++run;
            if (run >= 3) {
                b.append(char(run));
                b.append(row[x]);
                x += run;
                continue;
            }
            int lit = 0;
            while (x + lit < row.size() && lit < 128) {
                if (x + lit + 2 < row.size() && row[x + lit] == row[x + lit + 1] && row[x + lit] == row[x + lit + 2])
                    break;
                ++lit;
            }
            b.append(char(-lit));
            b.append(row.mid(x, lit));
            x += lit;
        }
    }
    return b;
}

// A FLIC (FLC unless fli) of one frame with the given chunks, a prefix chunk
// with cel placement, and the ring frame.
QByteArray Flic(int w, int h, const QList<QByteArray>& chunks, bool fli = false, bool prefix = true)
{
    QByteArray b(128, '\0');
    SetLe16(b, 4, fli ? 0xAF11 : 0xAF12);
    SetLe16(b, 6, 1);
    SetLe16(b, 8, w);
    SetLe16(b, 10, h);
    SetLe16(b, 12, 8);
    if (prefix) {
        QByteArray cel;
        Le16(cel, 500); // centre x, far from the picture
        Le16(cel, 300); // centre y
        cel.append(QByteArray(60, '\0'));
        QByteArray pre;
        Le32(pre, quint32(16 + 6 + cel.size()));
        Le16(pre, 0xF100);
        Le16(pre, 1);
        pre.append(QByteArray(8, '\0'));
        b += pre + Chunk(3, cel);
    }
    if (!fli)
        SetLe32(b, 80, quint32(b.size()));
    QByteArray frame;
    for (const QByteArray& c : chunks)
        frame += c;
    QByteArray head;
    Le32(head, quint32(16 + frame.size()));
    Le16(head, 0xF1FA);
    Le16(head, int(chunks.size()));
    head.append(QByteArray(8, '\0'));
    b += head + frame;
    QByteArray ring;
    Le32(ring, 16);
    Le16(ring, 0xF1FA);
    ring.append(QByteArray(10, '\0'));
    b += ring;
    SetLe32(b, 0, quint32(b.size()));
    return b;
}

// The picture's pixels as palette indexes, found by colour in the palette.
TIndexes IndexesOf(const QImage& image, QRgb (*palette)(int))
{
    TIndexes rows;
    for (int y = 0; y < image.height(); ++y) {
        QByteArray row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xFF000000;
            int found = -1;
            for (int i = 0; i < 256 && found < 0; ++i)
                if (palette(i) == c)
                    found = i;
            if (c == qRgb(0, 0, 0) && found < 0)
                found = 0;
            row.append(char(found));
        }
        rows.append(row);
    }
    return rows;
}

const TIndexes Picture = {
    QByteArray("\x01\x01\x01\x01\x02\x03\x04", 7),
    QByteArray("\x05\x06\x07\x07\x07\x07\x07", 7),
    QByteArray("\x09\x09\x09\x09\x09\x09\x09", 7),
};

// The Autodesk reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const ReaderTest::TFormat Format{QStringLiteral("cel"), QStringLiteral("Autodesk")};

// A file cut anywhere before its picture ends is refused.
void Truncations()
{
    const QByteArray a1 = Animator1(Picture);
    QTest::newRow("animator 1") << a1 << int(a1.size());
    const QByteArray flc = Flic(7, 3, {Chunk(4, Colours(0, 256, false)), Chunk(15, ByteRun(Picture))});
    QTest::newRow("flic") << flc << int(flc.size() - 16); // the ring frame is not needed
}

void Oversize()
{
    QByteArray file = Animator1(Picture);
    SetLe16(file, 2, 65535);
    SetLe16(file, 4, 65535);
    QTest::newRow("animator 1, 65535 x 65535") << file << ReaderTest::TooLargeMessage(65535, 65535);
    // A frame of tens of megapixels that only a black chunk fills.
    QTest::newRow("huge black frame") << Flic(8192, 4096, {Chunk(4, Colours(0, 256, false)), Chunk(13, {})})
                                      << Format.Invalid();
}

ReaderTest::TFixture Extensions()
{
    return {Animator1({QByteArray("\x01\x02", 2)}), ReaderTest::Expected(2, 1, {SixBitColour(1), SixBitColour(2)})};
}

// Each encoding at 1 x 1, 1 x 9 and 9 x 1.
void Smallest()
{
    const QByteArray palette = Chunk(4, Colours(0, 256, false));
    for (const QSize size : ReaderTest::SmallestSizes()) {
        const int w = size.width(), h = size.height();
        TIndexes rows;
        QByteArray byteDelta, wordDelta;
        Le16(byteDelta, 0); // no lines skipped
        Le16(byteDelta, h);
        Le16(wordDelta, h);
        for (int y = 0; y < h; ++y) {
            QByteArray row;
            for (int x = 0; x < w; ++x)
                row.append(char(ReaderTest::Level(x, y, 255) + 1)); // not 0, the black the frame starts from
            rows.append(row);
            byteDelta += QByteArray("\x01\x00", 2) + char(w) + row;
            if (w % 2)
                Le16(wordDelta, 0x8000 | quint8(row.back()));
            Le16(wordDelta, w / 2 ? 1 : 0);
            if (w / 2)
                wordDelta += QByteArray(1, '\0') + char(w / 2) + row.left(w / 2 * 2);
        }
        const auto colours = [&rows, size](QRgb (*palette)(int)) {
            return ReaderTest::Expected(size, [&](int x, int y) { return palette(quint8(rows[y][x])); });
        };
        using ReaderTest::SmallName;
        QTest::newRow(SmallName("Animator 1", size)) << Animator1(rows) << colours(SixBitColour);
        QTest::newRow(SmallName("uncompressed", size))
            << Flic(w, h, {palette, Chunk(16, Joined(rows))}) << colours(PaletteColour);
        QTest::newRow(SmallName("byte run", size))
            << Flic(w, h, {palette, Chunk(15, ByteRun(rows))}) << colours(PaletteColour);
        QTest::newRow(SmallName("byte delta", size))
            << Flic(w, h, {palette, Chunk(12, byteDelta)}, true) << colours(PaletteColour);
        QTest::newRow(SmallName("word delta", size))
            << Flic(w, h, {palette, Chunk(7, wordDelta)}) << colours(PaletteColour);
    }
}

} // namespace Checks

} // namespace

class TAutodesk : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the Autodesk reader reports no progress"))

    void animator1_data()
    {
        QTest::addColumn<TIndexes>("rows");
        QTest::addColumn<int>("xOffset");
        QTest::addColumn<int>("yOffset");
        QTest::newRow("1x1") << TIndexes{QByteArray(1, '\x2a')} << 0 << 0;
        QTest::newRow("7x3") << Picture << 0 << 0;
        QTest::newRow("offsets do not move the cel") << Picture << 40 << 17;
        QTest::newRow("all indexes") << TIndexes{[] {
            QByteArray r;
            for (int i = 0; i < 256; ++i)
                r.append(char(i));
            return r;
        }()} << 0 << 0;
    }

    void animator1()
    {
        QFETCH(TIndexes, rows);
        QFETCH(int, xOffset);
        QFETCH(int, yOffset);
        const QImage image = ReaderTest::Held(Animator1(rows, xOffset, yOffset), Checks::Format.Extension);
        QCOMPARE(image.size(), QSize(int(rows[0].size()), int(rows.size())));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixel(x, y), SixBitColour(quint8(rows[y][x])));
    }

    // Each chunk kind that can make up a first frame.
    void flicChunks_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<TIndexes>("expected");
        const QByteArray palette = Chunk(4, Colours(0, 256, false));
        const int w = 7, h = 3;

        QTest::newRow("uncompressed") << Flic(w, h, {palette, Chunk(16, Joined(Picture))}) << Picture;
        QTest::newRow("byte run") << Flic(w, h, {palette, Chunk(15, ByteRun(Picture))}) << Picture;
        QTest::newRow("64-level palette")
            << Flic(w, h, {Chunk(11, Colours(0, 256, true)), Chunk(15, ByteRun(Picture))}) << Picture;
        QTest::newRow("FLI container") << Flic(w, h, {palette, Chunk(15, ByteRun(Picture))}, true, false) << Picture;
        QTest::newRow("no prefix chunk") << Flic(w, h, {palette, Chunk(16, Joined(Picture))}, false, false) << Picture;
        QTest::newRow("black after pixels")
            << Flic(w, h, {palette, Chunk(16, Joined(Picture)), Chunk(13, {})})
            << TIndexes(3, QByteArray(7, '\0'));
        QTest::newRow("postage stamp ignored")
            << Flic(w, h, {Chunk(18, QByteArray(20, '\x33')), palette, Chunk(16, Joined(Picture))}) << Picture;
        {
            // Animator Pro gives an uncompressed chunk's size 2 short.
            QByteArray copy = Chunk(16, Joined(Picture));
            SetLe32(copy, 0, quint32(copy.size() - 2));
            QTest::newRow("uncompressed, size short") << Flic(w, h, {palette, copy}) << Picture;
        }
        {
            // Byte delta on black: skip 1 line, change 2; line 1: skip 2,
            // 3 literal bytes, skip 1, run of 1 x 2; line 2: run of 7.
            QByteArray d;
            Le16(d, 1);
            Le16(d, 2);
            d += QByteArray("\x02\x02\x03\x05\x06\x07\x01\xFF\x08", 9);
            d += QByteArray("\x01\x00\xF9\x04", 4);
            QTest::newRow("byte delta") << Flic(w, h, {palette, Chunk(12, d)})
                                        << TIndexes{QByteArray(7, '\0'), QByteArray("\0\0\5\6\7\0\x08", 7),
                                                    QByteArray(7, '\4')};
        }
        {
            // Word delta on black, odd width: 2 coded lines; skip line 0,
            // line 1 ends with pixel 9 and holds one literal pair at x 2;
            // line 2 holds a repeated pair twice from x 0.
            QByteArray d;
            Le16(d, 2);
            Le16(d, 0x10000 - 1); // skip one line
            Le16(d, 0x8009);      // last pixel 9
            Le16(d, 1);           // one packet
            d += QByteArray("\x02\x01\x05\x06", 4);
            Le16(d, 1);
            d += QByteArray("\x00\xFE\x03\x04", 4);
            QTest::newRow("word delta") << Flic(w, h, {palette, Chunk(7, d)})
                                        << TIndexes{QByteArray(7, '\0'), QByteArray("\0\0\5\6\0\0\x09", 7),
                                                    QByteArray("\3\4\3\4\0\0\0", 7)};
        }
        {
            // Palette packets: skip 1, set 255 entries; the picture uses
            // only set entries.
            QByteArray p;
            Le16(p, 1);
            p.append('\x01');
            p.append(char(255));
            for (int i = 1; i < 256; ++i) {
                const QRgb c = PaletteColour(i);
                p.append(char(qRed(c)));
                p.append(char(qGreen(c)));
                p.append(char(qBlue(c)));
            }
            QTest::newRow("palette skip") << Flic(w, h, {Chunk(4, p), Chunk(16, Joined(Picture))}) << Picture;
        }
    }

    void flicChunks()
    {
        QFETCH(QByteArray, file);
        QFETCH(TIndexes, expected);
        const QImage image = ReaderTest::Held(file, Checks::Format.Extension);
        QCOMPARE(image.size(), QSize(int(expected[0].size()), int(expected.size())));
        QCOMPARE(IndexesOf(image, PaletteColour), expected);
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray palette = Chunk(4, Colours(0, 256, false));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray(300, 'x');
        QTest::newRow("animator 1, 4 bits") << Animator1(Picture, 0, 0, 4);
        QTest::newRow("animator 1, compressed") << Animator1(Picture, 0, 0, 8, 1);
        QTest::newRow("animator 1, zero width") << Animator1({QByteArray()});
        QTest::newRow("flic, no frame") << Flic(7, 3, {}).left(128 + 16 + 6 + 64);
        QTest::newRow("flic, zero size") << Flic(0, 3, {palette});
        QTest::newRow("flic, depth 16") << [&] {
            QByteArray f = Flic(7, 3, {palette, Chunk(16, Joined(Picture))});
            SetLe16(f, 12, 16);
            return f;
        }();
        QTest::newRow("uncompressed too short") << Flic(7, 3, {palette, Chunk(16, Joined(Picture).left(20))});
        QTest::newRow("byte run past the line")
            << Flic(7, 3, {palette, Chunk(15, QByteArray("\0\x08\x01", 3) + ByteRun(Picture).mid(3))});
        QTest::newRow("byte run cut short") << Flic(7, 3, {palette, Chunk(15, ByteRun(Picture).left(6))});
        {
            QByteArray d;
            Le16(d, 3); // first line 3 of 3
            Le16(d, 1);
            d += QByteArray("\x00", 1);
            QTest::newRow("byte delta below the picture") << Flic(7, 3, {palette, Chunk(12, d)});
        }
        {
            QByteArray d;
            Le16(d, 1);
            Le16(d, 0x4000); // undefined word kind
            QTest::newRow("word delta, bad word") << Flic(7, 3, {palette, Chunk(7, d)});
        }
        {
            QByteArray d;
            Le16(d, 1);
            Le16(d, 0x10000 - 5); // skip beyond the picture
            Le16(d, 0);
            QTest::newRow("word delta, skip too far") << Flic(7, 3, {palette, Chunk(7, d)});
        }
        {
            QByteArray p;
            Le16(p, 1);
            p.append('\x80');
            p.append('\x81'); // entries 128..256: one too many
            p.append(QByteArray(129 * 3, '\0'));
            QTest::newRow("palette overflow") << Flic(7, 3, {Chunk(4, p), Chunk(16, Joined(Picture))});
        }
        {
            QByteArray f = Flic(7, 3, {palette, Chunk(16, Joined(Picture))});
            const int frame = f.indexOf(QByteArray("\xFA\xF1", 2)) - 4;
            SetLe32(f, frame + 16, 5000); // first chunk larger than the frame
            QTest::newRow("chunk past the frame") << f;
        }
    }

    void invalid()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(ReaderTest::LoadError(file, Checks::Format.Extension), Checks::Format.Invalid());
    }

    // A black frame of ordinary size is a picture.
    void blackFrame()
    {
        QCOMPARE(ReaderTest::Held(Flic(320, 200, {Chunk(13, {})}), Checks::Format.Extension).size(), QSize(320, 200));
    }
};

QTEST_MAIN(TAutodesk)
#include "tst_autodesk.moc"
