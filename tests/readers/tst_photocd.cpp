// Kodak Photo CD Image Pacs: the Base picture, the Photo YCC transform, the
// orientation, and the fallback to smaller resolutions.
#include "ReaderTestUtil.h"

#include <array>
#include <cmath>
#include <functional>

namespace {

constexpr int Sector = 2048;

// Components are stored code values from 0 to 255, which ImagePac casts to single bytes. They are
// ints so that Expected can subtract its chroma offsets, 156 and 137, without wrapping below zero.
struct TYcc {
    int Y, Cb, Cr;
};
using TSampler = std::function<TYcc(int x, int y, int width)>;

// An Image Pac holding the resolutions up to and including the largest given
// (768 = Base, 384 = Base/4, 192 = Base/16), each sampled from the function
// at its own size; chroma is taken at the even luma rows and columns.
QByteArray ImagePac(int largest, const TSampler& sample, int orientation = 0)
{
    // SectorAt counts sectors from the start of the file. A resolution takes W * H * 3 / 2 bytes:
    // 192 x 128 needs 36864, or 18 sectors, so it runs from sector 4 to 22 and fits before the
    // next one at 23.
    struct TPlace {
        int W, H, SectorAt;
    };
    // The order must stay ascending: the loop stops at the first width above the largest, and each
    // resolution is appended after the smaller ones.
    const TPlace places[] = {{192, 128, 4}, {384, 256, 23}, {768, 512, 96}};
    QByteArray b(3 * Sector, '\0');
    // Seven bytes replace seven, so the size stays at three sectors and the orientation byte set
    // next keeps its offset.
    b.replace(Sector, 7, "PCD_IPI");
    b[0xE02] = char(orientation);
    for (const TPlace& p : places) {
        if (p.W > largest)
            break;
        // Zero-fills the gap up to the place of this resolution. It never shortens the array,
        // because each resolution ends before the next begins: Base/4 ends at sector 95 and Base
        // starts at 96.
        b.resize(qsizetype(p.SectorAt) * Sector, '\0');
        // Each step writes two full luma rows, then half a row of Cb and half a row of Cr, 3 * W
        // bytes in all. The order within the group is part of the format the reader expects.
        for (int y = 0; y < p.H; y += 2) {
            for (int row = y; row < y + 2; ++row)
                for (int x = 0; x < p.W; ++x)
                    b.append(char(sample(x, row, p.W).Y));
            for (int x = 0; x < p.W; x += 2)
                b.append(char(sample(x, y, p.W).Cb));
            for (int x = 0; x < p.W; x += 2)
                b.append(char(sample(x, y, p.W).Cr));
        }
    }
    return b;
}

TSampler Uniform(TYcc c)
{
    // The colour is captured by value, so the sampler may outlive the argument. It ignores
    // position and width, so every resolution in a pac has the same colour and only the picture's
    // size tells which one was read.
    return [c](int, int, int) { return c; };
}

// The published Photo CD transform, clipped.
QRgb Expected(TYcc c)
{
    // Cb 156 and Cr 137 make both chroma terms zero, leaving a grey of 1.3584 * Y: Y 100 gives
    // 135.84, rounded to 136. Clipping comes after the sums, so an overshooting luma can still be
    // brought back by chroma.
    const double l = 1.3584 * c.Y, c1 = 2.2179 * (c.Cb - 156), c2 = 1.8215 * (c.Cr - 137);
    auto clip = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    return qRgb(clip(l + c2), clip(l - 0.194 * c1 - 0.509 * c2), clip(l + c1));
}

void VerifyClose(QRgb actual, QRgb expected, int tolerance)
{
    // The largest difference of the three channels counts, not their sum, and alpha is ignored.
    // QVERIFY2 returns from this helper only, so the calling test goes on to its next statement
    // after a failure.
    const int d = std::max({std::abs(qRed(actual) - qRed(expected)), std::abs(qGreen(actual) - qGreen(expected)),
                            std::abs(qBlue(actual) - qBlue(expected))});
    QVERIFY2(d <= tolerance, qPrintable(QStringLiteral("%1 against %2")
                                            .arg(QString::number(actual, 16), QString::number(expected, 16))));
}

// The Photo CD reader to the checks every reader passes
// (CUBRIX_READER_CHECKS): colours within 1 of the published transform.
namespace Checks {

const ReaderTest::TFormat Format{QStringLiteral("pcd"), QStringLiteral("PCD"), 1};

// A pac of Base/16 alone cut anywhere is refused; Base/4 cut short falls
// back to the Base/16 before it.
void Truncations()
{
    const QByteArray base16 = ImagePac(192, Uniform({50, 156, 137}));
    QTest::newRow("Base/16") << base16 << -1;
    // The Base/4 file begins with exactly the bytes of base16, 22 sectors or 45056 bytes. A cut at
    // or past that length therefore leaves Base/16 whole.
    QTest::newRow("Base/4") << ImagePac(384, Uniform({50, 156, 137})) << int(base16.size());
}

ReaderTest::TFixture Extensions()
{
    // This comes to about (250, 175, 110): nothing is clipped and the channels differ, so a
    // swapped channel or a wrong coefficient shows.
    const TYcc colour{140, 120, 170};
    return {ImagePac(192, Uniform(colour)),
            ReaderTest::Expected(QSize(192, 128), [&](int, int) { return Expected(colour); })};
}

} // namespace Checks

} // namespace

