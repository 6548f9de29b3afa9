// What a print job carries: each picture as it is. Covers are printed
// through the program's printer device into PDF files (print to file) and,
// for grey, onto a private CUPS scheduler's cups-pdf queue; the documents
// are read back with poppler's tools (pdfimages for the embedded pictures,
// pdftoppm for the pages), never through the code under test.
#include "CupsFixture.h"
#include "readers/MetafileWriter.h"

#include "covers/CoverPrinter.h"
#include "pictures/Graphic.h"
#include "pictures/PictureRegistry.h"
#include "printing/Printer.h"

#include <QDir>
#include <QImageWriter>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

namespace {

// A picture as pdfimages -list describes it.
struct TEmbedded {
    int Page = 0;
    QSize Size;
    QString Colour;   // gray, rgb
    QString Encoding; // jpeg, image (Flate)
    int PpiX = 0, PpiY = 0;
};

QString Tool(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

QString Run(const QString& tool, const QStringList& arguments)
{
    QProcess p;
    p.start(Tool(tool), arguments);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::vector<TEmbedded> ListImages(const QString& pdf)
{
    std::vector<TEmbedded> images;
    const QStringList lines = Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(u'\n');
    for (qsizetype i = 2; i < lines.size(); ++i) { // two heading lines
        const QStringList f = lines[i].simplified().split(u' ');
        if (f.size() < 14)
            continue;
        images.push_back({f[0].toInt(), QSize(f[3].toInt(), f[4].toInt()), f[5], f[8], f[12].toInt(), f[13].toInt()});
    }
    return images;
}

// The pictures of a PDF as pdfimages -all writes them: JPEG data as it is
// stored, every other picture as PNG.
QStringList ExtractImages(const QString& pdf, const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), pdf, folder + QStringLiteral("/img")});
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (QString& file : files)
        file = folder + u'/' + file;
    return files;
}

// The pages of a PDF in colour.
QList<QImage> RasteriseColour(const QString& pdf, int dpi, const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), pdf,
                                     folder + QStringLiteral("/page")});
    QList<QImage> pages;
    for (const QString& file : QDir(folder).entryList(QDir::Files, QDir::Name))
        pages << QImage(folder + u'/' + file).convertToFormat(QImage::Format_RGB32);
    return pages;
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Black title text, a red band and a thin blue line on white: line art.
QImage LineArt(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(QRect(0, size.height() / 2, size.width(), size.height() / 8), QColor(200, 20, 30));
    p.setPen(QPen(QColor(20, 40, 220), 2));
    p.drawLine(QPoint(0, size.height() - 20), QPoint(size.width(), size.height() - 40));
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), size.height() / 16));
    p.drawText(QRect(0, 0, size.width(), size.height() / 2), Qt::AlignCenter, QStringLiteral("Título"));
    return image;
}

// A photograph-like picture: smooth colour everywhere.
QImage Photograph(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), (x + y) % 256);
    }
    return image;
}

// An EMF with a bitmap of 37 x 23 pixels of line art and a red rectangle.
QByteArray MetafileWithBitmap(QImage* bitmap)
{
    using namespace MetafileWriter;
    *bitmap = LineArt(QSize(37, 23));
    TDib dib;
    dib.Width = bitmap->width();
    dib.Height = -bitmap->height();
    for (int y = 0; y < bitmap->height(); ++y) {
        for (int x = 0; x < bitmap->width(); ++x) {
            const QRgb c = bitmap->pixel(x, y);
            dib.Bits.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        }
        while (dib.Bits.size() % 4)
            dib.Bits.append('\0');
    }
    TEmf emf(QRect(0, 0, 2540, 2540), QSize(960, 960));
    emf.StretchDib(QRect(0, 0, 480, 300), dib);
    emf.Fill(qRgb(220, 30, 30)).Rectangle(0, 400, 480, 900);
    return emf.Bytes();
}

} // namespace

// Skips a test that prints to a queue where CUPS cannot run (fails instead
// where CUBRIX_REQUIRE_CUPS=1).
#define CUBRIX_REQUIRE_QUEUE()                                                                                       \
    do {                                                                                                             \
        if (!FCupsRunning) {                                                                                         \
            const QString reason = FCups->ErrorString();                                                             \
            if (qEnvironmentVariableIntValue("CUBRIX_REQUIRE_CUPS") != 0)                                            \
                QFAIL(qPrintable(QStringLiteral("CUPS is required here but cannot be used: ") + reason));            \
            QSKIP(qPrintable(QStringLiteral("CUPS cannot be used here: ") + reason));                                \
        }                                                                                                            \
    } while (false)

