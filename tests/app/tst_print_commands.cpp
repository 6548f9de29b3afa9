// Print and Preview end to end on real print queues of a private CUPS
// scheduler: a virtual PDF printer whose PPD makes the whole sheet printable
// (the default destination) and one whose PPD leaves strips of 0.25 in at the
// left and 0.5 in at the top. The PDFs are rasterised at 600 dpi and the
// covers' cutting frames measured against the printable area the queue's PPD
// gives. Jobs the print system refuses are reported and not counted, and the
// print dialogs list the queues there are when they open.
//
// Skips where CUPS cannot run here (not installed, not root); with
// CUBRIX_REQUIRE_CUPS=1 in the environment that is a failure instead.
#include "AppTestUtil.h"
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "PrintTestUtil.h"

#include "app/PictureSlot.h"
#include "printing/Printer.h"
#include "preview/PreviewControl.h"

#include <QComboBox>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSpinBox>
#include <QToolButton>

using namespace AppTest;
using namespace PrintTest;

namespace {

constexpr int RasterDpi = 600;
const QString Queue = QStringLiteral("cubrix_pdf");
// cups-pdf with an A4 imageable area from 0.25 in at the left and 0.5 in at
// the top.
const QString StripsQueue = QStringLiteral("cubrix_strips");
const QString OtherQueue = QStringLiteral("cubrix_other");
const QList<CoverFrames::TCoverPlace> CdPlaces{{0.1, 12, 12}, {13.1, 15, 12}};

// Checks the cutting frames of a rasterised page: each cover's lines within
// a pixel of their true places, the covers placed from a corner given in
// 600 dpi pixels.
void VerifyFrames(const QImage& page, QPointF corner, int printerDpi, const QList<CoverFrames::TCoverPlace>& places)
{
    const QList<QRect> frames = CoverFrames::FindFrames(page, 128, 100, 1);
    QCOMPARE(frames.size(), places.size());
    for (int i = 0; i < places.size(); ++i) {
        const CoverFrames::TFrameLines lines = CoverFrames::FrameLines(page, frames[i]);
        const CoverFrames::TFrameLines truth = CoverFrames::TrueLines(corner, places[i], RasterDpi, printerDpi);
        const QString report = CoverFrames::LinesReport(i + 1, lines, truth);
        qInfo("%s", qPrintable(report));
        QVERIFY2(CoverFrames::LinesOff(lines, truth) <= 1, qPrintable(report));
    }
}

// The names a print dialog offers, and the one it has chosen.
QStringList Offered(QPrintDialog* dialog, QString* chosen)
{
    QStringList names;
    if (auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"))) {
        for (int i = 0; i < printers->count(); ++i)
            names << printers->itemText(i);
        *chosen = printers->currentText();
    }
    return names;
}

} // namespace

class TestPrintCommands : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void printCdCovers_data();
    void printCdCovers();
    void fiveCopiesOneJob();
    void printFromPreview_data();
    void printFromPreview();
    void stripsFollowPrinterAndOrientation();
    void refusedJob_data();
    void refusedJob();
    void printerGone_data();
    void printerGone();
    void dialogsListQueuesAsTheyAre_data();
    void dialogsListQueuesAsTheyAre();

private:
    void SetCdPictures();
    QString Take(const QDateTime& since);

    QTemporaryDir FDir;
    TErrorBoxes FErrors;
    TQuestions FQuestions;
    std::unique_ptr<TCupsFixture> FCups;
};

void TestPrintCommands::initTestCase()
{
    CUBRIX_START_CUPS(FCups);
    QVERIFY2(FCups->AddPdfQueue(Queue, true), qPrintable(FCups->ErrorString()));
    const QString ppd = FCups->PdfPpdWithA4Area(QStringLiteral("18 0 595 806"));
    QVERIFY2(!ppd.isEmpty() && FCups->AddPdfQueue(StripsQueue, false, ppd), qPrintable(FCups->ErrorString()));
    QCOMPARE(QPrinterInfo::defaultPrinterName(), Queue);
}

void TestPrintCommands::cleanupTestCase()
{
    FCups.reset();
}

void TestPrintCommands::init()
{
    QFile::remove(FDir.filePath(QStringLiteral("Config.dat")));
    FErrors.Install();
    FQuestions.Install();
    FQuestions.Answer = true;
    CreateProgram(FDir.path());
    SetFormatSeparators(u',', u'.');
    // The program's printer is the scheduler's default queue.
    QCOMPARE(ProgramQPrinter()->printerName(), Queue);
    QCOMPARE(ProgramQPrinter()->outputFormat(), QPrinter::NativeFormat);
}

