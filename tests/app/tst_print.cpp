// The Print and Preview commands of the main window and the preview window,
// on a machine without print queues: jobs go to PDF files, chosen in the
// print dialog as a user would.
#include "AppTestUtil.h"
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "PrintTestUtil.h"

#include "app/PictureSlot.h"
#include "printing/Printer.h"
#include "preview/PreviewControl.h"

#include <QAction>
#include <QComboBox>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <unistd.h>

using namespace AppTest;
using namespace PrintTest;

namespace {

// Counts the times a window is shown.
class TShowCounter : public QObject {
public:
    // Installing the filter does not take ownership. The counter can be a local variable because
    // Qt drops a filter when its object is destroyed.
    explicit TShowCounter(QWidget* window) { window->installEventFilter(this); }
    int Shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++Shows;
        // False lets the event go on to the window, so counting does not change how it opens.
        return false;
    }
};

// The print dialog's OK as it stands: the printer keeps the destination it
// has (a file chosen earlier, or none).
void ConfirmNextPrintDialog()
{
    // Must be called before the command that opens the dialog, since the command blocks in the
    // modal loop until the dialog closes. done() closes it with the accepted result directly,
    // without the dialog's own accept(), which would read its fields into the printer.
    AnswerModal<QPrintDialog>([](QPrintDialog* dialog) { dialog->done(QDialog::Accepted); });
}

void CancelNextPrintDialog()
{
    AnswerModal<QPrintDialog>([](QPrintDialog* dialog) { dialog->reject(); });
}

// Chooses "Print to File (PDF)" in the dialog, types the file's name and
// the number of copies, and presses OK.
void PrintToFileInNextDialog(const QString& pdf, int copies = 1)
{
    // pdf and copies are captured by value because the answer runs later, when this function has
    // already returned.
    AnswerModal<QPrintDialog>([pdf, copies](QPrintDialog* dialog) {
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        auto* copiesBox = dialog->findChild<QSpinBox*>(QStringLiteral("copies"));
        // The fields are found by the object names inside Qt's own dialog. If one is missing,
        // rejecting still closes the dialog, so the test fails on its checks instead of hanging in
        // the modal loop.
        if (!printers || !file || !copiesBox) {
            qWarning("the print dialog's fields were not found");
            dialog->reject();
            return;
        }
        printers->setCurrentIndex(printers->findText(QStringLiteral("Print to File (PDF)")));
        file->setText(pdf);
        copiesBox->setValue(copies);
        // accept(), not done(): here the dialog has to pass the chosen file and the copies on to
        // the printer.
        dialog->accept();
    });
}

// A destination chosen as in the print dialog: a PDF file.
void ChooseFile(const QString& pdf)
{
    ProgramQPrinter()->setOutputFileName(pdf);
}

// Opens the preview with the Preview command; answer gets the open window.
// Returns the times the window was shown.
int RunPreview(std::function<void(TPreviewWindow*)> answer = {})
{
    // Lives only for this call, so each RunPreview counts from zero. A result of 0 means that the
    // command stopped before opening the window, 1 that it opened once.
    TShowCounter shows(PreviewWindow);
    // The answer runs inside the window's modal loop. Values that a test needs from the open
    // window, such as its visibility or its recorded page, are therefore copied out in the
    // callback and checked after RunPreview returns.
    QPointer<QTimer> answering = AnswerModal<TPreviewWindow>([answer](TPreviewWindow* window) {
        if (answer)
            answer(window);
        // Closes the window if the callback left it open. Otherwise trigger() below would never
        // return.
        if (window->isVisible())
            window->CloseButton->click();
    });
    MainWindow->PreviewAction->trigger();
    // An answer left waiting would be counted by cleanup() as a dialog that never came. The
    // QPointer is null if the timer has already gone, and deleting null does nothing.
    delete answering.data(); // not needed when the window did not open
    return shows.Shows;
}

// Turns a recorded page into an image with one pixel per printer pixel, so that frames found in it
// can be compared directly with printer coordinates.
QImage Replay(const TPageRecording& page)
{
    QImage image = CoverFrames::Page(page.PaperSize(), page.DpiY());
    QPainter painter(&image);
    page.Replay(painter);
    return image;
}

} // namespace

