#include "PrintPreview.h"

#include "PreviewControl.h"
#include "app/Application.h"
#include "app/Icons.h"
#include "app/Printer.h"

#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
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
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    auto addButton = [this](const char* name, const QString& hint, int icon) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QLatin1String(name));
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        if (IconsModule)
            button->setIcon(IconsModule->Icon(icon));
        button->setToolTip(hint);
        button->setFocusPolicy(Qt::NoFocus);
        ToolBar1->addWidget(button);
        return button;
    };
    tbPrint = addButton("tbPrint", QStringLiteral("Imprimir"), 63);
    tbClose = addButton("tbClose", QStringLiteral("Cerrar"), 79);
    layout->addWidget(ToolBar1);

    JvPreviewControl1 = new TPreviewControl(this);
    JvPreviewControl1->setObjectName(QStringLiteral("JvPreviewControl1"));
    layout->addWidget(JvPreviewControl1, 1);

    JvPreviewPrinter1.PrintPreview = JvPreviewControl1;
    JvPreviewPrinter1.Title = QStringLiteral("Cubrix 2.9");

    connect(tbPrint, &QToolButton::clicked, this, [this] { Guarded([this] { tbPrintClick(); }); });
    connect(tbClose, &QToolButton::clicked, this, [this] { Guarded([this] { tbCloseClick(); }); });

    // 573 x 536 with its frame (4 pixels at the sides and the bottom, a
    // caption of 23), centred on the screen.
    resize(573 - 8, 536 - 27);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), QSize(573, 536));
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TfrmPrintPreview::~TfrmPrintPreview() = default;

QPrintDialog* TfrmPrintPreview::PrintDialog1()
{
    // Made at each use, as the main window's.
    return RenewPrintDialog(FPrintDialog1, this, {});
}

void TfrmPrintPreview::tbPrintClick()
{
    if (PrintDialog1()->exec() != QDialog::Accepted)
        return;
    CheckPrinterReady(*ProgramQPrinter());
    JvPreviewPrinter1.Printer = &ProgramPrinter();
    JvPreviewPrinter1.Print();
}

void TfrmPrintPreview::tbCloseClick()
{
    close();
}
