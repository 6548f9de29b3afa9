// Covers at true size and in their true place on real print queues of a
// private CUPS scheduler: a virtual PDF printer whose PPD makes the whole
// sheet printable, one whose PPD leaves strips at the left and the top, and a
// PostScript printer whose jobs go through CUPS's own filters into a file.
// Each job is printed through the program's printer device, its output
// rasterised at 600 dpi (PDF with pdftoppm, PostScript with Ghostscript) and
// the cutting frames measured against the printable area the queue's PPD
// describes.
//
// Skips where CUPS cannot run here (not installed, not root); with
// CUBRIX_REQUIRE_CUPS=1 in the environment (continuous integration) that is a
// failure instead.
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "printing/Printer.h"
#include "covers/CoverPrinter.h"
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
    QPainter p(&image);
    p.fillRect(QRect(147, 0, 7, 300), QColor(170, 170, 200));
    p.fillRect(QRect(0, 147, 300, 7), QColor(170, 170, 200));
    return image;
}

constexpr int RasterDpi = 600;
const QString WholeSheet = QStringLiteral("cubrix_pdf");
// Printable from 0.25 in at the left and 0.5 in at the top.
const QString Strips = QStringLiteral("cubrix_strips");
const QString StripsArea = QStringLiteral("18 0 595 806");
const QString PostScript = QStringLiteral("cubrix_ps");

// A page of a landscape job as the job drew it: CUPS lays a landscape page on
// the upright sheet turned a quarter anticlockwise (its top along the sheet's
// left edge), so the sheet is turned back a quarter clockwise, and its
// strips with it.
void TurnToLandscape(QImage& sheet, QMarginsF& strips)
{
    sheet = sheet.transformed(QTransform().rotate(90));
    strips = QMarginsF(strips.bottom(), strips.left(), strips.top(), strips.right());
}

} // namespace

class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void coversOnPrintableArea_data();
    void coversOnPrintableArea();
    void cleanupTestCase();

private:
    std::unique_ptr<TCupsFixture> FCups;
};

void TestPlacement::initTestCase()
{
    CUBRIX_START_CUPS(FCups);
    QVERIFY2(FCups->AddPdfQueue(WholeSheet, true), qPrintable(FCups->ErrorString()));
    const QString stripsPpd = FCups->PdfPpdWithA4Area(StripsArea);
    QVERIFY2(!stripsPpd.isEmpty() && FCups->AddPdfQueue(Strips, false, stripsPpd), qPrintable(FCups->ErrorString()));
    QVERIFY2(FCups->AddPostScriptQueue(PostScript), qPrintable(FCups->ErrorString()));
    QCOMPARE(QPrinterInfo::defaultPrinterName(), WholeSheet);
    // What the PPDs say, as the scheduler keeps them (points).
    const QList<std::pair<QString, QMarginsF>> strips{
        {WholeSheet, {0, 0, 0, 0}}, {Strips, {18, 36, 0, 0}}, {PostScript, {12, 12, 12, 12}}};
    for (const auto& [queue, expected] : strips) {
        QMarginsF found;
        QVERIFY2(FCups->PpdStrips(queue, found), qPrintable(FCups->ErrorString()));
        QCOMPARE(found, expected);
    }
}

void TestPlacement::cleanupTestCase()
{
    FCups.reset();
}

void TestPlacement::coversOnPrintableArea_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("copies");
    QTest::newRow("whole sheet") << WholeSheet << false << 1;
    QTest::newRow("whole sheet, two copies") << WholeSheet << false << 2;
    QTest::newRow("strips") << Strips << false << 1;
    QTest::newRow("strips, landscape") << Strips << true << 1;
    QTest::newRow("PostScript through the filters") << PostScript << false << 1;
    QTest::newRow("PostScript through the filters, landscape") << PostScript << true << 1;
}