// Each test, and each data row, runs against a newly created program between init() and cleanup().
// The usual pattern is to choose a destination, queue the answer to the coming dialog, trigger the
// command, then check the printer, the count, the configuration file and the error boxes.
class TestPrint : public QObject {
    Q_OBJECT

public:
    // Runs before any test function, so the printers are out of the way before the first program
    // is created. FDir is a member and is already constructed here.
    TestPrint() { UseNoPrinters(FDir.path()); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windows();
    void commandsConnected_data();
    void commandsConnected();

    void coversPerTab_data();
    void coversPerTab();
    void measurementsReadAtEveryCall();
    void copiesFromMainDialog();

    void printCountsConfirmedJob();
    void cancelledPrintChangesNothing();
    void badMeasurementStops_data();
    void badMeasurementStops();
    void noPrinter();
    void unwritableFile_data();
    void unwritableFile();
    void coverErrorAfterJobStillCounts();
    void coverErrorInPreviewShowsWhatWasDrawn();

    void pageRecordedForReferencePrinter();
    void twoPreviewsLeaveOnePage();
    void fittedScaleForWindowSizes_data();
    void fittedScaleForWindowSizes();
    void orientationPerTab_data();
    void orientationPerTab();
    void printFromPreview();

private:
    QString Pdf(const QString& name) const { return FDir.filePath(name); }
    void SetPictures(std::vector<TDrawCall>* log);

    QTemporaryDir FDir;
    TErrorBoxes FErrors;
};

// The tests that expect the "no default printer" error rely on this. A failure in initTestCase()
// makes Qt Test skip all the tests.
void TestPrint::initTestCase()
{
    QVERIFY(!PrintersInstalled());
}

void TestPrint::init()
{
    // The folder is shared by all the tests, so the configuration left by the last one goes before
    // the new program starts. Without this the print count and the cover measurements would carry
    // over.
    QFile::remove(FDir.filePath(QStringLiteral("Config.dat")));
    // Done for every test, because some tests replace the error box hook with one of their own.
    FErrors.Install();
    CreateProgram(FDir.path());
    // The first separator is the decimal one: the measurements are written as 11,9, and 12.5 is
    // refused.
    SetFormatSeparators(u',', u'.');
}

void TestPrint::cleanup()
{
    // The number is kept and compared only at the end. A failing QCOMPARE returns from the
    // function at once, which would leave the program undestroyed for the next test.
    const int unanswered = WithdrawPendingAnswers();
    DestroyProgram();
    // Take() also empties the list, so a test that expects an error must take it itself. Whatever
    // remains here is an error nobody expected and fails the test.
    QCOMPARE(FErrors.Take(), QStringList());
    QCOMPARE(unanswered, 0); // every dialog a test answers came
}

void TestPrint::SetPictures(std::vector<TDrawCall>* log)
{
    // Every slot gets its own spy, but all of them write to the same log, so the log shows both
    // which covers were drawn and in what order. The log must live as long as anything may still
    // draw.
    for (TPictureSlot* slot : {MainWindow->imgFrontCD, MainWindow->imgBackCD, MainWindow->imgFrontDVD, MainWindow->imgFrontVHS,
                               MainWindow->imgCDSlim})
        slot->SetPicture(std::make_unique<TSpyGraphic>(log));
}

void TestPrint::windows()
{
    // One printer for the program, both dialogs, Print and Preview.
    QPrinter* printer = ProgramQPrinter();
    // Compares addresses: both ways of reaching the printer must give the same object, because a
    // destination or resolution set through one has to hold for the other.
    QCOMPARE(Printer(), &ProgramPrinter());
    QCOMPARE(MainWindow->PrintDialog()->printer(), printer);
    QCOMPARE(PreviewWindow->PrintDialog()->printer(), printer);
    QVERIFY(MainWindow->PrintDialog()->testOption(QAbstractPrintDialog::PrintToFile));
    // With no options the preview's dialog does not offer printing to a file, unlike the main one.
    // printFromPreview() depends on this difference.
    QCOMPARE(PreviewWindow->PrintDialog()->options(), QAbstractPrintDialog::PrintDialogOptions());
    QCOMPARE(printer->resolution(), 1200);

    TPreviewWindow* w = PreviewWindow;
    QVERIFY(w->isHidden());
    QCOMPARE(w->windowTitle(), QStringLiteral("Vista previa"));
    QCOMPARE(w->size(), QSize(565, 509)); // 573 x 536 with the frame
    QCOMPARE(w->PrintButton->toolTip(), QStringLiteral("Imprimir"));
    QCOMPARE(w->CloseButton->toolTip(), QStringLiteral("Cerrar"));
    // Icons have no equality of their own, so they are compared as images drawn at the same size.
    QCOMPARE(w->PrintButton->icon().pixmap(16, 16).toImage(), IconsModule->Icon(63).pixmap(16, 16).toImage());
    QCOMPARE(w->CloseButton->icon().pixmap(16, 16).toImage(), IconsModule->Icon(79).pixmap(16, 16).toImage());
    QCOMPARE(w->ToolBar->actions().size(), 2);
    QCOMPARE(w->ToolBar->widgetForAction(w->ToolBar->actions()[0]), w->PrintButton);

    // The preview control fills what the tool bar leaves, at every size.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    for (const QSize size : {QSize(565, 509), QSize(900, 700), QSize(300, 250)}) {
        w->resize(size);
        // The layout follows a resize through the event loop. Without this the geometry read below
        // could still be the old one.
        QCoreApplication::processEvents();
        QCOMPARE(w->ToolBar->geometry().top(), 0);
        QCOMPARE(w->ToolBar->width(), w->width());
        const QRect control = w->PreviewControl->geometry();
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, so the neighbour
        // below starts at bottom() + 1. For the same reason the control ends at height() - 1.
        QCOMPARE(control.top(), w->ToolBar->geometry().bottom() + 1);
        QCOMPARE(control.left(), 0);
        QCOMPARE(control.width(), w->width());
        QCOMPARE(control.bottom(), w->height() - 1);
    }
    QVERIFY(w->minimumWidth() < w->maximumWidth()); // resizable
    w->hide();
}