void TestPrintCommands::cleanup()
{
    const int unanswered = WithdrawPendingAnswers();
    DestroyProgram();
    QCOMPARE(FErrors.Take(), QStringList());
    QCOMPARE(FQuestions.Take(), QStringList());
    QCOMPARE(unanswered, 0);
}

void TestPrintCommands::SetCdPictures()
{
    MainWindow->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    MainWindow->imgBackCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture(QSize(400, 320))));
}

// The job's PDF: its title is the program's, so the newest file of that
// title written since the job began.
QString TestPrintCommands::Take(const QDateTime& since)
{
    return FCups->TakeOutput(QStringLiteral("Cubrix"), 120000, since);
}

void TestPrintCommands::printCdCovers_data()
{
    QTest::addColumn<QString>("queue");
    QTest::newRow("whole sheet printable") << Queue;
    QTest::newRow("strips at the left and the top") << StripsQueue;
}

void TestPrintCommands::printCdCovers()
{
    QFETCH(QString, queue);
    SetCdPictures();
    // Chosen in an earlier dialog; Qt's page margins, whatever they are,
    // play no part.
    ProgramQPrinter()->setPrinterName(queue);
    ProgramQPrinter()->setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    const int jobsBefore = FCups->Jobs().size();
    AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
    MainWindow->PrintButton->click();
    QCOMPARE(PrintedCount, 1);
    QVERIFY(ReadConfig(FDir.path()).contains("Total=1"));

    const QString pdf = Take(since);
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));
    const QList<TCupsFixture::TJob> jobs = FCups->Jobs();
    QCOMPARE(jobs.size(), jobsBefore + 1);
    QCOMPARE(jobs.last().Queue, queue);
    QCOMPARE(jobs.last().Title, QStringLiteral("Cubrix 2.9"));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    // True size, 0.1 cm inside the corner of the printable area the PPD
    // gives.
    QMarginsF strips;
    QVERIFY2(FCups->PpdStrips(queue, strips), qPrintable(FCups->ErrorString()));
    VerifyFrames(pages[0], QPointF(strips.left(), strips.top()) * RasterDpi / 72.0, ProgramQPrinter()->resolution(),
                 CdPlaces);
}

void TestPrintCommands::fiveCopiesOneJob()
{
    SetCdPictures();
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    const int jobsBefore = FCups->Jobs().size();
    AnswerModal<QPrintDialog>([](QPrintDialog* d) {
        auto* copies = d->findChild<QSpinBox*>(QStringLiteral("copies"));
        if (copies)
            copies->setValue(5);
        d->accept();
    });
    MainWindow->PrintButton->click();
    QCOMPARE(PrintedCount, 1);

    const QString pdf = Take(since);
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));
    const QList<TCupsFixture::TJob> jobs = FCups->Jobs();
    QCOMPARE(jobs.size(), jobsBefore + 1);
    QCOMPARE(jobs.last().Copies, 5);
    // cups-pdf makes no copies itself: the filters repeat the page.
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("5"));
}

void TestPrintCommands::printFromPreview_data()
{
    printCdCovers_data();
}

