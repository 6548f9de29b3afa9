// Covers at true size on a real print queue: a private CUPS scheduler with a
// virtual PDF printer, a CD job printed through QPrinter, the resulting PDF
// rasterised at 600 dpi and the cutting frames measured against the true
// size and place of each cover.
//
// Skips where CUPS cannot run here (not installed, not root); with
// CUBRIX_REQUIRE_CUPS=1 in the environment (continuous integration) that is a
// failure instead.
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "app/Printer.h"
#include "covers/CoverPrinter.h"
#include "covers/PrinterDevice.h"
#include "pictures/Graphic.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRandomGenerator>
#include <QtTest>
#include <cmath>

namespace {

// A light picture with a darker cross through its middle: nothing in it is
// near the frame's black.
QImage CrossPicture()
{
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(qRgb(230, 210, 190));
    for (int i = 0; i < 300; ++i)
        for (int d = -3; d <= 3; ++d) {
            image.setPixel(150 + d, i, qRgb(170, 170, 200));
            image.setPixel(i, 150 + d, qRgb(170, 170, 200));
        }
    return image;
}

constexpr int RasterDpi = 600;
const QString Queue = QStringLiteral("cubrix_pdf");

} // namespace

class TestCupsPrint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cdCoversAtTrueSize_data();
    void cdCoversAtTrueSize();
    void cleanupTestCase();

private:
    std::unique_ptr<TCupsFixture> FCups;
};

void TestCupsPrint::initTestCase()
{
    CUBRIX_START_CUPS(FCups);
    QVERIFY2(FCups->AddPdfQueue(Queue, true), qPrintable(FCups->ErrorString()));
    QVERIFY2(QPrinterInfo::availablePrinterNames().contains(Queue),
             qPrintable(QPrinterInfo::availablePrinterNames().join(u' ')));
    QCOMPARE(QPrinterInfo::defaultPrinterName(), Queue);
}

void TestCupsPrint::cleanupTestCase()
{
    FCups.reset();
}

void TestCupsPrint::cdCoversAtTrueSize_data()
{
    QTest::addColumn<int>("copies");
    QTest::newRow("one copy") << 1;
    QTest::newRow("two copies") << 2;
}

void TestCupsPrint::cdCoversAtTrueSize()
{
    QFETCH(int, copies);
    const TRasterGraphic picture(CrossPicture());
    TCoverCollection covers;
    TCover* front = covers.Add();
    front->Width = 12;
    front->Height = 12;
    front->Graphic = &picture;
    TCover* back = covers.Add();
    back->Width = 15;
    back->Height = 12;
    back->Graphic = &picture;

    const QString token = QStringLiteral("cubrix%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    QPrinter qprinter(QPrinter::HighResolution);
    QCOMPARE(qprinter.printerName(), Queue); // the default destination
    QVERIFY(qprinter.isValid());
    qprinter.setOutputFormat(QPrinter::NativeFormat);
    TQPrinterDevice printer(&qprinter);
    TCoverPrinter coverPrinter(&covers);
    coverPrinter.Title = token + QStringLiteral(" CD cover");
    coverPrinter.Copies = copies;
    coverPrinter.Print(printer);
    QCOMPARE(qprinter.docName(), coverPrinter.Title);
    QCOMPARE(qprinter.copyCount(), copies);

    // The printable area's corner on the paper, as the printer reports it,
    // in 600 dpi pixels.
    const QRectF paper = qprinter.paperRect(QPrinter::DevicePixel);
    const QRectF printable = qprinter.pageRect(QPrinter::DevicePixel);
    const double toRaster = double(RasterDpi) / qprinter.resolution();
    const double cornerX = (printable.left() - paper.left()) * toRaster;
    const double cornerY = (printable.top() - paper.top()) * toRaster;
    qInfo("printer resolution %d dpi; page %s; printable area from (%g, %g) printer pixels",
          qprinter.resolution(), qPrintable(qprinter.pageLayout().pageSize().name()),
          printable.left() - paper.left(), printable.top() - paper.top());

    const QString pdf = FCups->TakeOutput(token, 120000);
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));
    QVERIFY2(PdfInfo(pdf, QStringLiteral("Title")).contains(token), qPrintable(PdfInfo(pdf, QStringLiteral("Title"))));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(!pages.isEmpty(), qPrintable(error));
    // Both covers fit one A4 page; a second copy is a second page (cups-pdf
    // cannot make copies itself, so the filters repeat the page).
    QCOMPARE(pages.size(), copies);

    // Where the cutting lines belong, in 600 dpi pixels: each cover's edges
    // at the printable area's corner + 0.1 cm (the second cover 13.1 cm down)
    // and its size; a line one printer pixel wide lies just inside each edge,
    // and its centre is compared. The allowance of one pixel covers the
    // printer's own grid (edges rounded to 1/1200 inch: up to a quarter of a
    // 600 dpi pixel) and the rasteriser, which draws a line half a pixel wide
    // as a whole pixel on one side or the other (up to three quarters).
    const CoverFrames::TCoverPlace places[2] = {{0.1, 12, 12}, {13.1, 15, 12}};
    for (const QImage& page : pages) {
        const QList<QRect> frames = CoverFrames::FindFrames(page, 128, 100, 1);
        QCOMPARE(frames.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const CoverFrames::TFrameLines lines = CoverFrames::FrameLines(page, frames[i]);
            const CoverFrames::TFrameLines truth =
                CoverFrames::TrueLines(QPointF(cornerX, cornerY), places[i], RasterDpi, qprinter.resolution());
            const QString report = CoverFrames::LinesReport(i + 1, lines, truth);
            qInfo("%s", qPrintable(report));
            // Place: every line within a pixel of its true place.
            QVERIFY2(CoverFrames::LinesOff(lines, truth) <= 1, qPrintable(report));
            // Size: the distance between opposite lines within a pixel.
            QVERIFY2(std::abs((lines.Right - lines.Left) - (truth.Right - truth.Left)) <= 1, qPrintable(report));
            QVERIFY2(std::abs((lines.Bottom - lines.Top) - (truth.Bottom - truth.Top)) <= 1, qPrintable(report));
        }
    }
}

QTEST_MAIN(TestCupsPrint)
#include "tst_cups_print.moc"
