// PreviewWindow: the preview window, which shows the active case's covers on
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

class TPreviewWindow : public QDialog {
    Q_OBJECT

public:
    explicit TPreviewWindow(QWidget* parent = nullptr);
    ~TPreviewWindow() override;

    // --- Handlers ---------------------------------------------------------
    void PrintCommand(); // prints the page on the printer chosen in PrintDialog
    void CloseCommand(); // closes the window

    // --- Controls ---------------------------------------------------------
    QToolBar* ToolBar;
    QToolButton* PrintButton;
    QToolButton* CloseButton;
    TPreviewControl* PreviewControl;
    QPrintDialog* PrintDialog(); // on the program's printer; no options; made afresh at each call
    TPreviewPrinter PreviewPrinter;

    // Asked once the print dialog is confirmed, before the job: false prints
    // nothing (the page does not fit the paper, and the user said no).
    std::function<bool()> ConfirmPrint;

private:
    QPrintDialog* FPrintDialog = nullptr;
};

extern TPreviewWindow* PreviewWindow;