void TestPrintCommands::printFromPreview()
{
    QFETCH(QString, queue);
    SetCdPictures();
    QPrinter* printer = ProgramQPrinter();
    printer->setPrinterName(queue);
    printer->setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    QDateTime since;
    QList<QRect> recorded;
    QPoint strips(-1, -1);
    QSize paper, printable;
    int jobsBefore = 0;
    AnswerModal<TPreviewWindow>([&](TPreviewWindow* w) {
        const TPreviewDeviceInfo& d = w->PreviewControl->DeviceInfo();
        strips = QPoint(d.OffsetLeft(), d.OffsetTop());
        paper = QSize(d.PhysicalWidth(), d.PhysicalHeight());
        printable = QSize(d.PageWidth(), d.PageHeight());
        QImage page = CoverFrames::Page(w->PreviewControl->Page(0).PaperSize(), d.LogPixelsY());
        QPainter painter(&page);
        w->PreviewControl->Page(0).Replay(painter);
        painter.end();
        recorded = CoverFrames::FindFrames(page, 128, 100);
        since = QDateTime::currentDateTime().addSecs(-1);
        jobsBefore = FCups->Jobs().size();
        AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        w->PrintButton->click();
        w->CloseButton->click();
    });
    MainWindow->PreviewAction->trigger();

    // The preview's sheet: the printer's strips as its PPD gives them, and
    // the first cover 0.1 cm from the paper's corner.
    const int dpi = printer->resolution();
    QMarginsF ppd;
    QVERIFY2(FCups->PpdStrips(queue, ppd), qPrintable(FCups->ErrorString()));
    qInfo("the preview's strips: %d, %d printer pixels; the PPD's %g, %g points", strips.x(), strips.y(),
          ppd.left(), ppd.top());
    QVERIFY(std::abs(strips.x() - ppd.left() * dpi / 72) <= 1);
    QVERIFY(std::abs(strips.y() - ppd.top() * dpi / 72) <= 1);
    QVERIFY(std::abs(printable.width() - (paper.width() - (ppd.left() + ppd.right()) * dpi / 72)) <= 1);
    QVERIFY(std::abs(printable.height() - (paper.height() - (ppd.top() + ppd.bottom()) * dpi / 72)) <= 1);
    QCOMPARE(recorded.size(), 2);
    const int margin = qRound(0.1 / 2.54 * dpi);
    QCOMPARE(recorded[0].topLeft(), QPoint(margin, margin));

    // The page lies on the paper from its corner: on a printer that cannot
    // print its first millimetre, the covers' edges would be lost, and the
    // user is asked (here: to print all the same).
    const QStringList asked = FQuestions.Take();
    if (queue == StripsQueue)
        QCOMPARE(asked, QStringList{QStringLiteral("La carátula «Frontal» no cabe en el área imprimible del papel "
                                                   "(20,9 cm de 20,4 cm). ¿Imprimir de todos modos?")});
    else
        QCOMPARE(asked, QStringList());

    // Printed, the page keeps its place on the paper.
    const QString pdf = Take(since);
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));
    QCOMPARE(FCups->Jobs().size(), jobsBefore + 1);
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    VerifyFrames(pages[0], QPointF(0, 0), dpi, CdPlaces);
    // Not counted.
    QCOMPARE(PrintedCount, 0);
    QVERIFY(!QFile::exists(ConfigFileName));
}

void TestPrintCommands::stripsFollowPrinterAndOrientation()
{
    // The preview's sheet for each printer chosen in turn, and each tab's
    // orientation: the strips are the PPD's every time (a landscape page
    // lies a quarter turned on the sheet), never those of an earlier choice.
    struct TCase {
        QString Queue;
        int Tab;
        QPoint Strips; // left and top, in 1200 dpi pixels (the strips PPD: 18 and 36 points)
    };
    const QList<TCase> cases{{StripsQueue, 0, {300, 600}}, {Queue, 0, {0, 0}},
                             {StripsQueue, 1, {0, 300}},   {StripsQueue, 0, {300, 600}},
                             {Queue, 1, {0, 0}}};
    for (const TCase& c : cases) {
        ProgramQPrinter()->setPrinterName(c.Queue);
        MainWindow->CaseTabs->setCurrentIndex(c.Tab);
        QPoint strips(-1, -1);
        AnswerModal<TPreviewWindow>([&](TPreviewWindow* w) {
            const TPreviewDeviceInfo& d = w->PreviewControl->DeviceInfo();
            strips = QPoint(d.OffsetLeft(), d.OffsetTop());
            w->CloseButton->click();
        });
        MainWindow->PreviewAction->trigger();
        QCOMPARE(ProgramQPrinter()->resolution(), 1200);
        QCOMPARE(strips, c.Strips);
    }
}

void TestPrintCommands::refusedJob_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("reject");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QString>("error");
    QTest::newRow("queue not accepting jobs")
        << QString() << true << false << QStringLiteral("Destination \"%1\" is not accepting jobs.");
    QTest::newRow("queue not accepting jobs, from the preview")
        << QString() << true << true << QStringLiteral("Destination \"%1\" is not accepting jobs.");
    QTest::newRow("absurd measurement") << QStringLiteral("AltoFrontalCD=1E300") << false << false
                                        << QStringLiteral("Cover measurement out of range.");
}