class TestJob : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void jpegPassesThrough_data();
    void jpegPassesThrough();
    void lossyPicturesAsJpeg_data();
    void lossyPicturesAsJpeg();
    void losslessStaysLossless_data();
    void losslessStaysLossless();
    void pixelsFollowPaper_data();
    void pixelsFollowPaper();
    void greyJob_data();
    void greyJob();

private:
    QString Write(const QString& name, const QImage& image, bool progressive = false);
    // Prints the pictures as covers of the given sizes (cm), one below the
    // other, to a PDF file; its path. queue: a print queue instead.
    QString Print(const std::vector<std::pair<const TGraphic*, QSizeF>>& covers, int dpi = 600, bool grey = false,
                  const QString& queue = QString());

    QTemporaryDir FDir;
    std::unique_ptr<TCupsFixture> FCups;
    bool FCupsRunning = false;
    int FJobs = 0;
};

const QString Queue = QStringLiteral("cubrix_job");

void TestJob::initTestCase()
{
    if (Tool(QStringLiteral("pdfimages")).isEmpty() || Tool(QStringLiteral("pdftoppm")).isEmpty())
        QSKIP("poppler-utils is not installed");
    // The scheduler first: Qt's printer support keeps the server it finds
    // first. The jobs to files need none.
    FCups = std::make_unique<TCupsFixture>();
    FCupsRunning = FCups->Start() && FCups->AddPdfQueue(Queue, true);
}

void TestJob::cleanupTestCase()
{
    FCups.reset();
}

QString TestJob::Write(const QString& name, const QImage& image, bool progressive)
{
    const QString path = FDir.filePath(name);
    QImageWriter writer(path);
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qWarning("%s: %s", qPrintable(path), qPrintable(writer.errorString()));
    return path;
}

QString TestJob::Print(const std::vector<std::pair<const TGraphic*, QSizeF>>& pictures, int dpi, bool grey,
                       const QString& queue)
{
    const QString token = QStringLiteral("job%1").arg(++FJobs);
    const QString pdf = FDir.filePath(token + QStringLiteral(".pdf"));
    QPrinter qprinter(QPrinter::HighResolution);
    if (queue.isEmpty())
        qprinter.setOutputFileName(pdf);
    else
        qprinter.setPrinterName(queue);
    qprinter.setResolution(dpi);
    qprinter.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    qprinter.setColorMode(grey ? QPrinter::GrayScale : QPrinter::Color);
    TQPrinterDevice device(&qprinter);
    TCoverCollection covers;
    for (const auto& [graphic, size] : pictures) {
        TCover* cover = covers.Add();
        cover->Width = size.width();
        cover->Height = size.height();
        cover->Graphic = graphic;
    }
    TCoverPrinter printer(&covers);
    printer.Title = token;
    const TPrintOutcome outcome = printer.Print(device);
    if (outcome.Failure || !outcome.JobSent) {
        qWarning("the job did not go out");
        return QString();
    }
    return queue.isEmpty() ? pdf : FCups->TakeOutput(token, 120000);
}

void TestJob::jpegPassesThrough_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<QString>("colour");
    QTest::newRow("baseline colour") << Photograph(QSize(600, 400)) << false << "rgb";
    QTest::newRow("progressive colour") << Photograph(QSize(600, 400)) << true << "rgb";
    QTest::newRow("grey") << Photograph(QSize(400, 600)).convertToFormat(QImage::Format_Grayscale8) << false
                          << "gray";
}

void TestJob::jpegPassesThrough()
{
    QFETCH(QImage, picture);
    QFETCH(bool, progressive);
    QFETCH(QString, colour);
    const QString file = Write(QStringLiteral("photo.jpg"), picture, progressive);
    const std::unique_ptr<TGraphic> graphic = PictureRegistry::LoadFromFile(file);
    // Twice on the sheet: the data goes in once.
    const QString pdf = Print({{graphic.get(), QSizeF(10, 8)}, {graphic.get(), QSizeF(5, 4)}});
    const std::vector<TEmbedded> images = ListImages(pdf);
    QCOMPARE(int(images.size()), 2);
    for (const TEmbedded& image : images) {
        QCOMPARE(image.Encoding, QStringLiteral("jpeg"));
        QCOMPARE(image.Colour, colour);
        QCOMPARE(image.Size, picture.size());
    }
    const QStringList extracted = ExtractImages(pdf, FDir.filePath(QStringLiteral("out")));
    QCOMPARE(extracted.size(), 2);
    QCOMPARE(FileBytes(extracted[0]), FileBytes(file)); // the file's own bytes
    QVERIFY(QFileInfo(pdf).size() < QFileInfo(file).size() + 20000);
}