void TestPrint::commandsConnected_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("preview");
    QTest::newRow("toolbar Imprimir") << "PrintButton" << false;
    QTest::newRow("menu Imprimir") << "PrintAction" << false;
    QTest::newRow("toolbar Vista Previa") << "PreviewButton" << true;
    QTest::newRow("menu Vista previa") << "PreviewAction" << true;
}

// Checks that each button and menu entry opens its own window, by noting the object name of
// whatever modal window answers. If nothing opens, the name stays empty and the comparison fails.
void TestPrint::commandsConnected()
{
    QFETCH(QString, command);
    QFETCH(bool, preview);
    // Preview needs a destination as well: without a printer or a file it stops with an error
    // before the window opens, as noPrinter() shows.
    ChooseFile(Pdf(QStringLiteral("unused.pdf")));
    QString shown;
    if (preview)
        AnswerModal<TPreviewWindow>([&](TPreviewWindow* w) {
            shown = w->objectName();
            w->close(); // the window's own close box
        });
    else
        AnswerModal<QPrintDialog>([&](QPrintDialog* d) {
            shown = d->objectName();
            d->reject();
        });
    // The rows name both buttons and actions. The search by type gives null for an action's name,
    // and the action is then triggered instead.
    if (auto* button = MainWindow->findChild<QToolButton*>(command))
        button->click();
    else
        MainWindow->findChild<QAction*>(command)->trigger();
    QCOMPARE(shown, preview ? QStringLiteral("PreviewWindow") : QStringLiteral("PrintDialog"));
    QVERIFY(!PreviewWindow->isVisible());
}

void TestPrint::coversPerTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("faces");
    // The edges are rounded to pixels separately, and the size is their difference. For the back
    // CD cover, 15.2 cm wide, the left edge at 0.1 cm is 24 and the right edge at 15.3 cm is 3614,
    // so the width is 3590, although 15.2 cm alone would round to 3591.
    QTest::addColumn<QList<QRect>>("rects"); // at 600 dpi
    QTest::addColumn<bool>("landscape");

    const QByteArray config("[Medidas]\r\nAltoFrontalCD=11,9\r\nAnchoFrontalCD=12,1\r\nAltoTraseraCD=11,8\r\n"
                            "AnchoTraseraCD=15,2\r\nAltoCompletaDVD=18,3\r\nAnchoCompletaDVD=27,4\r\n"
                            "AltoCompletaVHS=19,5\r\nAnchoCompletaVHS=26\r\nAltoFrontalCDSlim=12,4\r\n"
                            "AnchoFrontalCDSlim=14,1\r\n");
    // Each cover 0.1 cm from the left; the second 1 cm below the first's
    // rounded height (12 cm): 13.1 cm down.
    QTest::newRow("CD") << 0 << config << QStringList{"imgFrontCD", "imgBackCD"}
                        << QList<QRect>{QRect(24, 24, 2858, 2811), QRect(24, 3094, 3590, 2788)} << false;
    // Without a configuration file the built-in sizes apply: 12 x 12 cm for the front, 15 x 12 cm
    // for the back. The front is 2834 high and the back 2835 because their edges round
    // differently, not because the heights differ.
    QTest::newRow("CD, default sizes") << 0 << QByteArray() << QStringList{"imgFrontCD", "imgBackCD"}
                                       << QList<QRect>{QRect(24, 24, 2834, 2834), QRect(24, 3094, 3543, 2835)}
                                       << false;
    QTest::newRow("DVD") << 1 << config << QStringList{"imgFrontDVD"} << QList<QRect>{QRect(24, 24, 6472, 4322)}
                         << true;
    QTest::newRow("VHS") << 2 << config << QStringList{"imgFrontVHS"} << QList<QRect>{QRect(24, 24, 6141, 4606)}
                         << true;
    QTest::newRow("CD Slim") << 3 << config << QStringList{"imgCDSlim"} << QList<QRect>{QRect(24, 24, 3330, 2929)}
                             << true;
}