void TestPrintCommands::refusedJob()
{
    QFETCH(QString, config);
    QFETCH(bool, reject);
    QFETCH(bool, preview);
    QFETCH(QString, error);
    SetCdPictures();
    WriteConfig(FDir.path(), "[Datos]\r\nTotal=7\r\n[Medidas]\r\n" + config.toLatin1() + "\r\n");
    DestroyProgram();
    CreateProgram(FDir.path());
    SetCdPictures();
    const QByteArray before = ReadConfig(FDir.path());
    if (reject) {
        QVERIFY2(FCups->AddPdfQueue(OtherQueue, false) && FCups->RejectJobs(OtherQueue),
                 qPrintable(FCups->ErrorString()));
        ProgramQPrinter()->setPrinterName(OtherQueue);
    }
    // CUPS's own message, naming the queue.
    const QString expected = reject ? error.arg(ProgramQPrinter()->printerName()) : error;
    const int jobsBefore = FCups->Jobs().size();
    const int pagesBefore = FCups->PageLogLines();

    if (preview) {
        QStringList boxes;
        bool open = false;
        AnswerModal<TPreviewWindow>([&](TPreviewWindow* w) {
            AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
            w->PrintButton->click();
            boxes = FErrors.Take();
            open = w->isVisible();
            w->CloseButton->click();
        });
        MainWindow->PreviewAction->trigger();
        QCOMPARE(boxes, QStringList{expected});
        QVERIFY(open); // the preview window stays
    } else {
        AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        MainWindow->PrintButton->click();
        QCOMPARE(FErrors.Take(), QStringList{expected});
    }
    QCOMPARE(PrintedCount, 7);
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("7"));
    QCOMPARE(ReadConfig(FDir.path()), before);
    // No sheet: no job at the scheduler, no page in its log.
    QVERIFY(FCups->WaitForJobs(60000));
    QCOMPARE(FCups->Jobs().size(), jobsBefore);
    QCOMPARE(FCups->PageLogLines(), pagesBefore);
    if (reject)
        QVERIFY2(FCups->Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), OtherQueue}),
                 qPrintable(FCups->ErrorString()));
}

void TestPrintCommands::printerGone_data()
{
    QTest::addColumn<bool>("preview");
    QTest::newRow("Print") << false;
    QTest::newRow("Preview") << true;
}

void TestPrintCommands::printerGone()
{
    QFETCH(bool, preview);
    // The chosen queue is taken away; another one is still there.
    QVERIFY2(FCups->AddPdfQueue(OtherQueue, false), qPrintable(FCups->ErrorString()));
    ProgramQPrinter()->setPrinterName(OtherQueue);
    QCOMPARE(ProgramQPrinter()->printerName(), OtherQueue);
    const int jobsBefore = FCups->Jobs().size();
    const auto removeQueue = [this] {
        QVERIFY2(FCups->Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), OtherQueue}),
                 qPrintable(FCups->ErrorString()));
    };
    if (preview) {
        removeQueue();
        MainWindow->PreviewAction->trigger(); // the window would be answered by nobody: it must not open
        QCOMPARE(PreviewWindow->PreviewControl->PageCount(), 0);
    } else {
        // Gone while the print dialog, which still offers it, is open.
        AnswerModal<QPrintDialog>([&](QPrintDialog* d) {
            QString chosen;
            Offered(d, &chosen);
            QCOMPARE(chosen, OtherQueue);
            removeQueue();
            d->done(QDialog::Accepted);
        });
        MainWindow->PrintButton->click();
    }
    QCOMPARE(FErrors.Take(), QStringList{"Printer selected is not valid."});
    QCOMPARE(PrintedCount, 0);
    QVERIFY(!QFile::exists(ConfigFileName));
    QCOMPARE(FCups->Jobs().size(), jobsBefore);
}

void TestPrintCommands::dialogsListQueuesAsTheyAre_data()
{
    QTest::addColumn<bool>("preview");
    QTest::newRow("the main window's dialog") << false;
    QTest::newRow("the preview's dialog") << true;
}

void TestPrintCommands::dialogsListQueuesAsTheyAre()
{
    QFETCH(bool, preview);
    // Opens the dialog as its command does and cancels it.
    QString chosen;
    const auto offered = [&] {
        QStringList names;
        AnswerModal<QPrintDialog>([&](QPrintDialog* d) {
            names = Offered(d, &chosen);
            d->reject();
        });
        if (preview)
            PreviewWindow->PrintDialog()->exec();
        else
            MainWindow->PrintButton->click();
        return names;
    };
    // Each time the queues there are now, the program's printer chosen.
    QStringList names = offered();
    QVERIFY2(names.contains(Queue) && !names.contains(OtherQueue), qPrintable(names.join(u' ')));
    QCOMPARE(chosen, Queue);

    // A queue added while the program runs.
    QVERIFY2(FCups->AddPdfQueue(OtherQueue, false), qPrintable(FCups->ErrorString()));
    ProgramQPrinter()->setPrinterName(OtherQueue);
    names = offered();
    QVERIFY2(names.contains(OtherQueue), qPrintable(names.join(u' ')));
    QCOMPARE(chosen, OtherQueue);

    // And removed again.
    ProgramQPrinter()->setPrinterName(Queue);
    QVERIFY2(FCups->Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), OtherQueue}),
             qPrintable(FCups->ErrorString()));
    names = offered();
    QVERIFY2(!names.contains(OtherQueue), qPrintable(names.join(u' ')));
    QCOMPARE(chosen, Queue);
    QCOMPARE(PrintedCount, 0);
}

CUBRIX_APP_TEST_MAIN(TestPrintCommands)
#include "tst_print_commands.moc"
