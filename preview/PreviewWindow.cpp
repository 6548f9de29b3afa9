/*
 * Puts up a dialog with a toolbar over a preview control and prints what that control holds. The
 * constructor ties the control and the job's title to the printer object once, so that a print has
 * only the device left to supply. A print passes the dialog, the readiness check and the optional
 * question in that order before the job starts; a refusal at the dialog or the question leaves
 * quietly with nothing printed.
 */
#include "PreviewWindow.h"

#include "PreviewControl.h"
#include "ProgramInfo.h"
#include "printing/Printer.h"
#include "ui/Application.h"
#include "ui/Windows.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TPreviewWindow* PreviewWindow = nullptr;

TPreviewWindow::TPreviewWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(QStringLiteral("Vista previa"));
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(TIconsModule::IconSize, TIconsModule::IconSize));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    PrintButton = AddToolButton(ToolBar, "PrintButton", QStringLiteral("Imprimir"), TIcon::Print);
    CloseButton = AddToolButton(ToolBar, "CloseButton", QStringLiteral("Cerrar"), TIcon::Close);
    layout->addWidget(ToolBar);

    PreviewControl = new TPreviewControl(this);
    PreviewControl->setObjectName(QStringLiteral("PreviewControl"));
    layout->addWidget(PreviewControl, 1);

    PreviewPrinter.PrintPreview = PreviewControl;
    PreviewPrinter.Title = QLatin1String(ProgramTitle);

    ConnectGuarded(PrintButton, &QToolButton::clicked, this, &TPreviewWindow::PrintCommand);
    ConnectGuarded(CloseButton, &QToolButton::clicked, this, &TPreviewWindow::CloseCommand);

    // 573 x 536 with its frame (4 pixels at the sides and the bottom, a
    // caption of 23), centred on the screen.
    resize(573 - 8, 536 - 27);
    // This size counts the frame, while the resize above sets the inside alone: 573 - 8 = 565 by
    // 536 - 27 = 509.
    CentreOnScreen(this, QSize(573, 536));
}

TPreviewWindow::~TPreviewWindow() = default;

QPrintDialog* TPreviewWindow::PrintDialog()
{
    // Made at each use, as the main window's.
    return RenewPrintDialog(FPrintDialog, this, {});
}

void TPreviewWindow::PrintCommand()
{
    if (PrintDialog()->exec() != QDialog::Accepted)
        return;
    // Checked only now, since the dialog is where the user picks the printer. A ConfirmPrint that
    // was never set counts as a yes.
    CheckPrinterReady(*ProgramQPrinter());
    if (ConfirmPrint && !ConfirmPrint())
        return;
    PreviewPrinter.Printer = &ProgramPrinter();
    PreviewPrinter.Print().RaiseFailure();
}

void TPreviewWindow::CloseCommand()
{
    close();
}