// Draws the covers of one tab through a painter given by the test, so no dialog and no job are
// involved, and compares what the spies logged with the expected faces and rectangles.
void TestPrint::coversPerTab()
{
    QFETCH(int, tab);
    QFETCH(QByteArray, config);
    QFETCH(QStringList, faces);
    QFETCH(QList<QRect>, rects);
    QFETCH(bool, landscape);
    // For the row without configuration no file is written, and init() has removed the last one.
    if (!config.isEmpty())
        WriteConfig(FDir.path(), config);
    std::vector<TDrawCall> log;
    SetPictures(&log);
    MainWindow->CaseTabs->setCurrentIndex(tab);
    // Whatever orientation the printer had before.
    ProgramQPrinter()->setPageOrientation(landscape ? QPageLayout::Portrait : QPageLayout::Landscape);

    // The spies log the rectangle they are asked to fill, so a canvas of 10 x 10 pixels is enough.
    // What matters is its resolution, from which the centimetres become pixels.
    QImage canvas = CoverFrames::Page(QSize(10, 10), 600);
    QPainter painter(&canvas);
    QVERIFY(!MainWindow->PrintCovers(true, &painter).Failure);
    painter.end();

    // Checked first, so that the indexing in the loop stays within the log.
    QCOMPARE(int(log.size()), faces.size());
    for (int i = 0; i < faces.size(); ++i) {
        const TDrawCall& call = log[std::size_t(i)];
        // The slot's own picture, not a copy, in the order of the faces.
        QCOMPARE(call.Graphic, MainWindow->findChild<TPictureSlot*>(faces[i])->Graphic());
        QCOMPARE(call.Rect, rects[i]);
        QCOMPARE(call.Dpi, 600);
    }
    // The printer started in the opposite orientation, so this holds only if PrintCovers() set it,
    // which it does even when it draws on a painter that is not the printer's.
    QCOMPARE(ProgramQPrinter()->pageLayout().orientation(),
             landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

// The measurements must not be kept from the program's start or from the last call: a changed file
// counts at the next call, with the same program running.
void TestPrint::measurementsReadAtEveryCall()
{
    std::vector<TDrawCall> log;
    SetPictures(&log);
    QImage canvas = CoverFrames::Page(QSize(10, 10), 600);
    QPainter painter(&canvas);
    QVERIFY(!MainWindow->PrintCovers(true, &painter).Failure);
    QCOMPARE(log.at(1).Rect.top(), 3094); // 13.1 cm
    WriteConfig(FDir.path(), "[Medidas]\r\nAltoFrontalCD=5\r\n");
    log.clear();
    QVERIFY(!MainWindow->PrintCovers(true, &painter).Failure);
    // 0.1 cm margin + 5 cm front height + 1 cm gap = 6.1 cm, which is 1440.9 pixels at 600 dpi.
    // With the default height of 12 cm the same sum gave 13.1 cm.
    QCOMPARE(log.at(1).Rect.top(), 1441); // 6.1 cm
}

void TestPrint::copiesFromMainDialog()
{
    // The main dialog's copies count for Print, whatever the preview's
    // dialog later put on the shared printer.
    ChooseFile(Pdf(QStringLiteral("copies.pdf")));
    PrintToFileInNextDialog(Pdf(QStringLiteral("copies.pdf")), 3);
    MainWindow->PrintButton->click();
    QCOMPARE(ProgramQPrinter()->copyCount(), 3);
    ProgramQPrinter()->setCopyCount(5); // as the preview's dialog would
    // A second job without a dialog, so the 3 can come only from the copies remembered from the
    // main dialog, not from the 5 on the printer.
    QVERIFY(MainWindow->PrintCovers(false, nullptr).JobSent);
    QCOMPARE(ProgramQPrinter()->copyCount(), 3);
    // Still 1 after two jobs: the count belongs to the Print command, not to PrintCovers(), which
    // was called directly for the second.
    QCOMPARE(PrintedCount, 1);
}

void TestPrint::printCountsConfirmedJob()
{
    // Empty slots: a blank page goes out, and it counts.
    const QString pdf = Pdf(QStringLiteral("blank.pdf"));
    // Removed first, so that the page count below is read from a file written by this test.
    QFile::remove(pdf);
    PrintToFileInNextDialog(pdf);
    MainWindow->PrintAction->trigger();
    QCOMPARE(PrintedCount, 1);
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("1"));
    QVERIFY(ReadConfig(FDir.path()).contains("[Datos]"));
    QVERIFY(ReadConfig(FDir.path()).contains("Total=1"));
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("1"));
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Title")), QStringLiteral("Cubrix 2.9"));
    QCOMPARE(ProgramQPrinter()->pageLayout().orientation(), QPageLayout::Portrait);

    // One per job, whatever the covers: the DVD tab, the same file.
    MainWindow->CaseTabs->setCurrentIndex(1);
    // The file typed in the first dialog is still the printer's destination, so confirming without
    // touching the fields prints to it again.
    ConfirmNextPrintDialog();
    MainWindow->PrintButton->click();
    QCOMPARE(PrintedCount, 2);
    QVERIFY(ReadConfig(FDir.path()).contains("Total=2"));
    QCOMPARE(ProgramQPrinter()->pageLayout().orientation(), QPageLayout::Landscape);
}

