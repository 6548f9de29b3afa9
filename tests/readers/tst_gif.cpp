// The GIF reader: the first frame on its logical screen, transparency, the
// uncovered screen, interlacing, cut-off and damaged data, hostile sizes.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

using namespace ReaderTest;
using namespace Fixture;

namespace {

const QRgb Red = qRgb(255, 0, 0), Green = qRgb(0, 255, 0), Blue = qRgb(0, 0, 255);
const QList<QRgb> Colours{Red, Green, Blue, qRgb(255, 255, 255)};

// Row strings of colour indexes, e.g. {"012", "210"}.
QByteArray Indexes(const QStringList& rows)
{
    QByteArray b;
    for (const QString& r : rows)
        for (QChar c : r)
            b.append(char(c.digitValue()));
    return b;
}

// The GIF reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("gif"), QStringLiteral("GIF")};

// Cut off before the frame's data ends, a file is refused; the trailer
// after it may be missing.
void Truncations()
{
    const QByteArray good = Gif({4, 2}, {0, 0, 4, 2}, Colours, Indexes({"0123", "3210"}), -1, false, 2);
    QTest::newRow("4 x 2, small table") << good << int(good.size() - 1);
}

void Oversize()
{
    QTest::newRow("65535 x 65535") << Gif({65535, 65535}, {0, 0, 1, 1}, Colours, Indexes({"1"}))
                                   << TooLargeMessage(65535, 65535);
    // Within the limit, but no data could fill it.
    QTest::newRow("30000 x 30000 from one pixel") << Gif({30000, 30000}, {0, 0, 1, 1}, Colours, Indexes({"1"}))
                                                  << Format.Invalid();
    QTest::newRow("frame 30000 x 30000") << Gif({0, 0}, {0, 0, 30000, 30000}, Colours, Indexes({"1"}))
                                         << Format.Invalid();
    // A huge frame on a small screen: only the screen is worked on.
    QTest::newRow("frame 57323 x 57311 on 50 x 50") << Gif({50, 50}, {0, 0, 57323, 57311}, Colours, Indexes({"1"}))
                                                    << QStringLiteral("<no error>");
}

TFixture Extensions()
{
    return {Gif({3, 1}, {0, 0, 3, 1}, Colours, Indexes({"012"})), Expected(3, 1, {Red, Green, Blue})};
}

// 1 x 1, 1 x 9 and 9 x 1 frames, plain and interlaced, with the
// smallest colour table and code size, the full ones, and a transparent
// index.
void Smallest()
{
    for (const QSize size : SmallestSizes())
        for (const bool interlaced : {false, true})
            for (const int tableBits : {1, 8}) {
                const int colours = tableBits == 1 ? 2 : 4;
                QByteArray indices;
                for (int y = 0; y < size.height(); ++y)
                    for (int x = 0; x < size.width(); ++x)
                        indices.append(char(Level(x, y, colours)));
                using TPasses = QList<std::pair<int, int>>; // first line and step of each pass
                const TPasses passes = interlaced ? TPasses{{0, 8}, {4, 8}, {2, 4}, {1, 2}} : TPasses{{0, 1}};
                QByteArray stored; // the lines in the order they are stored
                for (const auto& [first, step] : passes)
                    for (int y = first; y < size.height(); y += step)
                        stored += indices.mid(y * size.width(), size.width());
                const QString what = QStringLiteral("%1 colours%2").arg(colours).arg(interlaced ? ", interlaced" : "");
                const QRect frame(QPoint(), size);
                for (const int transparent : {-1, 1})
                    QTest::newRow(SmallName(what + (transparent < 0 ? "" : ", transparent"), size))
                        << Gif(size, frame, Colours, stored, transparent, interlaced, tableBits, tableBits == 1 ? 2 : 8)
                        << Expected(size, [&](int x, int y) {
                               const int i = Level(x, y, colours);
                               return i == transparent ? 0 : Colours[i];
                           });
            }
}

} // namespace Checks

} // namespace

