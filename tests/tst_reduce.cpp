// What a print job does to a picture's pixels: reduction by area averaging,
// grey, and JPEG data (compressed, and read back from its header).
#include "pictures/JpegWriter.h"
#include "pictures/Reduce.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtTest>

namespace {

// A picture of one row (or column) of grey levels.
QImage Row(const QList<int>& levels, bool vertical = false)
{
    // N levels make a picture N wide and 1 high, or 1 wide and N high, so one list can test both
    // directions of the reduction.
    QImage image(vertical ? QSize(1, int(levels.size())) : QSize(int(levels.size()), 1), QImage::Format_RGB32);
    for (int i = 0; i < levels.size(); ++i)
        image.setPixel(vertical ? 0 : i, vertical ? i : 0, qRgb(levels[i], levels[i], levels[i]));
    return image;
}

// Reads the red channel, which is enough where red, green and blue are equal. It goes row by row,
// so a row and a column of the same levels give the same list.
QList<int> Levels(const QImage& image)
{
    QList<int> levels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            levels << qRed(image.pixel(x, y));
    return levels;
}

// Whether two lists of levels agree to the last bit of fixed point (1 in 255).
bool Near(const QList<int>& a, const QList<int>& b)
{
    // The sizes come first: a result with too few or too many pixels must fail, and the loop below
    // indexes both lists by the length of the first.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1)
            return false;
    return true;
}

QString Text(const QList<int>& levels)
{
    QStringList text;
    for (int level : levels)
        text << QString::number(level);
    return text.join(u' ');
}

// Red rises from left to right, green from top to bottom, and blue stays at 128. At width 300 the
// last column has red 299 * 255 / 300 = 254. Neighbouring pixels differ little, which keeps the
// loss in JPEG data small.
QImage Photograph(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), 128));
    return image;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot without that ending then runs once for each row.
class TestReduce : public QObject {
    Q_OBJECT

private slots:
    void areaAverages_data();
    void areaAverages();
    void partsAndFormats();
    void alphaWeighsColour();
    void rowsAsTheyCome();
    void grey();
    void jpegCompressed_data();
    void jpegCompressed();
    void jpegHeaders_data();
    void jpegHeaders();
};

void TestReduce::areaAverages_data()
{
    QTest::addColumn<QList<int>>("source");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("reduced");
    QTest::newRow("halved") << QList<int>{0, 100, 200, 40} << 2 << QList<int>{50, 120};
    // Each result pixel covers one and a half source pixels: 2/3 and 1/3.
    QTest::newRow("3 to 2") << QList<int>{30, 90, 240} << 2 << QList<int>{50, 190};
    // Each result pixel covers 5/3 source pixels. The middle one takes a third of the second, the
    // whole third and a third of the fourth: (0 + 255 + 85) / (5/3) = 204.
    QTest::newRow("5 to 3") << QList<int>{0, 0, 255, 255, 255} << 3 << QList<int>{0, 204, 255};
    // The mean is 101 / 4 = 25.25.
    QTest::newRow("all to one") << QList<int>{10, 20, 30, 41} << 1 << QList<int>{25};
    QTest::newRow("as it is") << QList<int>{7, 8, 9} << 3 << QList<int>{7, 8, 9};
}

void TestReduce::areaAverages()
{
    QFETCH(QList<int>, source);
    QFETCH(int, size);
    QFETCH(QList<int>, reduced);
    // The same weights across and down (in fixed point: to within a level).
    for (bool vertical : {false, true}) {
        const QImage image = Row(source, vertical);
        const QSize target = vertical ? QSize(1, size) : QSize(size, 1);
        const QList<int> levels = Levels(ReduceImage(image, image.rect(), target, TPixels::Colour));
        QVERIFY2(Near(levels, reduced), qPrintable(Text(levels)));
    }
}

void TestReduce::partsAndFormats()
{
    // A part of the picture, in a format with a colour table.
    QImage indexed(6, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(200, 100, 50)});
    indexed.fill(0);
    // Colours the upper half of the part reduced below. Each result pixel covers 2 by 2 source
    // pixels, two coloured and two black, hence half of (200, 100, 50). Columns 0 and 1 stay
    // black, so ignoring the part's offset would change the result.
    for (int x = 2; x < 6; ++x)
        indexed.setPixel(x, 0, 1);
    const QImage reduced = ReduceImage(indexed, QRect(2, 0, 4, 2), QSize(2, 1), TPixels::Colour);
    QCOMPARE(reduced.format(), QImage::Format_RGB32);
    QCOMPARE(reduced.pixel(0, 0), qRgb(100, 50, 25));
    QCOMPARE(reduced.pixel(1, 0), qRgb(100, 50, 25));
}

void TestReduce::alphaWeighsColour()
{
    // A transparent pixel adds no colour: only coverage.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 255, 0));
    const QImage reduced = ReduceImage(image, image.rect(), QSize(1, 1), TPixels::Colour);
    QCOMPARE(reduced.format(), QImage::Format_ARGB32_Premultiplied);
    // Back to straight alpha, where the opaque red must return at nearly full strength. A mean
    // that ignored alpha would give about 127 of both red and blue.
    const QRgb mean = reduced.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
    QVERIFY2(qRed(mean) >= 254 && qGreen(mean) == 0 && qBlue(mean) <= 1 && std::abs(qAlpha(mean) - 128) <= 1,
             qPrintable(QString::number(mean, 16)));
}