void TestPrint::cancelledPrintChangesNothing()
{
    const QString pdf = Pdf(QStringLiteral("cancelled.pdf"));
    // With a valid destination in place, only the cancelling can be what keeps the job from going
    // out.
    ChooseFile(pdf);
    CancelNextPrintDialog();
    MainWindow->PrintButton->click();
    QCOMPARE(PrintedCount, 0);
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("0"));
    QVERIFY(!QFile::exists(pdf));
    // The file appears when a count is saved, and init() removed it, so its absence shows that
    // nothing was saved.
    QVERIFY(!QFile::exists(ConfigFileName));
}

// Two kinds of bad value: text that does not parse as a number, and numbers such as 1E300 that
// parse but fail the range check. The negative row covers the lower end of the range.
void TestPrint::badMeasurementStops_data()
{
    QTest::addColumn<bool>("preview");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("measurement");
    QTest::addColumn<QString>("error");
    // A point where the decimal separator is a comma.
    QTest::newRow("Print") << false << 0 << QByteArray("AltoTraseraCD=12.5")
                           << "'12.5' is not a valid floating point value.";
    QTest::newRow("Preview") << true << 0 << QByteArray("AltoTraseraCD=12.5")
                             << "'12.5' is not a valid floating point value.";
    // A landscape case: a Print refused leaves the printer as it was.
    QTest::newRow("Print, DVD") << false << 1 << QByteArray("AltoCompletaDVD=18.3")
                                << "'18.3' is not a valid floating point value.";
    // A number no cover can have: refused before the job, no sheet for it.
    QTest::newRow("Print, absurd") << false << 0 << QByteArray("AltoTraseraCD=1E300")
                                   << "Cover measurement out of range.";
    QTest::newRow("Print, absurd width") << false << 0 << QByteArray("AnchoFrontalCD=-1E300")
                                         << "Cover measurement out of range.";
    QTest::newRow("Print, absurd, VHS") << false << 2 << QByteArray("AnchoCompletaVHS=1E300")
                                        << "Cover measurement out of range.";
}

void TestPrint::badMeasurementStops()
{
    QFETCH(bool, preview);
    QFETCH(int, tab);
    QFETCH(QByteArray, measurement);
    QFETCH(QString, error);
    WriteConfig(FDir.path(), "[Datos]\r\nTotal=7\r\n[Medidas]\r\n" + measurement + "\r\n");
    // The count is read when the program starts, so it is created again to pick up the 7. That
    // start raises no error shows that the bad measurement is noticed only when a command uses it.
    DestroyProgram();
    CreateProgram(FDir.path());
    MainWindow->CaseTabs->setCurrentIndex(tab);
    ProgramQPrinter()->setPageOrientation(QPageLayout::Portrait);
    // Taken after the restart, so the comparison below sees only what the command itself may have
    // changed.
    const QByteArray before = ReadConfig(FDir.path());
    const QString pdf = Pdf(QStringLiteral("bad.pdf"));
    QFile::remove(pdf);
    ChooseFile(pdf);
    if (preview) {
        QCOMPARE(RunPreview(), 0); // the window does not open
        // The page was begun before the measurement was refused, so the control holds one although
        // the window stayed closed. With no printer at all, in noPrinter(), it holds none.
        QCOMPARE(PreviewWindow->PreviewControl->PageCount(), 1); // the unfinished page
    } else {
        ConfirmNextPrintDialog();
        MainWindow->PrintButton->click();
    }
    QCOMPARE(FErrors.Take(), QStringList{error});
    QCOMPARE(PrintedCount, 7);
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("7"));
    QCOMPARE(ReadConfig(FDir.path()), before);
    QVERIFY(!QFile::exists(pdf)); // nothing printed
    // The next print dialog opens as the last one closed.
    if (!preview)
        QCOMPARE(ProgramQPrinter()->pageLayout().orientation(), QPageLayout::Portrait);

    if (preview) {
        // Put right, the next Preview discards the unfinished page.
        WriteConfig(FDir.path(), "[Medidas]\r\nAltoTraseraCD=12,5\r\n");
        int pages = 0;
        QCOMPARE(RunPreview([&](TPreviewWindow* w) { pages = w->PreviewControl->PageCount(); }), 1);
        QCOMPARE(pages, 1);
    }
}

void TestPrint::noPrinter()
{
    // No print queue and no file chosen: nothing to print to.
    QPrinter* printer = ProgramQPrinter();
    QCOMPARE(printer->outputFileName(), QString());
    // A landscape tab, so that the portrait orientation checked below shows that the failed
    // commands left the printer alone. On the CD tab the check would pass either way.
    MainWindow->CaseTabs->setCurrentIndex(1);
    ConfirmNextPrintDialog();
    MainWindow->PrintButton->click();
    QCOMPARE(FErrors.Take(), QStringList{"There is no default printer currently selected."});
    QCOMPARE(PrintedCount, 0);
    QVERIFY(!QFile::exists(ConfigFileName));

    QCOMPARE(RunPreview(), 0);
    QCOMPARE(FErrors.Take(), QStringList{"There is no default printer currently selected."});
    // Refused before any page is begun.
    QCOMPARE(PreviewWindow->PreviewControl->PageCount(), 0);
    QCOMPARE(printer->pageLayout().orientation(), QPageLayout::Portrait); // nothing changed

    // The printer is still usable: a file chosen in the dialog prints.
    const QString pdf = Pdf(QStringLiteral("after.pdf"));
    PrintToFileInNextDialog(pdf);
    MainWindow->PrintButton->click();
    QCOMPARE(PrintedCount, 1);
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("1"));
}

