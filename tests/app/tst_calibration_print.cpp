// Exact on the user's own printer: the calibration sheet, the correction a
// printer keeps, and the question before a cover that cannot fit the paper.
//
// Jobs go to queues of a private CUPS scheduler: cups-pdf with the whole
// sheet printable (a perfect printer), cups-pdf whose A4 sheet leaves 12 pt
// strips, and CUPS's generic PostScript printer (12 pt strips). PDFs are
// rasterised at 600 dpi and measured against the PPD. A real printer's own
// offset and stretch are played by a transformation of the rasterised sheet
// (s·p + t), as a person with a ruler would then find it.
//
// The dialog's own tests need no scheduler; the rest skip where CUPS cannot
// run here (CUBRIX_REQUIRE_CUPS=1 makes that a failure).
#include "AppTestUtil.h"
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "PrintTestUtil.h"

#include "app/CalibrationDialog.h"
#include "app/PictureSlot.h"
#include "preview/PreviewControl.h"
#include "printing/Printer.h"
#include "ui/SpinEdit.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

using namespace AppTest;
using namespace PrintTest;

namespace {

constexpr int RasterDpi = 600;
constexpr double PxPerMm = RasterDpi / 25.4;
const QString Queue = QStringLiteral("cubrix_cal");
const QString StripsQueue = QStringLiteral("cubrix_cal_strips"); // A4 with 12 pt strips
const QString PostScript = QStringLiteral("cubrix_cal_ps");
const QString StripsArea = QStringLiteral("12 12 583 830");
const QString LetterPostScript = QStringLiteral("cubrix_cal_letter"); // the same, US Letter by default

// A printer that puts a point p of its sheet at s·p + t (mm).
struct TPrinterModel {
    double ShiftX, ShiftY, ScaleX, ScaleY;
    QTransform Raster() const { return QTransform(ScaleX, 0, 0, ScaleY, ShiftX * PxPerMm, ShiftY * PxPerMm); }
};
const TPrinterModel Model{1.5, -0.8, 1.01, 0.99};
// The same shifted the other way, and stretching where that one shrinks:
// a printer that shifts right by 1.5 mm can put nothing 1 mm from the
// paper's left edge, nor one that shrinks by 1 % the last millimetre, where
// the covers of a page printed from the preview start and end.
const TPrinterModel LeftModel{-1.5, 0.8, 0.99, 1.01};

// A rasterised sheet as that printer would have printed it.
QImage PrintedBy(const TPrinterModel& model, const QImage& sheet)
{
    QImage out(sheet.size(), QImage::Format_Grayscale8);
    out.fill(255);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(model.Raster());
    p.drawImage(0, 0, sheet);
    return out;
}

// The centre of the darkest line across a window of a grey image: vertical
// lines (sums down each column) or horizontal ones; the pixels of the line
// itself, those at least half as dark as its darkest, weigh in.
double LineCentre(const QImage& grey, QRect window, bool vertical)
{
    const int n = vertical ? window.width() : window.height();
    std::vector<double> dark(std::size_t(std::max(n, 0)), 0.0);
    for (int y = window.top(); y <= window.bottom(); ++y)
        for (int x = window.left(); x <= window.right(); ++x)
            dark[std::size_t(vertical ? x - window.left() : y - window.top())] += 255 - grey.constScanLine(y)[x];
    const auto peak = std::max_element(dark.begin(), dark.end());
    if (peak == dark.end() || *peak <= 0)
        return -1;
    double sum = 0, moment = 0;
    for (auto i = peak; i != dark.end() && *i >= *peak / 2; ++i)
        sum += *i, moment += *i * double(i - dark.begin() + 0.5);
    for (auto i = peak; i != dark.begin() && *(i - 1) >= *peak / 2;) {
        --i;
        sum += *i, moment += *i * double(i - dark.begin() + 0.5);
    }
    return (vertical ? window.left() : window.top()) + moment / sum;
}

// The last dark stretch along a band of a grey image, its centre: the cross
// mark at a ruler's end.
double LastMark(const QImage& grey, QRect band, bool vertical)
{
    const int n = vertical ? band.width() : band.height();
    int last = -1;
    for (int i = n - 1; i >= 0 && last < 0; --i)
        for (int j = 0; j < (vertical ? band.height() : band.width()) && last < 0; ++j) {
            const int x = band.left() + (vertical ? i : j), y = band.top() + (vertical ? j : i);
            if (grey.constScanLine(y)[x] < 128)
                last = i;
        }
    if (last < 0)
        return -1;
    QRect around = band;
    if (vertical)
        around.setLeft(band.left() + last - 8), around.setRight(band.left() + last + 1);
    else
        around.setTop(band.top() + last - 8), around.setBottom(band.top() + last + 1);
    return LineCentre(grey, around, vertical);
}

// What a ruler gives on a printed calibration sheet, in millimetres: (a) to
// (d) as the sheet asks for them.
struct TMeasured {
    double A = -1, B = -1, C = -1, D = -1;
};

TMeasured MeasureSheet(const QImage& sheet)
{
    const QImage grey = sheet.convertToFormat(QImage::Format_Grayscale8);
    const auto mm = [](double mm) { return int(mm * PxPerMm); };
    TMeasured m;
    // The zero lines, where no tick or text is near.
    const double zeroX = LineCentre(grey, QRect(QPoint(0, mm(40)), QPoint(mm(15), mm(100))), true);
    const double zeroY = LineCentre(grey, QRect(QPoint(mm(40), 0), QPoint(mm(100), mm(15))), false);
    // The end marks' bars, in a band past the ticks (4 mm) and before the
    // numbers.
    const int bandY = int(zeroY + 4.3 * PxPerMm), bandX = int(zeroX + 4.3 * PxPerMm);
    const double endX =
        LastMark(grey, QRect(QPoint(int(zeroX + 140 * PxPerMm), bandY), QPoint(grey.width() - 1, bandY + mm(1))), true);
    const double endY = LastMark(
        grey, QRect(QPoint(bandX, int(zeroY + 190 * PxPerMm)), QPoint(bandX + mm(1), grey.height() - 1)), false);
    m.A = zeroX / PxPerMm;
    m.B = zeroY / PxPerMm;
    m.C = (endX - zeroX) / PxPerMm;
    m.D = (endY - zeroY) / PxPerMm;
    return m;
}

// The centres of a frame's lines on the upright sheet, moved as a
// correction that undoes model moves them: (q - t) / s on the sheet. A
// landscape page is compared turned back onto the sheet.
CoverFrames::TFrameLines Corrected(const CoverFrames::TFrameLines& on, const TPrinterModel& c)
{
    const double tx = c.ShiftX * PxPerMm, ty = c.ShiftY * PxPerMm;
    return {(on.Left - tx) / c.ScaleX, (on.Top - ty) / c.ScaleY, (on.Right - tx) / c.ScaleX,
            (on.Bottom - ty) / c.ScaleY};
}

// A page's frame lines (page upright: u across, v down) on the upright sheet
// of height sheetHeight pixels that CUPS lays a landscape page on: page
// (u, v) lies at (v, sheetHeight - u).
CoverFrames::TFrameLines OnSheet(const CoverFrames::TFrameLines& page, double sheetHeight)
{
    return {page.Top, sheetHeight - page.Right, page.Bottom, sheetHeight - page.Left};
}

QString Report(int i, const CoverFrames::TFrameLines& found, const CoverFrames::TFrameLines& truth)
{
    return CoverFrames::LinesReport(i, found, truth);
}

} // namespace

