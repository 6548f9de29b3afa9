// Printer: the program's one printer. A single QPrinter (high resolution)
// serves the Print command, the Preview command and both print dialogs, so a
// printer, orientation or number of copies chosen in one is current for the
// others. The cover printer and the preview reach it through the printer
// interface of covers/ (TPrinterDevice).
#pragma once

#include "covers/PrinterDevice.h"
#include "printing/JobBuilder.h"

#include <QAbstractPrintDialog>
#include <QPageLayout>
#include <memory>

class QPrintDialog;
class QPrinter;
class QWidget;
class TPrintJob;

// The cover printer's device over a QPrinter. The QPrinter holds what the
// print dialogs chose; a job's pages are recorded, one TPageRecording a
// sheet, with the canvas's origin at the corner of the printable area and
// drawn through the correction stored for the printer (PrinterCorrection), and
// when the job ends they are built into its document and handed on
// (PrintJob). A job the print system refuses, or a file that cannot be
// written, raises the reason when the job ends.
class TQPrinterDevice : public TPagedDevicePrinter {
public:
    explicit TQPrinterDevice(QPrinter* printer);
    ~TQPrinterDevice() override;

    void SetTitle(const QString& title) override;
    void SetCopies(int copies) override;
    void BeginDoc() override;
    // The printable height.
    int PageHeight() const override;
    // The sheet of the printer's queue as its print system describes it (for
    // CUPS the PPD's imageable area); a file has no unprintable strips. Every
    // job, the preview's sheet and the printing of that sheet are placed by
    // it.
    TPrintableArea PrintableArea() const override;
    void NewPage() override;
    // Ends the job and hands it on; raises the print system's reason when it
    // does not take the job.
    void EndDoc() override;

    QPrinter* QtPrinter() const { return FPrinter; }
    bool Aborted() const override;
    // The correction stored for the printer's queue, for its paper and
    // orientation; none for a file, or while correcting is off.
    QTransform Correction() const override;
    // Whether jobs are corrected (the calibration sheet itself is not).
    void SetCorrecting(bool correcting) { FCorrecting = correcting; }

private:
    // Starts recording a sheet, the canvas's origin on the printable area's
    // corner.
    void StartSheet();

    QPrinter* FPrinter;
    std::unique_ptr<TPrintJob> FJob;
    TPrintableArea FArea; // of the running job
    TJobPages FSheets;    // recorded so far
    QTransform FCorrection; // of the running job
    bool FCorrecting = true;
};

// The program's printer, made on first use (at start-up) and registered with
// SetPrinter; it lives until FreeProgramPrinter.
TQPrinterDevice& ProgramPrinter();
QPrinter* ProgramQPrinter();
// Unregisters and frees the program's printer (at exit, after the windows).
void FreeProgramPrinter();

// Raises when the printer cannot take a job now: no printer installed and no
// file chosen ("There is no default printer currently selected"), a printer
// that is no longer there ("Printer selected is not valid"), a job already
// running ("Printing in progress"). A file chosen in the print dialog is a
// destination of its own and needs no printer.
void CheckPrinterReady(const QPrinter& printer);

// The choices made on a printer (its queue or file, paper, orientation and
// copies), kept while a command uses the printer its own way, and put back
// when it ends, however it ends.
class TKeptPrinterChoices {
public:
    explicit TKeptPrinterChoices(QPrinter& printer);
    ~TKeptPrinterChoices();
    TKeptPrinterChoices(const TKeptPrinterChoices&) = delete;
    TKeptPrinterChoices& operator=(const TKeptPrinterChoices&) = delete;

private:
    QPrinter& FPrinter;
    QString FPrinterName, FOutputFileName;
    QPageLayout FLayout;
    int FCopies;
    bool FCollate;
};

// Installed printers (the system's print queues).
bool PrintersInstalled();

// A print dialog on the program's printer, made afresh so that it lists the
// printers there are now, with the program's printer chosen. The dialog
// made before through the same pointer is freed.
QPrintDialog* RenewPrintDialog(QPrintDialog*& dialog, QWidget* parent,
                               QAbstractPrintDialog::PrintDialogOptions options);