// The file names are completed in the test: relative ones go into the temporary folder, /dev/full
// stays as it is. The reasons are the system's texts for the failed open or write.
void TestPrint::unwritableFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("preview");
    QTest::newRow("folder that does not exist") << "missing/cover.pdf" << "No such file or directory" << false;
    QTest::newRow("folder that does not exist, from the preview")
        << "missing/cover.pdf" << "No such file or directory" << true;
    // Opens, but takes no byte.
    QTest::newRow("full device") << "/dev/full" << "No space left on device" << false;
    QTest::newRow("full device, from the preview") << "/dev/full" << "No space left on device" << true;
    // Only an ordinary user is kept out of a folder by its permissions.
    QTest::newRow("read-only folder") << "read-only/cover.pdf" << "Permission denied" << false;
}

void TestPrint::unwritableFile()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QFETCH(bool, preview);
    if (file.startsWith(u"read-only")) {
        // Permissions do not stop the superuser from writing, so the expected error would not
        // come.
        if (geteuid() == 0)
            QSKIP("the administrator may write in any folder");
        // The mkdir() fails if the folder exists, so only one row may use this folder during a
        // run.
        QVERIFY(QDir(FDir.path()).mkdir(QStringLiteral("read-only")));
        QFile::setPermissions(Pdf(QStringLiteral("read-only")), QFile::ReadOwner | QFile::ExeOwner);
    }
    const QString path = QDir::isAbsolutePath(file) ? file : Pdf(file);
    const QString error = QStringLiteral("Cannot write %1: %2.").arg(path, reason);
    MainWindow->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    ChooseFile(path);
    ProgramQPrinter()->setResolution(150);
    if (preview) {
        QStringList boxes;
        bool open = false;
        RunPreview([&](TPreviewWindow* w) {
            // Queued from inside the preview's answer: the print dialog is a second modal window
            // on top of the preview, and it opens at the click on the next line.
            ConfirmNextPrintDialog();
            w->PrintButton->click();
            // Taken while the preview is still open, so the errors are those of this print and not
            // of the closing.
            boxes = FErrors.Take();
            open = w->isVisible();
        });
        QCOMPARE(boxes, QStringList{error});
        QVERIFY(open); // the preview window stays
    } else {
        ConfirmNextPrintDialog();
        MainWindow->PrintButton->click();
        QCOMPARE(FErrors.Take(), QStringList{error});
    }
    QCOMPARE(PrintedCount, 0);
    QVERIFY(!QFile::exists(ConfigFileName));
    // A failed job must leave the printer idle, otherwise the next one could not begin.
    QVERIFY(!ProgramPrinter().Printing());
    // The device exists before and after; only for ordinary files does it mean something that no
    // partial file is left.
    if (!path.startsWith(u"/dev/"))
        QVERIFY(!QFile::exists(path));

    // The next job, to a file that can be written, goes out.
    const QString pdf = Pdf(QStringLiteral("second.pdf"));
    ChooseFile(pdf);
    ConfirmNextPrintDialog();
    MainWindow->PrintButton->click();
    QCOMPARE(PrintedCount, 1);
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("1"));
}

