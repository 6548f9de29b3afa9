// The EPS reader: the TIFF preview behind the DOS binary header, wherever it
// lies; files without a (usable) preview are refused with the EPS message.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

using namespace ReaderTest;
using namespace Fixture;

namespace {

const QByteArray PostScript("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 1\nshowpage\n");

QByteArray Preview()
{
    return Tiff(2, 1, {8, 8, 8}, 2, QByteArray("\xFF\x00\x00\x00\x00\xFF", 6));
}

// The EPS reader to the checks every reader passes (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("eps"), QStringLiteral("EPS")};

// Cut anywhere, the preview is cut: refused.
void Truncations()
{
    QTest::newRow("preview after the PostScript") << Eps(PostScript, Preview()) << -1;
}

// The preview's size decides, with the EPS message for one its data
// cannot fill.
void Oversize()
{
    QTest::newRow("preview 100000 x 100000") << Eps(PostScript, Tiff(100000, 100000, {1}, 0, QByteArray(16, '\0')))
                                             << TooLargeMessage(100000, 100000);
    QTest::newRow("preview 30000 x 30000 from 16 bytes")
        << Eps(PostScript, Tiff(30000, 30000, {8}, 1, QByteArray(16, '\0'))) << Format.Invalid();
}

TFixture Extensions()
{
    return {Eps(PostScript, Preview()), Expected(2, 1, {qRgb(255, 0, 0), qRgb(0, 0, 255)})};
}

// Previews of 1 x 1, 1 x 9 and 9 x 1 pixels, bilevel, grey and RGB.
void Smallest()
{
    for (const QSize size : SmallestSizes())
        for (const int samples : {0, 1, 3}) { // 0: bilevel
            QByteArray strip;
            for (int y = 0; y < size.height(); ++y) {
                QByteArray row(samples ? 0 : (size.width() + 7) / 8, '\0');
                for (int x = 0; x < size.width(); ++x) {
                    if (samples == 0)
                        row[x / 8] = char(row[x / 8] | Level(x, y, 2) << (7 - x % 8));
                    for (int s = 0; s < samples; ++s)
                        row.append(char(Level(x, y + s, 256)));
                }
                strip += row;
            }
            const std::vector<quint32> bits(std::max(samples, 1), samples ? 8 : 1);
            QTest::newRow(SmallName(samples == 0 ? "bilevel" : samples == 1 ? "grey" : "RGB", size))
                << Eps(PostScript, Tiff(quint32(size.width()), quint32(size.height()), bits, samples == 3 ? 2 : 1, strip))
                << Expected(size, [samples](int x, int y) {
                       if (samples == 0)
                           return Level(x, y, 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                       const int v = Level(x, y, 256);
                       return samples == 1 ? qRgb(v, v, v) : LevelColour(x, y);
                   });
        }
}

// A preview of many rows shows as it is decoded, its grey lines one by one.
void Progress()
{
    QByteArray grey;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 40; ++x)
            grey += char((x * 3 + y) % 256);
    QTest::newRow("grey lines") << Eps(PostScript, Tiff(40, 64, {8}, 1, grey, {{278, {4, {8}}}}))
                                << int(TProgress::TOrder::TopDown);
}

} // namespace Checks

} // namespace

class TEps : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest, progress)

    void preview_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("after the PostScript") << Eps(PostScript, Preview());
        QTest::newRow("before the PostScript") << Eps(PostScript, Preview(), true);
        QTest::newRow("trailing bytes") << Eps(PostScript, Preview()) + QByteArray(100, '\n');
    }

    void preview()
    {
        QFETCH(QByteArray, bytes);
        std::unique_ptr<TGraphic> graphic;
        try {
            graphic = LoadBytes(bytes, Checks::Format.Extension);
        } catch (const EError& e) {
            QFAIL(qPrintable(e.Message()));
        }
        const QImage image = Render(*graphic);
        QCOMPARE(image.size(), QSize(2, 1));
        QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(1, 0), qRgb(0, 0, 255));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray beyond = Eps(PostScript, Preview());
        beyond[20] = char(0xF0); // preview offset past the end
        QByteArray longer = Eps(PostScript, Preview());
        longer[24] = char(0xFF); // preview longer than the file
        longer[25] = char(0xFF);
        QByteArray wrapping = Eps(PostScript, Preview());
        wrapping.replace(20, 8, QByteArray("\xF0\xFF\xFF\xFF\x20\x00\x00\x00", 8)); // offset + length wrap around
        QTest::newRow("plain PostScript") << PostScript;
        QTest::newRow("no preview") << Eps(PostScript, QByteArray());
        QTest::newRow("offset past the end") << beyond;
        QTest::newRow("length past the end") << longer;
        QTest::newRow("offset and length wrap") << wrapping;
        QTest::newRow("preview not a TIFF") << Eps(PostScript, QByteArray("GIF89a not a tiff"));
        QTest::newRow("preview damaged") << Eps(PostScript, Preview().left(20));
        QTest::newRow("header cut off") << Eps(PostScript, Preview()).left(22);
        QTest::newRow("empty") << QByteArray();
    }

    // Always the EPS message, also when the preview itself is damaged.
    void refused()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(LoadError(bytes, Checks::Format.Extension), Checks::Format.Invalid());
    }
};

QTEST_MAIN(TEps)
#include "tst_eps.moc"
