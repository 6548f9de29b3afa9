/*
 * Shows pages in a dialog, a toolbar above and the preview control filling the rest, and sends
 * them to the program's printer on request. The control is a child of the dialog, and the printer
 * object holds a plain pointer to it, set in the constructor. Each print goes through the dialog
 * first and may be stopped there or by the ConfirmPrint callback; the outcome of the job is then
 * asked to raise what went wrong.
 */
#include "PrintPreview.h"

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

TfrmPrintPreview* frmPrintPreview = nullptr;

TfrmPrintPreview::TfrmPrintPreview(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPrintPreview"));
    setWindowTitle(QStringLiteral("Vista previa"));
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(TIconsModule::IconSize, TIconsModule::IconSize));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    tbPrint = AddToolButton(ToolBar1, "tbPrint", QStringLiteral("Imprimir"), TIcon::Print);
    tbClose = AddToolButton(ToolBar1, "tbClose", QStringLiteral("Cerrar"), TIcon::Close);
    layout->addWidget(ToolBar1);

    JvPreviewControl1 = new TPreviewControl(this);
    JvPreviewControl1->setObjectName(QStringLiteral("JvPreviewControl1"));
    // The stretch of 1 gives the control all the height the toolbar leaves.
    layout->addWidget(JvPreviewControl1, 1);

    JvPreviewPrinter1.PrintPreview = JvPreviewControl1;
    JvPreviewPrinter1.Title = QLatin1String(ProgramTitle);

    ConnectGuarded(tbPrint, &QToolButton::clicked, this, &TfrmPrintPreview::tbPrintClick);
    ConnectGuarded(tbClose, &QToolButton::clicked, this, &TfrmPrintPreview::tbCloseClick);

    // 573 x 536 with its frame (4 pixels at the sides and the bottom, a
    // caption of 23), centred on the screen.
    resize(573 - 8, 536 - 27);
    CentreOnScreen(this, QSize(573, 536));
}

TfrmPrintPreview::~TfrmPrintPreview() = default;

QPrintDialog* TfrmPrintPreview::PrintDialog1()
{
    // Made at each use, as the main window's.
    return RenewPrintDialog(FPrintDialog1, this, {});
}

// The device pointer is set again for each job, after the last point where the user can back out,
// so a cancelled print leaves the printer object as it was.
void TfrmPrintPreview::tbPrintClick()
{
    if (PrintDialog1()->exec() != QDialog::Accepted)
        return;
    CheckPrinterReady(*ProgramQPrinter());
    if (ConfirmPrint && !ConfirmPrint())
        return;
    JvPreviewPrinter1.Printer = &ProgramPrinter();
    JvPreviewPrinter1.Print().RaiseFailure();
}

void TfrmPrintPreview::tbCloseClick()
{
    close();
}