// Skips a test that needs the scheduler where CUPS cannot run here.
#define CUBRIX_REQUIRE_SCHEDULER()                                                                                   \
    do {                                                                                                             \
        if (!FCupsRunning) {                                                                                         \
            const QString reason = FCups->ErrorString();                                                             \
            if (qEnvironmentVariableIntValue("CUBRIX_REQUIRE_CUPS") != 0)                                            \
                QFAIL(qPrintable(QStringLiteral("CUPS is required here but cannot be used: ") + reason));            \
            QSKIP(qPrintable(QStringLiteral("CUPS cannot be used here: ") + reason));                                \
        }                                                                                                            \
    } while (false)

class TestCalibrationPrint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void dialogArithmetic_data();
    void dialogArithmetic();
    void dialogRefuses_data();
    void dialogRefuses();
    void dialogRemovesAndCancels();
    void dialogKeys();

    void sheetWhereThePpdSays_data();
    void sheetWhereThePpdSays();
    void correctedFrames_data();
    void correctedFrames();
    void roundTrip();
    void handEditedCorrectionRefused();
    void coverThatCannotFit();
    void defaultCoversAlwaysFit_data();
    void defaultCoversAlwaysFit();

private:
    // Prints the calibration sheet through the menu on a queue; answer gets
    // the calibration dialog that follows. The sheet's PDF (none for the
    // PostScript queue).
    QString PrintSheet(const QString& queue, const std::function<void(TCalibrationDialog*, const QString&)>& answer);
    void SetPictures();
    void WriteCorrection(const QString& queue, const TPrinterModel& c);
    // Where covers are placed from on a queue's sheet, in raster pixels:
    // the printable area's corner (Print) or the paper's (the preview).
    QPointF Corner(const QString& queue, bool fromPreview);
    // Runs Print (fromPreview: Preview, then its Print) on a tab; the PDF.
    QString PrintTab(int tab, bool fromPreview);

    QTemporaryDir FDir;
    TErrorBoxes FErrors;
    TQuestions FQuestions;
    std::unique_ptr<TCupsFixture> FCups;
    bool FCupsRunning = false;
    bool FSheetDialogOffered = false; // the sheet's print dialog offered only printers, no copies
};