void TestReduce::rowsAsTheyCome()
{
    // Row by row gives what the whole reduction gives, each source row
    // counted once on the border of two result rows.
    const QImage photo = Photograph(QSize(101, 77));
    // Neither 101 / 40 nor 77 / 30 is whole, so borders fall inside source pixels. The first
    // result row ends at 77 / 30 = 2.57, within source row 2, which the next result row shares.
    const QSize size(40, 30);
    const QImage whole = ReduceImage(photo, photo.rect(), size, TPixels::Colour);
    TAreaReducer rows(photo, photo.rect(), size);
    for (int y = 0; y < size.height(); ++y) {
        // NextRow takes no row number, so the rows must be asked for from the top down. This one
        // is compared before the next is requested.
        const QRgb* row = rows.NextRow();
        for (int x = 0; x < size.width(); ++x)
            QCOMPARE(row[x], whole.pixel(x, y));
    }
}

void TestReduce::grey()
{
    const QImage colour = Photograph(QSize(64, 48));
    const QImage grey = ReduceImage(colour, colour.rect(), QSize(32, 24), TPixels::Grey);
    QCOMPARE(grey.format(), QImage::Format_Grayscale8);
    const QImage reduced = ReduceImage(colour, colour.rect(), QSize(32, 24), TPixels::Colour);
    // Grey must equal the grey level of the reduced colour, with no tolerance. qGray gives back
    // the level itself for a pixel whose three channels are equal.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            QCOMPARE(qGray(grey.pixel(x, y)), GreyLevel(reduced.pixel(x, y)));
    QCOMPARE(GreyLevel(qRgb(255, 255, 255)), 255);
    QCOMPARE(GreyLevel(qRgb(0, 0, 0)), 0);
    // The channels do not weigh the same: a plain mean of pure red would be 85.
    QCOMPARE(GreyLevel(qRgb(255, 0, 0)), 77);
}

void TestReduce::jpegCompressed_data()
{
    QTest::addColumn<bool>("grey");
    QTest::newRow("colour") << false;
    QTest::newRow("grey") << true;
}

void TestReduce::jpegCompressed()
{
    QFETCH(bool, grey);
    const QImage photo = Photograph(QSize(300, 200));
    TAreaReducer rows(photo, photo.rect(), QSize(150, 100));
    // The encoder pulls its rows from the reducer through this function, so no reduced picture is
    // built first. The reducer is captured by reference and has to outlive the call.
    const QByteArray data = EncodeJpeg(QSize(150, 100), grey, 95, [&rows] { return rows.NextRow(); });
    const std::optional<TJpegHeader> header = ReadJpegHeader(data);
    QVERIFY(header);
    QCOMPARE(header->Size, QSize(150, 100));
    QCOMPARE(header->Components, grey ? 1 : 3);
    const QImage back = QImage::fromData(data);
    QCOMPARE(back.isGrayscale(), grey);
    const QImage expected = ReduceImage(photo, photo.rect(), QSize(150, 100), TPixels::Colour);
    for (int y = 4; y < 96; y += 9)
        for (int x = 4; x < 146; x += 9) {
            const QRgb want = grey ? GreyColour(expected.pixel(x, y)) : expected.pixel(x, y);
            // JPEG is lossy, so sampled pixels may be off by up to 4 levels. Blue is not compared.
            QVERIFY(std::abs(qRed(back.pixel(x, y)) - qRed(want)) <= 4);
            QVERIFY(std::abs(qGreen(back.pixel(x, y)) - qGreen(want)) <= 4);
        }
}

void TestReduce::jpegHeaders_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("components"); // 0: not data a PDF carries as it stands
    // Makes the data with Qt's own JPEG writer, so the header reader is also tried on files that
    // EncodeJpeg did not make.
    const auto jpeg = [](const QImage& image, bool progressive) {
        QByteArray data;
        QBuffer buffer(&data);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(progressive);
        writer.write(image);
        return data;
    };
    const QImage photo = Photograph(QSize(40, 30));
    QTest::newRow("baseline") << jpeg(photo, false) << 3;
    QTest::newRow("progressive") << jpeg(photo, true) << 3;
    QTest::newRow("grey") << jpeg(photo.convertToFormat(QImage::Format_Grayscale8), false) << 1;
    // Data that starts as a JPEG but ends too early must give no header at all, not a partly
    // filled one.
    QTest::newRow("cut off in its header") << jpeg(photo, false).first(40) << 0;
    QByteArray png;
    QBuffer buffer(&png);
    photo.save(&buffer, "png");
    QTest::newRow("PNG") << png << 0;
    QTest::newRow("nothing") << QByteArray() << 0;
}

void TestReduce::jpegHeaders()
{
    QFETCH(QByteArray, data);
    QFETCH(int, components);
    const std::optional<TJpegHeader> header = ReadJpegHeader(data);
    // A count of 0 in the table stands for an empty result.
    QCOMPARE(header.has_value(), components != 0);
    if (header) {
        QCOMPARE(header->Components, components);
        QCOMPARE(header->Size, QSize(40, 30));
    }
}

QTEST_MAIN(TestReduce)
#include "tst_reduce.moc"
