// PrintPreview: the preview window, which shows the active case's covers on
// one sheet of the printer's paper and prints that sheet. Made hidden at
// start-up; the Preview command fills its page and shows it modally.
#pragma once

#include "PreviewPrinter.h"

#include <QDialog>
#include <functional>

class QPrintDialog;
class QToolBar;
class QToolButton;
class TPreviewControl;

class TfrmPrintPreview : public QDialog {
    Q_OBJECT

public:
    explicit TfrmPrintPreview(QWidget* parent = nullptr);
    ~TfrmPrintPreview() override;

    // --- Handlers ---------------------------------------------------------
    void tbPrintClick(); // prints the page on the printer chosen in PrintDialog1
    void tbCloseClick(); // closes the window

    // --- Controls (designer names) ----------------------------------------
    QToolBar* ToolBar1;
    QToolButton* tbPrint;
    QToolButton* tbClose;
    TPreviewControl* JvPreviewControl1;
    QPrintDialog* PrintDialog1(); // on the program's printer; no options; made afresh at each call
    TPreviewPrinter JvPreviewPrinter1;

    // Asked once the print dialog is confirmed, before the job: false prints
    // nothing (the page does not fit the paper, and the user said no).
    std::function<bool()> ConfirmPrint;

private:
    QPrintDialog* FPrintDialog1 = nullptr;
};

extern TfrmPrintPreview* frmPrintPreview;