void TestCalibrationPrint::initTestCase()
{
    // The scheduler before Qt first asks for printers.
    FCups = std::make_unique<TCupsFixture>();
    FCupsRunning = FCups->Start() && FCups->AddPdfQueue(Queue, true);
    if (FCupsRunning) {
        const QString ppd = FCups->PdfPpdWithA4Area(StripsArea);
        QVERIFY2(!ppd.isEmpty() && FCups->AddPdfQueue(StripsQueue, false, ppd), qPrintable(FCups->ErrorString()));
        QVERIFY2(FCups->AddPostScriptQueue(PostScript), qPrintable(FCups->ErrorString()));
        QVERIFY2(FCups->AddPostScriptQueue(LetterPostScript) &&
                     FCups->Run(QStringLiteral("lpadmin"),
                                {QStringLiteral("-p"), LetterPostScript, QStringLiteral("-o"), QStringLiteral("PageSize=Letter")}),
                 qPrintable(FCups->ErrorString()));
    }
}

void TestCalibrationPrint::init()
{
    QFile::remove(FDir.filePath(QStringLiteral("Config.dat")));
    FErrors.Install();
    FQuestions.Install();
    FQuestions.Answer = false;
    CreateProgram(FDir.path());
    SetFormatSeparators(u',', u'.');
    PrintedCount = 0;
}

void TestCalibrationPrint::cleanup()
{
    const int unanswered = WithdrawPendingAnswers();
    DestroyProgram();
    QCOMPARE(FErrors.Take(), QStringList());
    QCOMPARE(FQuestions.Take(), QStringList());
    QCOMPARE(unanswered, 0);
}

void TestCalibrationPrint::cleanupTestCase()
{
    FCups.reset();
}

void TestCalibrationPrint::SetPictures()
{
    for (TPictureSlot* slot : {MainWindow->imgFrontCD, MainWindow->imgBackCD, MainWindow->imgFrontDVD, MainWindow->imgFrontVHS,
                               MainWindow->imgCDSlim})
        slot->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
}

QPointF TestCalibrationPrint::Corner(const QString& queue, bool fromPreview)
{
    QMarginsF strips;
    if (fromPreview || !FCups->PpdStrips(queue, strips))
        return QPointF(0, 0);
    return QPointF(strips.left(), strips.top()) * RasterDpi / 72.0;
}

void TestCalibrationPrint::WriteCorrection(const QString& queue, const TPrinterModel& c)
{
    WriteConfig(FDir.path(), QStringLiteral("[Calibracion %1]\r\nDesplazamientoX=%2\r\nDesplazamientoY=%3\r\n"
                                            "EscalaX=%4\r\nEscalaY=%5\r\n")
                                 .arg(queue)
                                 .arg(c.ShiftX)
                                 .arg(c.ShiftY)
                                 .arg(c.ScaleX)
                                 .arg(c.ScaleY)
                                 .replace(u'.', u',')
                                 .toUtf8());
}