void TestPlacement::coversOnPrintableArea()
{
    QFETCH(QString, queue);
    QFETCH(bool, landscape);
    QFETCH(int, copies);
    // A CD upright: front and back stacked; a DVD wrap across.
    const QList<CoverFrames::TCoverPlace> places = landscape
        ? QList<CoverFrames::TCoverPlace>{{0.1, 27, 18}}
        : QList<CoverFrames::TCoverPlace>{{0.1, 12, 12}, {13.1, 15, 12}};
    const TRasterGraphic picture(CrossPicture());
    TCoverCollection covers;
    for (const CoverFrames::TCoverPlace& place : places) {
        TCover* cover = covers.Add();
        cover->Width = place.Width;
        cover->Height = place.Height;
        cover->Graphic = &picture;
    }

    const QString token = QStringLiteral("cubrix%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    QPrinter qprinter(QPrinter::HighResolution);
    qprinter.setPrinterName(queue);
    QCOMPARE(qprinter.printerName(), queue);
    // Qt's own page margins (10 points to begin with) play no part.
    qprinter.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    TQPrinterDevice printer(&qprinter);
    TCoverPrinter coverPrinter(&covers);
    coverPrinter.Title = token + QStringLiteral(" covers");
    coverPrinter.Copies = copies;
    coverPrinter.Orientation = landscape ? TPrinterOrientation::Landscape : TPrinterOrientation::Portrait;
    const int jobsBefore = FCups->Jobs().size();
    const TPrintOutcome printed = coverPrinter.Print(printer);
    QVERIFY(!printed.Failure);
    QVERIFY(printed.JobSent);

    // One job of that many copies, as the scheduler has it.
    const QString output = queue == PostScript ? FCups->TakePostScript(queue, 120000) : FCups->TakeOutput(token, 120000);
    QVERIFY2(!output.isEmpty(), qPrintable(FCups->ErrorString()));
    const QList<TCupsFixture::TJob> jobs = FCups->Jobs();
    QCOMPARE(jobs.size(), jobsBefore + 1);
    QCOMPARE(jobs.last().Queue, queue);
    QCOMPARE(jobs.last().Title, coverPrinter.Title);
    QCOMPARE(jobs.last().Copies, copies);

    QString error;
    QList<QImage> pages = queue == PostScript ? RasterisePostScript(output, RasterDpi, &error)
                                              : RasterisePdf(output, RasterDpi, &error);
    QVERIFY2(!pages.isEmpty(), qPrintable(error));
    // cups-pdf cannot make copies itself: the filters repeat the page.
    QCOMPARE(pages.size(), copies);

    // Every cover 0.1 cm inside the corner of the printable area the PPD
    // gives (the second 13.1 cm down), at its size. A line one printer
    // pixel wide lies just inside each edge, and its centre is compared. The
    // allowance of one pixel covers the printer's own grid and the
    // rasteriser, which draws a line narrower than a pixel as a whole pixel
    // on one side or the other.
    QMarginsF ppdStrips;
    QVERIFY2(FCups->PpdStrips(queue, ppdStrips), qPrintable(FCups->ErrorString()));
    for (QImage& page : pages) {
        QMarginsF strips = ppdStrips;
        if (landscape)
            TurnToLandscape(page, strips);
        const QPointF corner = QPointF(strips.left(), strips.top()) * RasterDpi / 72.0;
        const QList<QRect> frames = CoverFrames::FindFrames(page, 128, 100, 1);
        QCOMPARE(frames.size(), places.size());
        for (int i = 0; i < places.size(); ++i) {
            const CoverFrames::TFrameLines lines = CoverFrames::FrameLines(page, frames[i]);
            const CoverFrames::TFrameLines truth =
                CoverFrames::TrueLines(corner, places[i], RasterDpi, qprinter.resolution());
            const QString report = CoverFrames::LinesReport(i + 1, lines, truth);
            qInfo("%s", qPrintable(report));
            QVERIFY2(CoverFrames::LinesOff(lines, truth) <= 1, qPrintable(report));
        }
    }
}

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
