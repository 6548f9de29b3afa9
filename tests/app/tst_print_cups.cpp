// Print and Preview end to end on a real print queue: a private CUPS
// scheduler with a virtual PDF printer as the only (and default) printer.
// The PDFs are rasterised at 600 dpi and the covers' cutting frames
// measured.
//
// Skips where CUPS cannot run here (not installed, not root); with
// CUBRIX_REQUIRE_CUPS=1 in the environment that is a failure instead.
#include "AppTestUtil.h"
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "PrintTestUtil.h"

#include "app/PictureSlot.h"
#include "app/Printer.h"
#include "preview/PreviewControl.h"

#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QToolButton>

using namespace AppTest;
using namespace PrintTest;

namespace {

constexpr int RasterDpi = 600;
const QString Queue = QStringLiteral("cubrix_pdf");
const QString OtherQueue = QStringLiteral("cubrix_other");

// Checks the cutting frames of a rasterised page: each cover's lines within
// a pixel of their true places, the covers placed from a corner given in
// 600 dpi pixels.
void VerifyFrames(const QImage& page, double cornerX, double cornerY, int printerDpi,
                  const QList<CoverFrames::TCoverPlace>& places)
{
    const QList<QRect> frames = CoverFrames::FindFrames(page, 128, 100, 1);
    QCOMPARE(frames.size(), places.size());
    for (int i = 0; i < places.size(); ++i) {
        const CoverFrames::TFrameLines lines = CoverFrames::FrameLines(page, frames[i]);
        const CoverFrames::TFrameLines truth =
            CoverFrames::TrueLines(QPointF(cornerX, cornerY), places[i], RasterDpi, printerDpi);
        const QString report = CoverFrames::LinesReport(i + 1, lines, truth);
        qInfo("%s", qPrintable(report));
        QVERIFY2(CoverFrames::LinesOff(lines, truth) <= 1, qPrintable(report));
    }
}

} // namespace

class TestPrintCups : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void printCdCovers();
    void printFromPreview();
    void printerGone_data();
    void printerGone();

private:
    void SetCdPictures();
    QString Take(const QDateTime& since);

    QTemporaryDir FDir;
    TErrorBoxes FErrors;
    std::unique_ptr<TCupsFixture> FCups;
};

void TestPrintCups::initTestCase()
{
    CUBRIX_START_CUPS(FCups);
    QVERIFY2(FCups->AddPdfQueue(Queue, true), qPrintable(FCups->ErrorString()));
    QCOMPARE(QPrinterInfo::defaultPrinterName(), Queue);
}

void TestPrintCups::cleanupTestCase()
{
    FCups.reset();
}

void TestPrintCups::init()
{
    QFile::remove(FDir.filePath(QStringLiteral("Config.dat")));
    FErrors.Install();
    CreateProgram(FDir.path());
    SetFormatSeparators(u',', u'.');
    // The program's printer is the scheduler's default queue.
    QCOMPARE(ProgramQPrinter()->printerName(), Queue);
    QCOMPARE(ProgramQPrinter()->outputFormat(), QPrinter::NativeFormat);
}

void TestPrintCups::cleanup()
{
    const int unanswered = WithdrawPendingAnswers();
    DestroyProgram();
    QCOMPARE(FErrors.Take(), QStringList());
    QCOMPARE(unanswered, 0);
}

void TestPrintCups::SetCdPictures()
{
    frmMain->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    frmMain->imgBackCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture(QSize(400, 320))));
}

// The job's PDF: its title is the program's, so the newest file of that
// title written since the job began.
QString TestPrintCups::Take(const QDateTime& since)
{
    return FCups->TakeOutput(QStringLiteral("Cubrix"), 120000, since);
}

void TestPrintCups::printCdCovers()
{
    SetCdPictures();
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    // OK in Qt's print dialog with the default queue chosen.
    AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
    frmMain->ToolButton8->click();
    QCOMPARE(PrintedCount, 1);
    QVERIFY(ReadConfig(FDir.path()).contains("Total=1"));

    QPrinter* printer = ProgramQPrinter();
    const QRectF paper = printer->paperRect(QPrinter::DevicePixel);
    const QRectF printable = printer->pageRect(QPrinter::DevicePixel);
    const double toRaster = double(RasterDpi) / printer->resolution();
    qInfo("printer resolution %d dpi, printable area from (%g, %g)", printer->resolution(),
          printable.left() - paper.left(), printable.top() - paper.top());

    const QString pdf = Take(since);
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));
    QVERIFY(PdfInfo(pdf, QStringLiteral("Title")).contains(QStringLiteral("Cubrix 2.9")));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    // True size, from the printable area's corner.
    VerifyFrames(pages[0], (printable.left() - paper.left()) * toRaster, (printable.top() - paper.top()) * toRaster,
                 printer->resolution(), {{0.1, 12, 12}, {13.1, 15, 12}});
}

void TestPrintCups::printFromPreview()
{
    SetCdPictures();
    // Strips of 1 cm on the sheet: the covers still sit 0.1 cm from the
    // paper's corner.
    QPrinter* printer = ProgramQPrinter();
    printer->setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    QDateTime since;
    int strip = -1;
    AnswerModal<TfrmPrintPreview>([&](TfrmPrintPreview* w) {
        strip = w->JvPreviewControl1->DeviceInfo().OffsetLeft();
        since = QDateTime::currentDateTime().addSecs(-1);
        AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        w->tbPrint->click();
        w->tbClose->click();
    });
    frmMain->VistaPrevia1->trigger();
    qInfo("strip of the preview's sheet: %d printer pixels", strip);
    QVERIFY(strip > 0);

    const QString pdf = Take(since);
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    VerifyFrames(pages[0], 0, 0, printer->resolution(), {{0.1, 12, 12}, {13.1, 15, 12}});
    // Not counted.
    QCOMPARE(PrintedCount, 0);
    QVERIFY(!QFile::exists(ConfigFileName));
}

void TestPrintCups::printerGone_data()
{
    QTest::addColumn<bool>("preview");
    QTest::newRow("Print") << false;
    QTest::newRow("Preview") << true;
}

void TestPrintCups::printerGone()
{
    QFETCH(bool, preview);
    // The chosen queue is taken away; another one is still there.
    QVERIFY2(FCups->AddPdfQueue(OtherQueue, false), qPrintable(FCups->ErrorString()));
    ProgramQPrinter()->setPrinterName(OtherQueue);
    QCOMPARE(ProgramQPrinter()->printerName(), OtherQueue);
    const auto removeQueue = [this] {
        QVERIFY2(FCups->Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), OtherQueue}),
                 qPrintable(FCups->ErrorString()));
    };
    if (preview) {
        removeQueue();
        frmMain->VistaPrevia1->trigger(); // the window would be answered by nobody: it must not open
        QCOMPARE(frmPrintPreview->JvPreviewControl1->PageCount(), 0);
    } else {
        // Gone while the print dialog is open (a dialog shown afterwards
        // offers only the queues that are there).
        AnswerModal<QPrintDialog>([&](QPrintDialog* d) {
            removeQueue();
            d->done(QDialog::Accepted);
        });
        frmMain->ToolButton8->click();
    }
    QCOMPARE(FErrors.Take(), QStringList{"Printer selected is not valid."});
    QCOMPARE(PrintedCount, 0);
    QVERIFY(!QFile::exists(ConfigFileName));
}

CUBRIX_APP_TEST_MAIN(TestPrintCups)
#include "tst_print_cups.moc"