QString TestCalibrationPrint::PrintSheet(const QString& queue,
                                         const std::function<void(TCalibrationDialog*, const QString&)>& answer)
{
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    AnswerModal<QPrintDialog>([this, queue](QPrintDialog* d) {
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* copies = d->findChild<QSpinBox*>(QStringLiteral("copies"));
        // Neither a file nor copies to choose.
        FSheetDialogOffered = printers && printers->findText(QStringLiteral("Print to File (PDF)")) < 0 && copies &&
                              !copies->isEnabled();
        if (printers)
            printers->setCurrentIndex(printers->findText(queue));
        d->accept();
    });
    QString pdf;
    AnswerModal<TCalibrationDialog>([&](TCalibrationDialog* dialog) {
        if (queue != PostScript && queue != LetterPostScript)
            pdf = FCups->TakeOutput(QStringLiteral("Cubrix"), 120000, since);
        if (answer)
            answer(dialog, pdf);
        if (dialog->isVisible())
            dialog->CancelButton->click();
    });
    MainWindow->CalibratePrinterAction->trigger();
    return pdf;
}

QString TestCalibrationPrint::PrintTab(int tab, bool fromPreview)
{
    MainWindow->CaseTabs->setCurrentIndex(tab);
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    if (fromPreview) {
        AnswerModal<TPreviewWindow>([](TPreviewWindow* w) {
            AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
            w->PrintButton->click();
            w->CloseButton->click();
        });
        MainWindow->PreviewAction->trigger();
    } else {
        AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        MainWindow->PrintButton->click();
    }
    return FCups->TakeOutput(QStringLiteral("Cubrix"), 120000, since);
}

// ---------------------------------------------------------------------------
// The dialog

void TestCalibrationPrint::dialogArithmetic_data()
{
    QTest::addColumn<QList<double>>("measured");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("stored");
    // Rulers from (5, 3) mm, 190 across and 280 down.
    QTest::newRow("exact") << QList<double>{5, 3, 190, 280}
                           << "Corrección: desplazamiento 0,00 mm a lo ancho y 0,00 mm a lo alto; escala 100,00 % a "
                              "lo ancho y 100,00 % a lo alto."
                           << QByteArray("DesplazamientoX=0\r\nDesplazamientoY=0\r\nEscalaX=1\r\nEscalaY=1\r\n");
    QTest::newRow("shifted and stretched")
        << QList<double>{6.55, 2.17, 191.9, 277.2}
        << "Corrección: desplazamiento 1,50 mm a lo ancho y -0,80 mm a lo alto; escala 101,00 % a lo ancho y "
           "99,00 % a lo alto."
        << QByteArray("DesplazamientoX=1,5\r\nDesplazamientoY=-0,8\r\nEscalaX=1,01\r\nEscalaY=0,99\r\n");
}

void TestCalibrationPrint::dialogArithmetic()
{
    QFETCH(QList<double>, measured);
    QFETCH(QString, result);
    QFETCH(QByteArray, stored);
    TCalibrationDialog dialog(QStringLiteral("a]b c=d"), {5, 3, 190, 280});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Calibración de la impresora: a]b c=d"));
    // An exact printer's values to begin with.
    QCOMPARE(dialog.Measured[2]->Value(), 190.0L);
    for (int i = 0; i < 4; ++i)
        dialog.Measured[std::size_t(i)]->SetValue(measured[i]);
    QCOMPARE(dialog.Result->text(), result);
    dialog.show();
    dialog.AcceptButton->click();
    QVERIFY(!dialog.isVisible());
    const QByteArray config = ReadConfig(FDir.path()).replace("\r", "");
    QVERIFY2(config.contains("[Calibracion a%5Db%20c%3Dd]\n" + QByteArray(stored).replace("\r", "")),
             config.constData());
    // Opened again, the fields give what is stored.
    TCalibrationDialog again(QStringLiteral("a]b c=d"), {5, 3, 190, 280});
    for (int i = 0; i < 4; ++i)
        QVERIFY(std::fabs(double(again.Measured[std::size_t(i)]->Value()) - measured[i]) < 1e-9);
}