void TestPrint::coverErrorAfterJobStillCounts()
{
    // The back cover cannot be drawn: the front one goes out, the job counts,
    // then the error is shown.
    MainWindow->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    MainWindow->imgBackCD->SetPicture(std::make_unique<TFailingGraphic>());
    const QString pdf = Pdf(QStringLiteral("half.pdf"));
    ChooseFile(pdf);
    ProgramQPrinter()->setResolution(300);
    QStringList boxes;
    int countAtBox = -1;
    // Replaces the collector for this test, to look at the count at the very moment of the box. A
    // value of 1 there proves that the job was finished and counted before the user was told of
    // the error; -1 would mean that no box came.
    TApplication::SetErrorBoxHook([&](const QString& text) {
        boxes << text;
        countAtBox = PrintedCount;
    });
    ConfirmNextPrintDialog();
    MainWindow->PrintButton->click();
    QCOMPARE(boxes, QStringList{"The picture cannot be drawn."});
    QCOMPARE(countAtBox, 1);
    QVERIFY(ReadConfig(FDir.path()).contains("Total=1"));
    QString error;
    // Rasterised at half the printing resolution, which is enough to count frames. Only the front
    // cover's frame is expected.
    const QList<QImage> pages = RasterisePdf(pdf, 150, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    QCOMPARE(CoverFrames::FindFrames(pages[0], 128, 50, 1).size(), 1);
}

void TestPrint::coverErrorInPreviewShowsWhatWasDrawn()
{
    MainWindow->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    MainWindow->imgBackCD->SetPicture(std::make_unique<TFailingGraphic>());
    ChooseFile(Pdf(QStringLiteral("unused.pdf")));
    ProgramQPrinter()->setResolution(150);
    QStringList boxes;
    // Starts as true so that the check below fails if no box is shown at all.
    bool windowOpenAtBox = true;
    TApplication::SetErrorBoxHook([&](const QString& text) {
        boxes << text;
        windowOpenAtBox = PreviewWindow->isVisible();
    });
    int frames = -1;
    // Unlike a bad measurement, which keeps the window closed, a picture that fails while being
    // drawn still lets the preview open, once, with the covers drawn before it.
    QCOMPARE(RunPreview([&](TPreviewWindow* w) {
                 frames = int(CoverFrames::FindFrames(Replay(w->PreviewControl->Page(0)), 128, 50).size());
             }),
             1);
    QCOMPARE(boxes, QStringList{"The picture cannot be drawn."});
    QVERIFY(!windowOpenAtBox); // the error first, then the page
    QCOMPARE(frames, 1);
    QCOMPARE(PrintedCount, 0);
}

void TestPrint::pageRecordedForReferencePrinter()
{
    // A 600 dpi reference printer: the CD covers at their true size in its
    // pixels, the first 0.1 cm (24 pixels) from the paper's corner, the
    // second 13.1 cm down.
    MainWindow->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    // A 4:3 picture for a cover of 15 x 12 cm: its frame must match the cover's measurements, so
    // the picture is stretched to fill them and its own proportions are not kept.
    MainWindow->imgBackCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture(QSize(400, 300))));
    ChooseFile(Pdf(QStringLiteral("unused.pdf")));
    ProgramQPrinter()->setResolution(600);
    QList<QRect> frames;
    QSize paper;
    RunPreview([&](TPreviewWindow* w) {
        const TPageRecording& page = w->PreviewControl->Page(0);
        paper = page.PaperSize();
        frames = CoverFrames::FindFrames(Replay(page), 128, 100);
    });
    // Qt's A4 is 595 x 842 whole points: 595 x 600 / 72 = 4958.3 and 842 x 600 / 72 = 7016.7.
    // Exactly 210 mm would give 4961 pixels across.
    QCOMPARE(paper, QSize(4958, 7017)); // A4 at 600 dpi
    QCOMPARE(frames, (QList<QRect>{QRect(24, 24, 2834, 2834), QRect(24, 3094, 3543, 2835)}));
}

void TestPrint::twoPreviewsLeaveOnePage()
{
    ChooseFile(Pdf(QStringLiteral("unused.pdf")));
    ProgramQPrinter()->setResolution(150);
    QCOMPARE(RunPreview(), 1);
    int pages = 0;
    QCOMPARE(RunPreview([&](TPreviewWindow* w) { pages = w->PreviewControl->PageCount(); }), 1);
    // The second page replaces the first instead of being added to it. The control still holds it
    // after the window has closed.
    QCOMPARE(pages, 1);
    QCOMPARE(PreviewWindow->PreviewControl->PageCount(), 1);
}

void TestPrint::fittedScaleForWindowSizes_data()
{
    QTest::addColumn<QSize>("size");
    // An invalid size leaves the window at the size it was created with.
    QTest::newRow("as made") << QSize();
    QTest::newRow("800 x 600") << QSize(800, 600);
    QTest::newRow("400 x 700") << QSize(400, 700);
    QTest::newRow("1400 x 1000") << QSize(1400, 1000);
}

void TestPrint::fittedScaleForWindowSizes()
{
    QFETCH(QSize, size);
    ChooseFile(Pdf(QStringLiteral("unused.pdf")));
    ProgramQPrinter()->setResolution(150);
    MainWindow->CaseTabs->setCurrentIndex(1); // a landscape sheet
    QString report;
    // All start as false, so the test also fails if the preview never opens.
    bool fits = false, largest = false, centred = false;
    RunPreview([&](TPreviewWindow* w) {
        if (size.isValid())
            w->resize(size);
        QCoreApplication::processEvents();
        TPreviewControl* c = w->PreviewControl;
        const TPreviewDeviceInfo& d = c->DeviceInfo();
        // Printer pixels become screen pixels at 100 % by way of inches. A landscape A4 sheet at
        // 150 dpi is 1754 pixels wide; on a 96 dpi screen that is 1754 / 150 x 96 = 1122.56
        // pixels.
        const double trueWidth = double(d.PhysicalWidth()) / d.LogPixelsX() * c->logicalDpiX();
        const double trueHeight = double(d.PhysicalHeight()) / d.LogPixelsY() * c->logicalDpiY();
        const QSize view = c->viewport()->size();
        // The scaled sheet must leave 16 pixels in each direction. Taking the width alone, a
        // viewport of 565 pixels leaves 549: 48 % gives 539 and fits, 49 % gives 550 and does not.
        auto fitsAt = [&](int s) {
            return qRound(trueWidth * s / 100) <= view.width() - 16 && qRound(trueHeight * s / 100) <= view.height() - 16;
        };
        const QRect page = c->PageScreenRect(0);
        fits = fitsAt(c->Scale());
        // The scale is a whole percentage, so if one more no longer fits, the present one is the
        // largest that does.
        largest = !fitsAt(c->Scale() + 1);
        // One pixel of tolerance, because both centres are halves rounded to whole pixels.
        centred = std::abs(page.center().x() - view.width() / 2) <= 1 && std::abs(page.center().y() - view.height() / 2) <= 1;
        report = QStringLiteral("window %1 x %2, viewport %3 x %4, scale %5 %")
                     .arg(w->width())
                     .arg(w->height())
                     .arg(view.width())
                     .arg(view.height())
                     .arg(c->Scale());
    });
    qInfo("%s", qPrintable(report));
    QVERIFY2(fits && largest && centred, qPrintable(report));
}