void TestJob::lossyPicturesAsJpeg_data()
{
    QTest::addColumn<QSizeF>("cover");
    QTest::addColumn<QSize>("embedded");
    QTest::addColumn<bool>("ownData");
    // 2 x 1 cm at 600 dpi take 472 x 236 pixels of the 600 x 400.
    QTest::newRow("reduced both ways") << QSizeF(2, 1) << QSize(472, 236) << false;
    QTest::newRow("reduced across only") << QSizeF(2, 5) << QSize(472, 400) << false;
    QTest::newRow("as it is") << QSizeF(10, 8) << QSize(600, 400) << true;
}

void TestJob::lossyPicturesAsJpeg()
{
    // A JPEG whose pixels are larger than the paper takes is reduced and
    // compressed again; the same pixels without data of their own (as a
    // converted JPEG holds them) are compressed at their size.
    QFETCH(QSizeF, cover);
    QFETCH(QSize, embedded);
    QFETCH(bool, ownData);
    const QString file = Write(QStringLiteral("lossy.jpg"), Photograph(QSize(600, 400)));
    const std::unique_ptr<TGraphic> jpeg = PictureRegistry::LoadFromFile(file);
    const auto* raster = dynamic_cast<const TRasterGraphic*>(jpeg.get());
    QVERIFY(raster && raster->Origin().Lossy);
    const TRasterGraphic converted(raster->Image(), TPixelOrigin{true, {}});
    for (const TGraphic* graphic : {static_cast<const TGraphic*>(jpeg.get()), static_cast<const TGraphic*>(&converted)}) {
        const QString pdf = Print({{graphic, cover}});
        const std::vector<TEmbedded> images = ListImages(pdf);
        QCOMPARE(int(images.size()), 1);
        QCOMPARE(images[0].Encoding, QStringLiteral("jpeg"));
        QCOMPARE(images[0].Size, embedded);
        QVERIFY(images[0].PpiX <= 600 && images[0].PpiY <= 600);
        const QByteArray data = FileBytes(ExtractImages(pdf, FDir.filePath(QStringLiteral("out"))).value(0));
        QCOMPARE(data == FileBytes(file), ownData && graphic == jpeg.get());
        // Close to the picture, at quality 95.
        const QImage back = QImage::fromData(data).convertToFormat(QImage::Format_RGB32);
        const QImage expected = raster->Image().scaled(embedded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(back.size(), embedded);
        int worst = 0;
        for (int y = 8; y < embedded.height() - 8; y += 7)
            for (int x = 8; x < embedded.width() - 8; x += 7)
                worst = std::max({worst, std::abs(qRed(back.pixel(x, y)) - qRed(expected.pixel(x, y))),
                                  std::abs(qGreen(back.pixel(x, y)) - qGreen(expected.pixel(x, y)))});
        QVERIFY2(worst <= 12, qPrintable(QString::number(worst)));
    }
}

void TestJob::losslessStaysLossless_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PNG line art") << "png";
    QTest::newRow("bitmap of a metafile") << "emf";
}

void TestJob::losslessStaysLossless()
{
    QFETCH(QString, kind);
    QImage expected;
    QString file = FDir.filePath(QStringLiteral("lossless.") + kind);
    if (kind == QLatin1String("png")) {
        expected = LineArt(QSize(1600, 1200));
        QVERIFY(expected.save(file));
    } else {
        QFile emf(file);
        QVERIFY(emf.open(QIODevice::WriteOnly));
        emf.write(MetafileWithBitmap(&expected));
    }
    const std::unique_ptr<TGraphic> graphic = PictureRegistry::LoadFromFile(file);
    const QString pdf = Print({{graphic.get(), QSizeF(12, 9)}});
    const std::vector<TEmbedded> images = ListImages(pdf);
    QCOMPARE(int(images.size()), 1);
    QCOMPARE(images[0].Encoding, QStringLiteral("image"));
    QCOMPARE(images[0].Size, expected.size());
    const QImage back = QImage(ExtractImages(pdf, FDir.filePath(QStringLiteral("out"))).value(0))
                            .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(back, expected.convertToFormat(QImage::Format_RGB32));
    if (kind == QLatin1String("png"))
        QVERIFY(QFileInfo(pdf).size() <= QFileInfo(file).size() * 11 / 10 + 20000);
}