void TestCalibrationPrint::dialogRefuses_data()
{
    QTest::addColumn<QList<double>>("measured");
    QTest::addColumn<QString>("error");
    QTest::newRow("shifted 10.5 mm across") << QList<double>{15.5, 3, 190, 280}
                                            << "El desplazamiento debe estar entre -10 y 10 mm.";
    QTest::newRow("shifted 11 mm up") << QList<double>{5, -8, 190, 280}
                                      << "El desplazamiento debe estar entre -10 y 10 mm.";
    QTest::newRow("94 % across") << QList<double>{5, 3, 178.6, 280} << "La escala debe estar entre 95 y 105 %.";
    QTest::newRow("106 % down") << QList<double>{5, 3, 190, 296.8} << "La escala debe estar entre 95 y 105 %.";
}

void TestCalibrationPrint::dialogRefuses()
{
    QFETCH(QList<double>, measured);
    QFETCH(QString, error);
    TCalibrationDialog dialog(QStringLiteral("cubrix"), {5, 3, 190, 280});
    for (int i = 0; i < 4; ++i)
        dialog.Measured[std::size_t(i)]->SetValue(measured[i]);
    dialog.show();
    dialog.AcceptButton->click();
    QCOMPARE(FErrors.Take(), QStringList{error});
    QVERIFY(dialog.isVisible()); // still open, to be put right
    QCOMPARE(ReadConfig(FDir.path()), QByteArray("<missing>"));
}

void TestCalibrationPrint::dialogRemovesAndCancels()
{
    WriteConfig(FDir.path(), "[Datos]\r\nTotal=2\r\n[Calibracion cubrix]\r\nEscalaX=1,01\r\n");
    {
        TCalibrationDialog dialog(QStringLiteral("cubrix"), {5, 3, 190, 280});
        dialog.Measured[0]->SetValue(7);
        dialog.show();
        dialog.CancelButton->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(ReadConfig(FDir.path()), QByteArray("[Datos]\r\nTotal=2\r\n[Calibracion cubrix]\r\nEscalaX=1,01\r\n"));
    }
    TCalibrationDialog dialog(QStringLiteral("cubrix"), {5, 3, 190, 280});
    dialog.show();
    dialog.RemoveButton->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(ReadConfig(FDir.path()), QByteArray("[Datos]\r\nTotal=2\r\n"));
}

