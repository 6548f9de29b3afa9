#include "Printer.h"

#include "PrintJob.h"
#include "base/Error.h"
#include "covers/PrinterCorrection.h"

#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <memory>

namespace {

// The sheet of the printer's queue, or of its file (without strips).
TPrintableArea SheetOf(const QPrinter& printer)
{
    const int dpi = printer.resolution();
    const QMarginsF strips =
        printer.outputFormat() == QPrinter::PdfFormat ? QMarginsF() : QueueUnprintableStrips(printer);
    TPrintableArea area;
    area.DpiX = area.DpiY = dpi;
    area.Paper = printer.pageLayout().fullRectPixels(dpi).size();
    // Each strip to the nearest device pixel, and never past the paper.
    const auto pixels = [dpi](qreal mm, int most) { return std::clamp(qRound(mm * dpi / 25.4), 0, most); };
    const int left = pixels(strips.left(), area.Paper.width() - 1);
    const int top = pixels(strips.top(), area.Paper.height() - 1);
    const int right = area.Paper.width() - pixels(strips.right(), area.Paper.width() - 1 - left);
    const int bottom = area.Paper.height() - pixels(strips.bottom(), area.Paper.height() - 1 - top);
    area.Printable = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    return area;
}

} // namespace

// ---------------------------------------------------------------------------
// TQPrinterDevice

TQPrinterDevice::TQPrinterDevice(QPrinter* printer) : TPagedDevicePrinter(printer), FPrinter(printer) {}

TQPrinterDevice::~TQPrinterDevice()
{
    // A job left running is abandoned, not sent.
    if (FPainter.isActive())
        FPainter.end();
}

void TQPrinterDevice::SetTitle(const QString& title)
{
    TPagedDevicePrinter::SetTitle(title);
    FPrinter->setDocName(title);
}

void TQPrinterDevice::SetCopies(int copies)
{
    TPagedDevicePrinter::SetCopies(copies);
    FPrinter->setCopyCount(copies);
}

void TQPrinterDevice::BeginDoc()
{
    if (Printing())
        throw EError(QStringLiteral("Printing in progress"));
    FArea = SheetOf(*FPrinter);
    FCorrection = Correction(); // a correction that cannot be used stops the job here
    FJob = FPrinter->outputFormat() == QPrinter::PdfFormat ? OpenFileJob(*FPrinter) : OpenQueueJob(*FPrinter);
    FSheets.clear();
    try {
        StartSheet();
    } catch (...) {
        FJob.reset();
        FSheets.clear();
        throw;
    }
}

void TQPrinterDevice::StartSheet()
{
    FSheets.push_back(std::make_unique<TPageRecording>(FArea.Paper, FArea.DpiX, FArea.DpiY));
    if (!FPainter.begin(FSheets.back().get()))
        throw EError(QStringLiteral("The print job could not be started"));
    // The sheet's origin is the paper's corner; placing the printable area
    // in device pixels here, rather than through Qt's page margins, keeps it
    // exact (Qt keeps margins in whole points). Then the printer's
    // correction, on the paper.
    FPainter.setWorldTransform(QTransform::fromTranslate(FArea.Printable.left(), FArea.Printable.top()) *
                               FCorrection);
}

QTransform TQPrinterDevice::Correction() const
{
    if (!FCorrecting || FPrinter->outputFormat() == QPrinter::PdfFormat)
        return {};
    const bool landscape = FPrinter->pageLayout().orientation() == QPageLayout::Landscape;
    return CorrectionTransform(ReadPrinterCorrection(FPrinter->printerName()), PrintableArea(), landscape);
}

int TQPrinterDevice::PageHeight() const
{
    return PrintableArea().Printable.height();
}

TPrintableArea TQPrinterDevice::PrintableArea() const
{
    return Printing() ? FArea : SheetOf(*FPrinter);
}

void TQPrinterDevice::NewPage()
{
    if (!Printing())
        throw EError(QStringLiteral("The printer could not start a new page"));
    FPainter.end();
    StartSheet();
}

void TQPrinterDevice::EndDoc()
{
    if (!Printing())
        return;
    FPainter.end();
    const std::unique_ptr<TPrintJob> job = std::move(FJob);
    const TJobPages sheets = std::move(FSheets);
    FSheets.clear();
    const TJobOutcome outcome = job->Send(sheets);
    if (!outcome.Taken)
        throw EError(outcome.Error);
}

bool TQPrinterDevice::Aborted() const
{
    return FPrinter->printerState() == QPrinter::Aborted;
}

namespace {

struct TProgramPrinter {
    QPrinter Printer{QPrinter::HighResolution};
    TQPrinterDevice Device{&Printer};
};

std::unique_ptr<TProgramPrinter> GProgramPrinter;

} // namespace

TQPrinterDevice& ProgramPrinter()
{
    if (!GProgramPrinter) {
        GProgramPrinter = std::make_unique<TProgramPrinter>();
        SetPrinter(&GProgramPrinter->Device);
    }
    return GProgramPrinter->Device;
}

QPrinter* ProgramQPrinter()
{
    return ProgramPrinter().QtPrinter();
}

void FreeProgramPrinter()
{
    if (!GProgramPrinter)
        return;
    if (Printer() == &GProgramPrinter->Device)
        SetPrinter(nullptr);
    GProgramPrinter.reset();
}

TKeptPrinterChoices::TKeptPrinterChoices(QPrinter& printer)
    : FPrinter(printer), FPrinterName(printer.printerName()), FOutputFileName(printer.outputFileName()),
      FLayout(printer.pageLayout()), FCopies(printer.copyCount()), FCollate(printer.collateCopies())
{
}

TKeptPrinterChoices::~TKeptPrinterChoices()
{
    // The queue first: choosing one sets its own paper and copies.
    FPrinter.setPrinterName(FPrinterName);
    FPrinter.setOutputFileName(FOutputFileName);
    FPrinter.setPageLayout(FLayout);
    FPrinter.setCopyCount(FCopies);
    FPrinter.setCollateCopies(FCollate);
}

bool PrintersInstalled()
{
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

void CheckPrinterReady(const QPrinter& printer)
{
    if (printer.printerState() == QPrinter::Active)
        throw EError(QStringLiteral("Printing in progress"));
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        // Printing to a file. Without a file name Qt's PDF engine cannot start
        // and, worse, stays in its running state, refusing every later
        // setting: never begin a job then.
        if (!printer.outputFileName().isEmpty())
            return;
        throw EError(QStringLiteral("There is no default printer currently selected"));
    }
    if (!PrintersInstalled() || printer.printerName().isEmpty())
        throw EError(QStringLiteral("There is no default printer currently selected"));
    if (!printer.isValid() || QPrinterInfo::printerInfo(printer.printerName()).isNull())
        throw EError(QStringLiteral("Printer selected is not valid"));
}

QPrintDialog* RenewPrintDialog(QPrintDialog*& dialog, QWidget* parent,
                               QAbstractPrintDialog::PrintDialogOptions options)
{
    // Qt's print dialog reads the list of printers once, when it is made.
    delete dialog;
    dialog = new QPrintDialog(ProgramQPrinter(), parent);
    dialog->setObjectName(QStringLiteral("PrintDialog"));
    dialog->setOptions(options);
    return dialog;
}