class TGif : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the GIF reader reports no progress"))

    void frame_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected"); // per pixel: 0-3 colour index, '.' transparent
        const QByteArray rows = Indexes({"0123", "3210"});
        QTest::newRow("whole screen") << Gif({4, 2}, {0, 0, 4, 2}, Colours, rows) << QStringList{"0123", "3210"};
        QTest::newRow("transparent index") << Gif({4, 2}, {0, 0, 4, 2}, Colours, rows, 1) << QStringList{"0.23", "32.0"};
        QTest::newRow("uncovered screen, small table")
            << Gif({5, 3}, {1, 1, 2, 1}, Colours, Indexes({"21"}), -1, false, 2) << QStringList{".....", ".21..", "....."};
        QTest::newRow("uncovered screen, full table")
            << Gif({5, 3}, {1, 1, 2, 1}, Colours, Indexes({"21"})) << QStringList{".....", ".21..", "....."};
        QTest::newRow("uncovered screen, transparent index")
            << Gif({3, 2}, {0, 0, 2, 1}, Colours, Indexes({"21"}), 3) << QStringList{"21.", "..."};
        QTest::newRow("frame past the screen")
            << Gif({3, 2}, {2, 1, 2, 2}, Colours, Indexes({"01", "23"})) << QStringList{"...", "..0"};
        // Interlaced lines fill rows 0, 4, then 2, then 1, 3, 5.
        QTest::newRow("interlaced") << Gif({1, 6}, {0, 0, 1, 6}, Colours, Indexes({"0", "1", "2", "3", "0", "1"}), -1, true)
                                    << QStringList{"0", "3", "2", "0", "1", "1"};
        // Data that ends before the frame is full leaves the rest blank.
        QByteArray shortData = Gif({4, 2}, {0, 0, 4, 2}, Colours, Indexes({"0123", "3"}), -1, false, 2);
        QTest::newRow("short pixel data") << shortData << QStringList{"0123", "3..."};
        QTest::newRow("short pixel data, full table")
            << Gif({4, 2}, {0, 0, 4, 2}, Colours, Indexes({"0123", "3"})) << QStringList{"0123", "3..."};
        QTest::newRow("short interlaced data, full table")
            << Gif({1, 6}, {0, 0, 1, 6}, Colours, Indexes({"0", "1", "2"}), -1, true)
            << QStringList{"0", ".", "2", ".", "1", "."};
        // A missing trailer after a complete first frame does not matter.
        QByteArray noTrailer = Gif({4, 2}, {0, 0, 4, 2}, Colours, rows);
        noTrailer.chop(1);
        QTest::newRow("no trailer") << noTrailer << QStringList{"0123", "3210"};
    }

    void frame()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        const QImage image = Rendered(bytes, Checks::Format.Extension);
        QCOMPARE(image.size(), QSize(int(expected[0].size()), int(expected.size())));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QChar c = expected[y][x];
                const QRgb want = c == u'.' ? 0 : Colours[c.digitValue()];
                QCOMPARE(qPremultiply(image.pixel(x, y)), want);
            }
    }

    void heldAsIndexes()
    {
        const auto graphic = LoadBytes(Gif({4, 2}, {0, 0, 4, 2}, Colours, Indexes({"0123", "3210"})), Checks::Format.Extension);
        QCOMPARE(static_cast<const TRasterGraphic&>(*graphic).Image().format(), QImage::Format_Indexed8);
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = Gif({4, 2}, {0, 0, 4, 2}, Colours, Indexes({"0123", "3210"}), -1, false, 2);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("signature") << QByteArray("GIF90a") + good.mid(6);
        QTest::newRow("no image") << good.left(13 + 12) + ';';
        // No colour table at all.
        QByteArray noTable("GIF89a\x01\x00\x01\x00\x00\x00\x00,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;", 29);
        QTest::newRow("no colour table") << noTable;
        QByteArray bigCode = good;
        bigCode[13 + 12 + 10] = 12; // minimum code size
        QTest::newRow("code size 12") << bigCode;
        // LZW data (3-bit codes) whose third code, 7, is not in the table yet:
        // clear (4), 0, 7.
        QTest::newRow("code not in the table") << good.left(13 + 12 + 10) + QByteArray("\x02\x02\xC4\x01\x00;", 6);
        QTest::newRow("unknown block") << good.left(13 + 12) + QByteArray("\x99", 1) + good.mid(13 + 12);
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
    }
};

QTEST_MAIN(TGif)
#include "tst_gif.moc"