void TestCalibrationPrint::dialogKeys()
{
    TCalibrationDialog dialog(QStringLiteral("cubrix"), {5, 3, 190, 280});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.Measured[0]->setFocus();
    QTest::keyClick(dialog.Measured[0], Qt::Key_Return);
    QTest::keyClick(dialog.Measured[0], Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(ReadConfig(FDir.path()), QByteArray("<missing>"));
    // Enter on a focused button presses it.
    dialog.AcceptButton->setFocus();
    QTest::keyClick(dialog.AcceptButton, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QVERIFY(ReadConfig(FDir.path()).contains("[Calibracion cubrix]"));
}

// ---------------------------------------------------------------------------
// The sheet

void TestCalibrationPrint::sheetWhereThePpdSays_data()
{
    QTest::addColumn<QString>("queue");
    QTest::newRow("whole sheet") << Queue;
    QTest::newRow("12 pt strips") << StripsQueue;
}

void TestCalibrationPrint::sheetWhereThePpdSays()
{
    CUBRIX_REQUIRE_SCHEDULER();
    QFETCH(QString, queue);
    // A correction stored for the queue plays no part in its own sheet.
    WriteConfig(FDir.path(), QStringLiteral("[Calibracion %1]\r\nDesplazamientoX=3\r\nEscalaX=1,02\r\n").arg(queue).toUtf8());
    const QByteArray config = ReadConfig(FDir.path());
    QPrinter* printer = ProgramQPrinter();
    printer->setPrinterName(Queue);
    printer->setPageOrientation(QPageLayout::Landscape);
    printer->setCopyCount(3);
    const int jobsBefore = FCups->Jobs().size();
    QStringList exact; // what the dialog says an exact printer gives
    const QString pdf = PrintSheet(queue, [&](TCalibrationDialog* dialog, const QString&) {
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().endsWith(QStringLiteral(" mm")))
                exact << label->text();
    });
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));

    // Opciones, after Configurar; a dialog of printers only.
    const QList<QAction*> options = MainWindow->OptionsMenu->actions();
    QCOMPARE(options.indexOf(MainWindow->CalibratePrinterAction), options.indexOf(MainWindow->ConfigureAction) + 1);
    QCOMPARE(MainWindow->CalibratePrinterAction->text(), QStringLiteral("Calibrar impresora…"));
    QVERIFY(FSheetDialogOffered);
    // One job of one portrait page, not counted; the printer as it was.
    QCOMPARE(FCups->Jobs().size(), jobsBefore + 1);
    QCOMPARE(FCups->Jobs().last().Copies, 1);
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("1"));
    QCOMPARE(PrintedCount, 0);
    QCOMPARE(ReadConfig(FDir.path()), config);
    QCOMPARE(printer->printerName(), Queue);
    QCOMPARE(printer->pageLayout().orientation(), QPageLayout::Landscape);
    QCOMPARE(printer->copyCount(), 3);

    // The rulers start 1 mm inside the corner of the printable area the PPD
    // gives, and run whole centimetres, as far as the area allows with the
    // end mark (3 mm past the end).
    QMarginsF strips;
    QVERIFY2(FCups->PpdStrips(queue, strips), qPrintable(FCups->ErrorString()));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    QCOMPARE(pages[0].width() < pages[0].height(), true);
    const TMeasured m = MeasureSheet(pages[0]);
    const double a = strips.left() * 25.4 / 72 + 1, b = strips.top() * 25.4 / 72 + 1;
    qInfo("measured a %.3f b %.3f c %.3f d %.3f mm; the PPD's zero %.3f %.3f", m.A, m.B, m.C, m.D, a, b);
    QVERIFY(std::fabs(m.A - a) * PxPerMm <= 1);
    QVERIFY(std::fabs(m.B - b) * PxPerMm <= 1);
    const double across = std::round(m.C / 10) * 10, down = std::round(m.D / 10) * 10;
    QVERIFY(std::fabs(m.C - across) * PxPerMm <= 1);
    QVERIFY(std::fabs(m.D - down) * PxPerMm <= 1);
    QVERIFY(across >= 150 && down >= 200);
    const double right = 210 - strips.right() * 25.4 / 72, bottom = 297 - strips.bottom() * 25.4 / 72;
    QVERIFY(a + across + 3 <= right && a + across + 10 + 3 > right);
    QVERIFY(b + down + 3 <= bottom && b + down + 10 + 3 > bottom);
    // The dialog that follows states the same.
    const auto shown = [](double mm) { return QString::number(mm, 'f', 2).replace(u'.', u',') + QStringLiteral(" mm"); };
    QVERIFY2(exact.contains(shown(across)) && exact.contains(shown(down)), qPrintable(exact.join(u'|')));
}

// ---------------------------------------------------------------------------
// Corrected jobs

void TestCalibrationPrint::correctedFrames_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("fromPreview");
    QTest::addColumn<QString>("queue");
    // Print places covers 1 mm inside the 12 pt strips; a page printed from
    // the preview lies on the paper from its corner, on the whole sheet.
    QTest::newRow("CD, Print") << 0 << false << StripsQueue;
    QTest::newRow("DVD, Print") << 1 << false << StripsQueue;
    QTest::newRow("CD, from the preview") << 0 << true << Queue;
    QTest::newRow("DVD, from the preview") << 1 << true << Queue;
}