// Lets the test table carry TYcc through addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TYcc)

class TPhotoCd : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations,
                         LEFT_OUT(oversize, "a Photo CD picture is at most Base, 768 x 512"),
                         extensions,
                         LEFT_OUT(smallest, "Photo CD resolutions are fixed, the smallest, Base/16, 192 x 128"),
                         LEFT_OUT(progress, "the Photo CD reader reports no progress"))

    void transform_data()
    {
        QTest::addColumn<TYcc>("ycc");
        QTest::newRow("black") << TYcc{0, 156, 137};
        QTest::newRow("neutral grey") << TYcc{100, 156, 137};
        // 1.3584 * 188 is 255.4, so this is about the first luma to reach full white; the 255 of
        // the next row gives 346.4 and relies on clipping.
        QTest::newRow("reference white") << TYcc{188, 156, 137};
        QTest::newRow("highlight clipped") << TYcc{255, 156, 137};
        QTest::newRow("blue-yellow") << TYcc{120, 200, 137};
        QTest::newRow("red-cyan") << TYcc{120, 156, 190};
        // Red overshoots to 328 and blue falls to -179, so both ends of the clip are used at once,
        // while green stays at 76.
        QTest::newRow("saturated") << TYcc{90, 20, 250};
        QTest::newRow("extremes") << TYcc{255, 255, 0};
    }

    void transform()
    {
        QFETCH(TYcc, ycc);
        const QImage image = ReaderTest::Held(ImagePac(768, Uniform(ycc)), Checks::Format.Extension);
        QCOMPARE(image.size(), QSize(768, 512));
        QVERIFY(!image.hasAlphaChannel());
        // The far corner lies past the last chroma sample, at (766, 510), and (301, 77) lies
        // between samples in both directions.
        for (const QPoint p : {QPoint(0, 0), QPoint(767, 511), QPoint(301, 77)})
            VerifyClose(image.pixel(p), Expected(ycc), 1);
    }

    // Chroma, stored at half resolution, is interpolated between its samples.
    void chromaInterpolation()
    {
        // Chroma is taken at even columns, so the stored Cb samples alternate 110, 200, 110 while
        // luma stays constant.
        const TSampler stripes = [](int x, int, int) { return TYcc{120, (x / 2) % 2 ? 200 : 110, 137}; };
        const QImage image = ReaderTest::Held(ImagePac(768, stripes), Checks::Format.Extension);
        VerifyClose(image.pixel(0, 10), Expected({120, 110, 137}), 1);
        VerifyClose(image.pixel(2, 11), Expected({120, 200, 137}), 1);
        // Column 1 lies midway between samples 110 and 200, hence 155. Interpolation has to
        // precede the colour transform: blue is then 161, whereas averaging the finished colours,
        // 61 and a clipped 255, would give 158, outside the tolerance.
        VerifyClose(image.pixel(1, 10), Expected({120, 155, 137}), 1);
    }

    // The orientation turns the picture upright: a mark at the stored top
    // left ends where the quarter turns counter-clockwise take it.
    void orientation_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("mark");
        QTest::addColumn<QPoint>("beside"); // where the stored pixel (2, 0) goes
        QTest::newRow("upright") << 0 << QSize(768, 512) << QPoint(0, 0) << QPoint(2, 0);
        // With a stored width of 768, this turn takes (x, y) to (y, 767 - x), so (2, 0) lands at
        // (0, 765).
        QTest::newRow("quarter turn left") << 1 << QSize(512, 768) << QPoint(0, 767) << QPoint(0, 765);
        QTest::newRow("half turn") << 2 << QSize(768, 512) << QPoint(767, 511) << QPoint(765, 511);
        QTest::newRow("quarter turn right") << 3 << QSize(512, 768) << QPoint(511, 0) << QPoint(511, 2);
        // 0xFC has its two lowest bits clear, so it must act like 0 although the higher bits are
        // set.
        QTest::newRow("only the low bits count") << 0xFC << QSize(768, 512) << QPoint(0, 0) << QPoint(2, 0);
    }

    void orientation()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(QPoint, mark);
        QFETCH(QPoint, beside);
        const TSampler marked = [](int x, int y, int) {
            // A 2 x 2 mark of luma 255, a 2 x 2 block of 128 to its right, and 20 elsewhere.
            // Constant neutral chroma keeps interpolation from tinting the edges, and only the
            // mark reaches green 255; the others give 174 and 27.
            return TYcc{x < 2 && y < 2 ? 255 : (x < 4 && y < 2 ? 128 : 20), 156, 137};
        };
        const QImage image = ReaderTest::Held(ImagePac(768, marked, orientation), Checks::Format.Extension);
        QCOMPARE(image.size(), size);
        QCOMPARE(qGreen(image.pixel(mark)), 255);
        QCOMPARE(qGreen(image.pixel(beside)), qGreen(Expected({128, 156, 137})));
        int marks = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                marks += qGreen(image.pixel(x, y)) == 255;
        // Exactly the four stored mark pixels must survive: the turn may neither lose nor repeat
        // pixels, nor blur luma.
        QCOMPARE(marks, 4);
    }

    // A cut Image Pac falls back to the largest resolution it still holds.
    void fallback_data()
    {
        QTest::addColumn<int>("largest");
        // Bytes removed from the end; one missing byte is enough to rule out the largest
        // resolution.
        QTest::addColumn<int>("cut");
        QTest::addColumn<QSize>("size");
        QTest::newRow("base") << 768 << 0 << QSize(768, 512);
        QTest::newRow("base cut short") << 768 << 1 << QSize(384, 256);
        QTest::newRow("base/4 only") << 384 << 0 << QSize(384, 256);
        QTest::newRow("base/4 cut short") << 384 << 1 << QSize(192, 128);
        QTest::newRow("base/16 only") << 192 << 0 << QSize(192, 128);
    }

    void fallback()
    {
        QFETCH(int, largest);
        QFETCH(int, cut);
        QFETCH(QSize, size);
        const TYcc colour{140, 120, 170};
        QByteArray file = ImagePac(largest, Uniform(colour));
        file.chop(cut);
        const QImage image = ReaderTest::Held(file, Checks::Format.Extension);
        QCOMPARE(image.size(), size);
        // The bottom right pixel comes from the end of the chosen resolution's data, so a picture
        // filled only in part would show here.
        VerifyClose(image.pixel(size.width() - 1, size.height() - 1), Expected(colour), 1);
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = ImagePac(192, Uniform({50, 156, 137}));
        QTest::newRow("empty") << QByteArray();
        // Signature and orientation are present, but the file ends a sector before the first
        // picture data.
        QTest::newRow("header only") << good.left(3 * Sector);
        QTest::newRow("base/16 cut short") << good.left(good.size() - 1);
        // The replacement is made on a copy and has the same length, so good stays intact for the
        // next row and only the signature differs.
        QTest::newRow("no signature") << QByteArray(good).replace(Sector, 7, "PCD_OPA");
        QTest::newRow("signature cut") << good.left(Sector + 4);
    }

    void invalid()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(ReaderTest::LoadError(file, Checks::Format.Extension), Checks::Format.Invalid());
    }
};

QTEST_MAIN(TPhotoCd)
#include "tst_photocd.moc"