void TestJob::pixelsFollowPaper_data()
{
    QTest::addColumn<bool>("toQueue");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSizeF>("cover");
    QTest::addColumn<QSize>("embedded");
    // 3 x 2 cm: 708 x 472 pixels at 600 dpi, 354 x 236 at 300 dpi.
    QTest::newRow("600 dpi file") << false << 600 << QSizeF(3, 2) << QSize(708, 472);
    QTest::newRow("300 dpi queue") << true << 300 << QSizeF(3, 2) << QSize(354, 236);
    // A file counts as a 600 dpi printer, whatever the resolution of its
    // pages: 8 x 4 cm take 1889 x 945 pixels of the 1600 x 1200 at 1200 dpi
    // (pages of 3780 x 1890 pixels).
    QTest::newRow("300 dpi file") << false << 300 << QSizeF(3, 2) << QSize(708, 472);
    QTest::newRow("1200 dpi file") << false << 1200 << QSizeF(8, 4) << QSize(1600, 945);
}

void TestJob::pixelsFollowPaper()
{
    QFETCH(bool, toQueue);
    QFETCH(int, dpi);
    QFETCH(QSizeF, cover);
    QFETCH(QSize, embedded);
    if (toQueue)
        CUBRIX_REQUIRE_QUEUE();
    const TRasterGraphic picture(LineArt(QSize(1600, 1200)));
    const QString pdf = Print({{&picture, cover}}, dpi, false, toQueue ? Queue : QString());
    const std::vector<TEmbedded> images = ListImages(pdf);
    QCOMPARE(int(images.size()), 1);
    QCOMPARE(images[0].Size, embedded);
    QCOMPARE(images[0].Encoding, QStringLiteral("image")); // still lossless
    QVERIFY(images[0].PpiX <= 600 && images[0].PpiY <= 600);
    // Reduced by area averaging: the red band keeps its colour inside.
    const QImage back(ExtractImages(pdf, FDir.filePath(QStringLiteral("out"))).value(0));
    QCOMPARE(back.pixel(embedded.width() / 2, embedded.height() * 9 / 16), qRgb(200, 20, 30));
}

void TestJob::greyJob_data()
{
    QTest::addColumn<bool>("toQueue");
    QTest::newRow("to a file") << false;
    QTest::newRow("through cups-pdf") << true;
}

void TestJob::greyJob()
{
    QFETCH(bool, toQueue);
    if (toQueue)
        CUBRIX_REQUIRE_QUEUE();
    // Every kind of drawing in colour: a lossless picture, a JPEG with data
    // of its own, and a metafile's vectors and bitmap.
    const TRasterGraphic png(LineArt(QSize(400, 300)));
    const std::unique_ptr<TGraphic> jpeg =
        PictureRegistry::LoadFromFile(Write(QStringLiteral("grey.jpg"), Photograph(QSize(300, 200))));
    QImage bitmap;
    const QString emfFile = FDir.filePath(QStringLiteral("grey.emf"));
    {
        QFile emf(emfFile);
        QVERIFY(emf.open(QIODevice::WriteOnly));
        emf.write(MetafileWithBitmap(&bitmap));
    }
    const std::unique_ptr<TGraphic> metafile = PictureRegistry::LoadFromFile(emfFile);
    const QString pdf = Print({{&png, QSizeF(6, 4)}, {jpeg.get(), QSizeF(6, 4)}, {metafile.get(), QSizeF(6, 6)}},
                              600, true, toQueue ? Queue : QString());
    QVERIFY(!pdf.isEmpty());
    const QList<QImage> pages = RasteriseColour(pdf, 100, FDir.filePath(QStringLiteral("pages")));
    QCOMPARE(pages.size(), 1);
    int coloured = 0, dark = 0;
    for (int y = 0; y < pages[0].height(); ++y)
        for (int x = 0; x < pages[0].width(); ++x) {
            const QRgb p = pages[0].pixel(x, y);
            coloured += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
            dark += qRed(p) < 200;
        }
    QCOMPARE(coloured, 0);
    QVERIFY(dark > 1000); // the pictures are there
}

QTEST_MAIN(TestJob)
#include "tst_job.moc"