void TestCalibrationPrint::correctedFrames()
{
    CUBRIX_REQUIRE_SCHEDULER();
    QFETCH(int, tab);
    QFETCH(bool, fromPreview);
    QFETCH(QString, queue);
    const TPrinterModel& model = fromPreview ? LeftModel : Model;
    SetPictures();
    WriteCorrection(queue, model);
    ProgramQPrinter()->setPrinterName(queue);
    // Drawn past the printable area's edge to land inside it: the user is
    // asked, and says to print.
    FQuestions.Answer = true;
    const QString pdf = PrintTab(tab, fromPreview);
    FQuestions.Take();
    QVERIFY2(!pdf.isEmpty(), qPrintable(FCups->ErrorString()));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    // Every frame at (p - t) / s of where it belongs on the upright sheet.
    const QImage& sheet = pages[0];
    const bool landscape = tab != 0;
    const QList<CoverFrames::TCoverPlace> places =
        landscape ? QList<CoverFrames::TCoverPlace>{{0.1, 27.6, 18.4}}
                  : QList<CoverFrames::TCoverPlace>{{0.1, 12, 12}, {13.1, 15, 12}};
    const QList<QRect> frames = CoverFrames::FindFrames(sheet, 128, 100, 1);
    QCOMPARE(frames.size(), places.size());
    // (The 12 pt strips are alike on every side: a landscape page's corner
    // is the same.)
    const QPointF corner = Corner(queue, fromPreview);
    for (int i = 0; i < places.size(); ++i) {
        CoverFrames::TFrameLines truth =
            CoverFrames::TrueLines(corner, places[i], RasterDpi, ProgramQPrinter()->resolution());
        if (landscape)
            truth = OnSheet(truth, sheet.height());
        truth = Corrected(truth, model);
        const CoverFrames::TFrameLines found = CoverFrames::FrameLines(sheet, frames[i]);
        const QString report = Report(i + 1, found, truth);
        qInfo("%s", qPrintable(report));
        QVERIFY2(CoverFrames::LinesOff(found, truth) <= 1, qPrintable(report));
    }
    QCOMPARE(PrintedCount, fromPreview ? 0 : 1);
}

void TestCalibrationPrint::roundTrip()
{
    CUBRIX_REQUIRE_SCHEDULER();
    // The sheet as a printer that shifts and stretches prints it; measured
    // there and typed in, the correction puts a cover where it belongs on
    // that printer.
    TMeasured measured;
    PrintSheet(StripsQueue, [&](TCalibrationDialog* dialog, const QString& pdf) {
        QString error;
        const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
        if (pages.size() != 1)
            return;
        measured = MeasureSheet(PrintedBy(Model, pages[0]));
        const double values[] = {measured.A, measured.B, measured.C, measured.D};
        for (std::size_t i = 0; i < 4; ++i)
            dialog->Measured[i]->SetValue(values[i]);
        dialog->AcceptButton->click();
    });
    qInfo("measured a %.3f b %.3f c %.3f d %.3f mm", measured.A, measured.B, measured.C, measured.D);
    QVERIFY(measured.A > 0 && measured.D > 0);
    QVERIFY(ReadConfig(FDir.path()).contains("[Calibracion cubrix_cal_strips]"));

    MainWindow->imgFrontCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    MainWindow->imgBackCD->SetPicture(std::make_unique<TRasterGraphic>(CrossPicture()));
    ProgramQPrinter()->setPrinterName(StripsQueue);
    FQuestions.Answer = true; // drawn in the strip, to land inside the area
    const QString pdf = PrintTab(0, false);
    FQuestions.Take();
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(error));
    const QImage printed = PrintedBy(Model, pages[0]);
    const QList<CoverFrames::TCoverPlace> places{{0.1, 12, 12}, {13.1, 15, 12}};
    const QList<QRect> frames = CoverFrames::FindFrames(printed, 128, 100, 1);
    QCOMPARE(frames.size(), places.size());
    for (int i = 0; i < places.size(); ++i) {
        const CoverFrames::TFrameLines truth = CoverFrames::TrueLines(Corner(StripsQueue, false), places[i],
                                                                      RasterDpi, ProgramQPrinter()->resolution());
        const CoverFrames::TFrameLines found = CoverFrames::FrameLines(printed, frames[i]);
        const QString report = Report(i + 1, found, truth);
        qInfo("%s", qPrintable(report));
        QVERIFY2(CoverFrames::LinesOff(found, truth) <= 1, qPrintable(report));
    }
}