void TestPrint::orientationPerTab_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("landscape");
    QTest::newRow("CD after DVD") << 1 << 0 << false;
    QTest::newRow("CD after CD Slim") << 3 << 0 << false;
    QTest::newRow("DVD after CD") << 0 << 1 << true;
    QTest::newRow("VHS after CD") << 0 << 2 << true;
    QTest::newRow("CD Slim after CD") << 0 << 3 << true;
}

void TestPrint::orientationPerTab()
{
    QFETCH(int, before);
    QFETCH(int, tab);
    QFETCH(bool, landscape);
    ChooseFile(Pdf(QStringLiteral("unused.pdf")));
    ProgramQPrinter()->setResolution(150);
    MainWindow->CaseTabs->setCurrentIndex(before);
    // This first preview leaves the printer in the orientation of the earlier tab. The second has
    // to turn it, so each row pairs a portrait tab with a landscape one.
    RunPreview();
    MainWindow->CaseTabs->setCurrentIndex(tab);
    QSize paper;
    RunPreview([&](TPreviewWindow* w) { paper = w->PreviewControl->Page(0).PaperSize(); });
    // It stays set after the command.
    QCOMPARE(ProgramQPrinter()->pageLayout().orientation(), landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    QCOMPARE(paper.width() > paper.height(), landscape);
    const TPreviewDeviceInfo& d = PreviewWindow->PreviewControl->DeviceInfo();
    // The device data used for the display must describe the same sheet as the recorded page,
    // turned the same way.
    QCOMPARE(QSize(d.PhysicalWidth(), d.PhysicalHeight()), paper);
}

void TestPrint::printFromPreview()
{
    MainWindow->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    const QString pdf = Pdf(QStringLiteral("from-preview.pdf"));
    QFile::remove(pdf);
    ChooseFile(pdf);
    ProgramQPrinter()->setResolution(300);
    bool openAfterPrint = false, openAfterFailure = false;
    QStringList failure;
    RunPreview([&](TPreviewWindow* w) {
        // OK in the preview's dialog: the page goes to the printer.
        ConfirmNextPrintDialog();
        w->PrintButton->click();
        openAfterPrint = w->isVisible();
        // The preview's dialog offers no file: with no print queue there is
        // nothing to print to, and the window stays.
        AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        w->PrintButton->click();
        failure = FErrors.Take();
        openAfterFailure = w->isVisible();
    });
    QVERIFY(openAfterPrint);
    QVERIFY(openAfterFailure);
    QCOMPARE(failure, QStringList{"There is no default printer currently selected."});
    // The file still holds the one page of the first print, as the failed second attempt did not
    // touch it.
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("1"));
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Title")), QStringLiteral("Cubrix 2.9"));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, 300, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    // Rasterised at the resolution it was printed with, so 0.1 cm is 11.8 pixels and the frame
    // should begin at 12. The pixel of tolerance below allows for rounding in the rasteriser.
    const QList<QRect> frames = CoverFrames::FindFrames(pages[0], 128, 50, 1);
    QCOMPARE(frames.size(), 1);
    // 0.1 cm from the paper's corner: a file has no unprintable strips,
    // whatever Qt's page margins (10 points to begin with).
    QVERIFY2(std::abs(frames[0].left() - 12) <= 1 && std::abs(frames[0].top() - 12) <= 1,
             qPrintable(QStringLiteral("%1, %2").arg(frames[0].left()).arg(frames[0].top())));
    // Printing from the preview is not counted.
    QCOMPARE(PrintedCount, 0);
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("0"));
    QVERIFY(!QFile::exists(ConfigFileName));
}

// The test class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included
// here, after the class definition, for its slots to be found and linked.
CUBRIX_APP_TEST_MAIN(TestPrint)
#include "tst_print.moc"