void TestCalibrationPrint::handEditedCorrectionRefused()
{
    CUBRIX_REQUIRE_SCHEDULER();
    SetPictures();
    WriteConfig(FDir.path(), "[Calibracion cubrix_cal]\r\nEscalaX=2\r\n");
    const QByteArray config = ReadConfig(FDir.path());
    ProgramQPrinter()->setPrinterName(Queue);
    const int jobsBefore = FCups->Jobs().size();
    AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
    MainWindow->PrintButton->click();
    QCOMPARE(FErrors.Take(), QStringList{QStringLiteral("Printer correction out of range.")});
    // The Preview command applies none: the window opens; its Print is
    // refused the same way.
    bool shown = false;
    AnswerModal<TPreviewWindow>([&](TPreviewWindow* w) {
        shown = true;
        AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        w->PrintButton->click();
        w->CloseButton->click();
    });
    MainWindow->PreviewAction->trigger();
    QVERIFY(shown);
    QCOMPARE(FErrors.Take(), QStringList{QStringLiteral("Printer correction out of range.")});
    QVERIFY(FCups->WaitForJobs(10000));
    QCOMPARE(FCups->Jobs().size(), jobsBefore);
    QCOMPARE(PrintedCount, 0);
    QCOMPARE(ReadConfig(FDir.path()), config);
}

void TestCalibrationPrint::coverThatCannotFit()
{
    CUBRIX_REQUIRE_SCHEDULER();
    // US Letter in landscape on a printer with 12 pt strips: 27.1 cm across,
    // and the DVD wrap needs 27.7.
    SetPictures();
    QPrinter* printer = ProgramQPrinter();
    printer->setPrinterName(LetterPostScript);
    MainWindow->CaseTabs->setCurrentIndex(1);
    const int jobsBefore = FCups->Jobs().size();
    FQuestions.Answer = false;
    AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
    MainWindow->PrintButton->click();
    QCOMPARE(FQuestions.Take(), QStringList{QStringLiteral("La carátula «Completa» no cabe en el área imprimible "
                                                           "del papel (27,7 cm de 27,1 cm). ¿Imprimir de todos "
                                                           "modos?")});
    // No: nothing sent, nothing counted.
    QVERIFY(FCups->WaitForJobs(10000));
    QCOMPARE(FCups->Jobs().size(), jobsBefore);
    QCOMPARE(PrintedCount, 0);
    QCOMPARE(ReadConfig(FDir.path()), QByteArray("<missing>"));
    // Yes: the job goes out as it is, and counts.
    FQuestions.Answer = true;
    AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
    MainWindow->PrintButton->click();
    QCOMPARE(FQuestions.Take().size(), 1);
    QCOMPARE(PrintedCount, 1);
    QVERIFY(FCups->WaitForJobs(120000));
    QCOMPARE(FCups->Jobs().size(), jobsBefore + 1);
    FCups->TakePostScript(LetterPostScript, 120000);
}

void TestCalibrationPrint::defaultCoversAlwaysFit_data()
{
    QTest::addColumn<QString>("queue");
    QTest::newRow("cups-pdf") << Queue;
    QTest::newRow("generic PostScript") << PostScript;
}

void TestCalibrationPrint::defaultCoversAlwaysFit()
{
    CUBRIX_REQUIRE_SCHEDULER();
    QFETCH(QString, queue);
    SetPictures();
    ProgramQPrinter()->setPrinterName(queue);
    ProgramQPrinter()->setPageSize(QPageSize(QPageSize::A4));
    for (int tab = 0; tab < 4; ++tab) {
        MainWindow->CaseTabs->setCurrentIndex(tab);
        AnswerModal<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
        MainWindow->PrintButton->click();
        QCOMPARE(FQuestions.Take(), QStringList());
    }
    QCOMPARE(PrintedCount, 4);
    QVERIFY(FCups->WaitForJobs(120000));
    if (queue == PostScript)
        FCups->TakePostScript(queue, 120000);
    else
        while (!FCups->TakeOutput(QStringLiteral("Cubrix"), 2000).isEmpty()) {
        }
}

QTEST_MAIN(TestCalibrationPrint)
#include "tst_calibration_print.moc"
