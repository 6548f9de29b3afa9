#include "Unit1.h"

#include "CalibrationDialog.h"
#include "PictureSlot.h"
#include "ProgramInfo.h"
#include "Unit3.h"
#include "WebLinks.h"
#include "WebPanel.h"
#include "covers/CaseCovers.h"
#include "covers/CoverPrinter.h"
#include "covers/PrinterCorrection.h"
#include "preview/PreviewControl.h"
#include "preview/PrintPreview.h"
#include "printing/Printer.h"
#include "settings/Common.h"
#include "settings/Platform.h"
#include "ui/Application.h"
#include "ui/Windows.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdint>
#include <iterator>

TfrmMain* frmMain = nullptr;

namespace {

// The designer names of the case tabs, in the order of the cases.
constexpr const char* CaseTabs[] = {"tabCD", "tabDVD", "TabSheet1", "TabSheet2"};
static_assert(std::size(CaseTabs) == std::size(Cases));

// Where each face's slot sits on its case's tab, in the order of the slots:
// the slot's member and designer name, its group box's, and their places
// (the group on the tab, the slot in the group).
struct TSlotPlace {
    TPictureSlot* TfrmMain::*Member;
    const char* Name;
    const char* Group;
    QRect GroupRect;
    QRect SlotRect;
};
const TSlotPlace SlotPlaces[] = {
    {&TfrmMain::imgFrontCD, "imgFrontCD", "GroupBox3", QRect(0, 8, 185, 193), QRect(7, 15, 172, 172)},
    {&TfrmMain::imgBackCD, "imgBackCD", "GroupBox4", QRect(190, 8, 224, 193), QRect(5, 17, 212, 167)},
    {&TfrmMain::imgFrontDVD, "imgFrontDVD", "GroupBox2", QRect(96, 8, 225, 185), QRect(4, 14, 216, 166)},
    {&TfrmMain::imgFrontVHS, "imgFrontVHS", "GroupBox1", QRect(96, 8, 225, 185), QRect(4, 14, 216, 166)},
    {&TfrmMain::imgCDSlim, "imgCDSlim", "GroupBox5", QRect(104, 8, 185, 193), QRect(7, 15, 172, 172)},
};
static_assert(std::size(SlotPlaces) == SlotCount);

const TSlotPlace& PlaceOf(TSlot slot)
{
    return SlotPlaces[static_cast<std::size_t>(slot)];
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QLatin1String(ProgramTitle));
    setWindowIcon(TIconsModule::ProgramIcon());
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    CreateMenus();
    CreateToolBar();
    CreateTabs();
    CreateStatusBar();

    // Window of 450 x 449 with its frame, centred on the desktop.
    resize(442, 403 + menuBar()->sizeHint().height());
    CentreOnScreen(this, QSize(450, 449));

    FormCreate();
}

TfrmMain::~TfrmMain() = default;

// ---------------------------------------------------------------------------
// Construction

QAction* TfrmMain::AddMenuEntry(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut,
                                std::optional<TIcon> icon, void (TfrmMain::*handler)())
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    if (icon && IconsModule)
        action->setIcon(IconsModule->Icon(*icon));
    addAction(action); // shortcuts work with the menu closed
    if (handler)
        ConnectGuarded(action, &QAction::triggered, this, handler);
    return action;
}

void TfrmMain::CreateMenus()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    auto addMenu = [](auto* parent, const char* name, const QString& caption) {
        QMenu* menu = parent->addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        return menu;
    };
    auto addSeparator = [](QMenu* menu, const char* name) {
        QAction* separator = menu->addSeparator();
        separator->setObjectName(QLatin1String(name));
        return separator;
    };
    const QKeySequence none;

    Archivo1 = addMenu(MainMenu1, "Archivo1", QStringLiteral("&Archivo"));
    NuevaPortada1 = AddMenuEntry(Archivo1, "NuevaPortada1", QStringLiteral("&Nuevo"),
                                 QKeySequence(Qt::CTRL | Qt::Key_N), TIcon::New, &TfrmMain::ToolButton7Click);
    ImprimirPortada1 = AddMenuEntry(Archivo1, "ImprimirPortada1", QStringLiteral("&Imprimir"),
                                    QKeySequence(Qt::CTRL | Qt::Key_I), TIcon::Print, &TfrmMain::ToolButton8Click);
    VistaPrevia1 = AddMenuEntry(Archivo1, "VistaPrevia1", QStringLiteral("&Vista previa"),
                                QKeySequence(Qt::CTRL | Qt::Key_V), TIcon::Preview, &TfrmMain::ToolButton9Click);
    N1 = addSeparator(Archivo1, "N1");
    Salir1 = AddMenuEntry(Archivo1, "Salir1", QStringLiteral("&Salir"), QKeySequence(Qt::CTRL | Qt::Key_S), {},
                          &TfrmMain::Salir1Click);

    Opciones1 = addMenu(MainMenu1, "Opciones1", QStringLiteral("&Opciones"));
    BuscarCaratula1 = addMenu(Opciones1, "BuscarCaratula1", QStringLiteral("&Buscar Caratula"));
    BuscarCaratula1->menuAction()->setObjectName(QStringLiteral("BuscarCaratula1Action"));
    MegaSearch1 = AddMenuEntry(BuscarCaratula1, "MegaSearch1", QStringLiteral("&Mega Search"), none, {},
                               &TfrmMain::MegaSearch1Click);
    CDCovers1 = AddMenuEntry(BuscarCaratula1, "CDCovers1", QStringLiteral("&CDCovers"), none, {},
                             &TfrmMain::CDCovers1Click);
    Configurar1 = AddMenuEntry(Opciones1, "Configurar1", QStringLiteral("&Configurar"), none, TIcon::Configure,
                               &TfrmMain::Configurar1Click);
    CalibratePrinter = AddMenuEntry(Opciones1, "CalibratePrinter", QStringLiteral("Calibrar impresora…"), none, {},
                                    &TfrmMain::CalibratePrinterCommand);

    Edicion1 = addMenu(MainMenu1, "Edicion1", QStringLiteral("A&yuda"));
    CreadoporVeltrano1 = AddMenuEntry(Edicion1, "CreadoporVeltrano1", QStringLiteral("Creado por Veltrano"), none, {},
                                      nullptr);
    CreadoporVeltrano1->setEnabled(false);
    N2 = addSeparator(Edicion1, "N2");
    DescargarListerio201 = AddMenuEntry(Edicion1, "DescargarListerio201", QStringLiteral("Descargar Listerio"), none,
                                        {}, &TfrmMain::DescargarListerio201Click);
    Web1 = AddMenuEntry(Edicion1, "Web1", QStringLiteral("Web"), none, {}, &TfrmMain::Web1Click);
}

QToolButton* TfrmMain::AddCommandButton(const char* name, const QString& hint, TIcon icon,
                                        void (TfrmMain::*handler)())
{
    QToolButton* button = AddToolButton(ToolBar1, name, hint, icon);
    button->setFixedSize(25, 24);
    button->setStatusTip(hint); // automatic hints in status panel 0
    ConnectGuarded(button, &QToolButton::clicked, this, handler);
    return button;
}

void TfrmMain::CreateToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(TIconsModule::IconSize, TIconsModule::IconSize));
    ToolBar1->setMinimumHeight(24);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    auto addDivider = [this](const char* name, int width) {
        auto* divider = new QWidget(ToolBar1);
        divider->setFixedWidth(width);
        QAction* action = ToolBar1->addWidget(divider);
        action->setObjectName(QLatin1String(name));
        divider->setObjectName(QLatin1String(name));
        return action;
    };

    ToolButton7 = AddCommandButton("ToolButton7", QStringLiteral("Nuevo"), TIcon::New, &TfrmMain::ToolButton7Click);
    ToolButton8 = AddCommandButton("ToolButton8", QStringLiteral("Imprimir"), TIcon::Print,
                                   &TfrmMain::ToolButton8Click);
    ToolButton9 = AddCommandButton("ToolButton9", QStringLiteral("Vista Previa"), TIcon::Preview,
                                   &TfrmMain::ToolButton9Click);
    ToolButton1 = addDivider("ToolButton1", 7);
    ToolButton10 = AddCommandButton("ToolButton10", QStringLiteral("Configurar"), TIcon::Configure,
                                    &TfrmMain::Configurar1Click);
    ToolButton3 = addDivider("ToolButton3", 8);
    ToolButton11 = AddCommandButton("ToolButton11", QStringLiteral("Editar imagen"), TIcon::EditPicture,
                                    &TfrmMain::SpeedButton6Click);

    // The rest of the bar: the cover search box.
    Panel1 = new QWidget(ToolBar1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(Panel1);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(4);
    Label2 = new QLabel(QStringLiteral("Buscar carátula:"), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    txtCoverSearch = new QLineEdit(Panel1);
    txtCoverSearch->setObjectName(QStringLiteral("txtCoverSearch"));
    txtCoverSearch->setFixedWidth(105);
    txtCoverSearch->installEventFilter(this);
    sbCoverSearch = new QToolButton(Panel1);
    sbCoverSearch->setObjectName(QStringLiteral("sbCoverSearch"));
    sbCoverSearch->setAutoRaise(true);
    sbCoverSearch->setFixedSize(23, 22);
    sbCoverSearch->setIcon(QIcon(QStringLiteral(":/icons/search.png")));
    sbCoverSearch->setFocusPolicy(Qt::NoFocus);
    Label2->setBuddy(txtCoverSearch);
    layout->addWidget(Label2);
    layout->addWidget(txtCoverSearch);
    layout->addWidget(sbCoverSearch);
    layout->addStretch(1);
    ToolBar1->addWidget(Panel1);
    ConnectGuarded(sbCoverSearch, &QToolButton::clicked, this, &TfrmMain::sbCoverSearchClick);
}

void TfrmMain::CreateTabs()
{
    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* layout = new QVBoxLayout(Panel3);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(6);

    // A tab per case, a group per face holding the face's slot.
    PageControl1 = new QTabWidget(Panel3);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setFixedSize(426, 232);
    PageControl1->tabBar()->setAttribute(Qt::WA_Hover); // hot-tracking tabs
    for (std::size_t c = 0; c < std::size(Cases); ++c) {
        auto* tab = new QWidget(PageControl1);
        tab->setObjectName(QLatin1String(CaseTabs[c]));
        PageControl1->addTab(tab, CaseText(Cases[c].Caption));
        for (const TFace& face : Cases[c].Faces) {
            const TSlotPlace& place = PlaceOf(face.Slot);
            auto* group = new QGroupBox(CaseText(face.Caption), tab);
            group->setObjectName(QLatin1String(place.Group));
            group->setGeometry(place.GroupRect);
            auto* slot = new TPictureSlot(group);
            slot->setObjectName(QLatin1String(place.Name));
            slot->setGeometry(place.SlotRect);
            slot->OnMouseUp = [this](TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                     int x, int y) { Guarded([&] { imgBackCDMouseUp(sender, button, shift, x, y); }); };
            this->*place.Member = slot;
        }
    }
    PageControl1->setCurrentIndex(0);

    Label1 = new QLabel(
        QStringLiteral("Si te gusta este programa visita nuestro patrocinador (puedes maximizar para verlo completo):"),
        Panel3);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    layout->addWidget(PageControl1, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(Label1);
    layout->addStretch(1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setHandleWidth(3);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(Panel3);
    Splitter->addWidget(Panel2);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    Splitter->setSizes({300, 84});
    Splitter->handle(1)->setCursor(Qt::SizeVerCursor);
    setCentralWidget(Splitter);
}

TPictureSlot* TfrmMain::Slot(TSlot slot) const
{
    return this->*PlaceOf(slot).Member;
}

void TfrmMain::CreateStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
    const int widths[] = {300, 30, 0};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameShape(QFrame::NoFrame);
        if (widths[i] > 0)
            panel->setFixedWidth(widths[i]);
        panel->setAlignment(i == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        StatusBar1->addWidget(panel, widths[i] > 0 ? 0 : 1);
        StatusPanels.append(panel);
    }
}

// ---------------------------------------------------------------------------
// Start-up

void TfrmMain::FormCreate()
{
    ConfigFileName = ConfigFileNameFor(Platform::SettingsFolder());
    OpenPictureDialog1.InitialDir = ReadSetting(QStringLiteral("Configuracion"), QStringLiteral("Caratulas"), QString());
    PrintedCount = StrToIntDef(ReadSetting(QStringLiteral("Datos"), QStringLiteral("Total"), QStringLiteral("0")), 0);
    SetStatusPanelText(1, IntToStr(PrintedCount));
}

void TfrmMain::SetStatusPanelText(int index, const QString& text)
{
    if (index >= 0 && index < StatusPanels.size())
        StatusPanels[index]->setText(text);
}

QString TfrmMain::StatusPanelText(int index) const
{
    return index >= 0 && index < StatusPanels.size() ? StatusPanels[index]->text() : QString();
}

// ---------------------------------------------------------------------------
// Events

bool TfrmMain::event(QEvent* event)
{
    if (event->type() == QEvent::Paint && !FShown) {
        // The window is on screen: now the news panel starts, so loading the
        // web engine never holds up the first paint.
        FShown = true;
        QTimer::singleShot(0, this, [this] { Guarded([this] { FormShow(); }); });
    }
    if (event->type() == QEvent::StatusTip) {
        // Automatic hints: the hint of the control under the mouse.
        SetStatusPanelText(0, static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease && watched == txtCoverSearch) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            int code = key->key();
            const auto shift = key->modifiers();
            Guarded([&] { txtCoverSearchKeyUp(code, shift); });
        }
    }
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(watched)) {
        // The menu's shortcuts come before the edit box's own keys (Ctrl+V
        // previews, it does not paste).
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const QAction* action : actions()) {
            if (!action->shortcut().isEmpty() && action->shortcut() == pressed && action->isEnabled()) {
                event->ignore();
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        UpdateFormatSettings(); // the user changed the regional settings
    QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------------------
// Handlers

void TfrmMain::Salir1Click()
{
    QApplication::quit();
}

void TfrmMain::Configurar1Click()
{
    // However the dialog was closed, the counter may have been reset.
    if (frmConfiguration)
        frmConfiguration->exec();
    SetStatusPanelText(1, IntToStr(PrintedCount));
}

void TfrmMain::ToolButton7Click()
{
    // New: the CD, DVD and VHS slots; the CD Slim slot keeps its picture.
    imgFrontCD->Clear();
    imgBackCD->Clear();
    imgFrontDVD->Clear();
    imgFrontVHS->Clear();
}

void TfrmMain::imgBackCDMouseUp(TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers, int, int)
{
    if (!sender)
        return;
    switch (button) {
    case Qt::LeftButton:
        if (OpenPictureDialog1.Execute(this))
            sender->LoadFromFile(OpenPictureDialog1.FileName);
        break;
    case Qt::RightButton:
        sender->Clear();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Web links, cover search, news panel and external editor

void TfrmMain::MegaSearch1Click()
{
    ShellOpen(QString::fromLatin1(WebLinks::MegaSearchSite));
}

void TfrmMain::CDCovers1Click()
{
    ShellOpen(QString::fromLatin1(WebLinks::CDCoversSite));
}

void TfrmMain::Web1Click()
{
    ShellOpen(WebLinks::MakerHome());
}

void TfrmMain::DescargarListerio201Click()
{
    ShellOpen(WebLinks::ListerioDownload());
}

void TfrmMain::sbCoverSearchClick()
{
    ShellOpen(WebLinks::CoverSearchAddress(txtCoverSearch->text()));
}

void TfrmMain::txtCoverSearchKeyUp(int& key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        sbCoverSearchClick();
}

void TfrmMain::FormShow()
{
    if (WebBrowser1 || Label3)
        return;
    const TWebPanelOutcome panel = CreateWebBrowser(Panel2, QUrl(WebLinks::NewsPage()));
    if (panel.Browser) {
        WebBrowser1 = panel.Browser;
        Panel2->layout()->addWidget(WebBrowser1);
        return;
    }
    // The panel is a small extra: without the web engine the program works
    // on, and the panel says so in a line.
    qWarning("The news panel cannot be shown: %s", qPrintable(panel.Problem));
    Label3 = new QLabel(QStringLiteral("El panel de noticias no está disponible."), Panel2);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setToolTip(panel.Problem);
    Panel2->layout()->addWidget(Label3);
}

void TfrmMain::SpeedButton6Click()
{
    if (!OpenPictureDialog1.Execute(this))
        return;
    const QString editor = ReadSetting(QStringLiteral("Configuracion"), QStringLiteral("Photoshop"), QString());
    // The editor is started directly with the picture as its one argument:
    // no shell, so a path with blanks works and nothing else can be run.
    if (!editor.isEmpty())
        Platform::StartProgram(editor, {OpenPictureDialog1.FileName});
}

// ---------------------------------------------------------------------------
// Printing and preview

TPrintOutcome TfrmMain::PrintCovers(bool PreviewOnly, QPainter* Canvas)
{
    const int tab = PageControl1->currentIndex();
    TCoverCollection covers;
    TCoverPrinter coverPrinter(&covers);
    // The preview measures its page before drawing: the orientation goes on
    // the printer at once. A job turns the printer only once its covers are
    // checked, so a Print refused leaves the next print dialog as it was.
    coverPrinter.Orientation = OrientationAt(tab);
    if (TPrinterDevice* printer = Printer(); printer && PreviewOnly)
        printer->SetOrientation(coverPrinter.Orientation);
    const TCase* active = CaseAt(tab);
    if (active)
        AddCaseCovers(covers, *active, [this](TSlot slot) { return Slot(slot)->Graphic(); });
    if (active && !PreviewOnly)
        coverPrinter.ConfirmMisfit = [active](const TMisfit& misfit) { return AskToPrintMisfit(*active, misfit); };
    coverPrinter.Copies = FPrintCopies;
    coverPrinter.Title = windowTitle();
    return PreviewOnly ? coverPrinter.DrawTo(Canvas) : coverPrinter.Print();
}

QPrintDialog* TfrmMain::PrintDialog1()
{
    // Made at each use: it lists the printers there are now (and start-up
    // does not wait for the print system's list).
    return RenewPrintDialog(FPrintDialog1, this, QAbstractPrintDialog::PrintToFile);
}

void TfrmMain::ToolButton8Click()
{
    if (PrintDialog1()->exec() != QDialog::Accepted)
        return;
    FPrintCopies = ProgramQPrinter()->copyCount();
    CheckPrinterReady(*ProgramQPrinter());
    // A job that went out counts, also when a cover failed to draw on it;
    // then the failure is shown. Anything that stopped the job before it
    // went out leaves the counter.
    const TPrintOutcome printed = PrintCovers(false, nullptr);
    if (printed.JobSent)
        CountPrintedJob();
    printed.RaiseFailure();
}

void TfrmMain::CountPrintedJob()
{
    // Counted as the platform's 32-bit integers count: past the largest
    // value it goes on from the smallest.
    PrintedCount = std::int32_t(std::uint32_t(PrintedCount) + 1u);
    SetStatusPanelText(1, IntToStr(PrintedCount));
    WriteSetting(QStringLiteral("Datos"), QStringLiteral("Total"), StatusPanelText(1));
}

void TfrmMain::ToolButton9Click()
{
    if (!frmPrintPreview)
        return;
    CheckPrinterReady(*ProgramQPrinter());
    ProgramPrinter().SetOrientation(OrientationAt(PageControl1->currentIndex()));

    TPreviewControl* preview = frmPrintPreview->JvPreviewControl1;
    preview->Clear();
    TPrintOutcome drawn;
    preview->OnAddPage = [this, &drawn](TPreviewControl* sender, int pageIndex, QPainter* canvas,
                                        const QRect& pageRect, const QRect& printRect, bool& needMorePages) {
        drawn = PreviewAddPage(sender, pageIndex, canvas, pageRect, printRect, needMorePages);
    };
    const auto unbind = qScopeGuard([preview] { preview->OnAddPage = nullptr; });
    preview->DeviceInfo().SetReferenceHandle(&ProgramPrinter());
    // Printed from the preview, its page is checked against the paper as a
    // job is.
    frmPrintPreview->ConfirmPrint = [this] { return ConfirmPreviewFits(); };
    const auto unhook = qScopeGuard([] { frmPrintPreview->ConfirmPrint = nullptr; });
    preview->Add(); // a measurement the number rule refuses ends the command here
    // The page shows the covers drawn before one that failed: the error
    // first, then the page, as a print job comes out and then reports it.
    Guarded([&] { drawn.RaiseFailure(); });
    frmPrintPreview->exec();
}

bool TfrmMain::ConfirmPreviewFits()
{
    // The preview's page lies on the paper from its corner, one canvas for
    // all covers, as the preview drew it.
    const TCase* active = CaseAt(PageControl1->currentIndex());
    if (!active)
        return true;
    TCoverCollection covers;
    AddCaseCovers(covers, *active, [this](TSlot slot) { return Slot(slot)->Graphic(); });
    const TCoverLayout layout = StackCovers(covers);
    const std::optional<TMisfit> misfit =
        FindMisfit(covers, layout, ProgramPrinter().PrintableArea(), ProgramPrinter().Correction(), QPoint(0, 0));
    return !misfit || AskToPrintMisfit(*active, *misfit);
}

bool TfrmMain::AskToPrintMisfit(const TCase& printed, const TMisfit& misfit)
{
    const auto cm = [](double value) { return QString::number(value, 'f', 1).replace(u'.', DecimalSeparator); };
    const std::string_view face = printed.Faces[std::size_t(misfit.Cover)].Caption;
    const QString question =
        QStringLiteral("La carátula «%1» no cabe en el área imprimible del papel (%2 cm de %3 cm). "
                       "¿Imprimir de todos modos?")
            .arg(QString::fromUtf8(face.data(), qsizetype(face.size())), cm(misfit.NeedCm), cm(misfit.HaveCm));
    return TApplication::Ask(question);
}

void TfrmMain::CalibratePrinterCommand()
{
    QPrinter& qprinter = *ProgramQPrinter();
    TKeptPrinterChoices kept(qprinter);
    qprinter.setOutputFileName(QString()); // a printer, never a file
    QPrintDialog dialog(&qprinter, this);
    dialog.setObjectName(QStringLiteral("CalibrationPrintDialog"));
    dialog.setOptions({});
    // One sheet: no copies to choose.
    for (QSpinBox* copies : dialog.findChildren<QSpinBox*>(QStringLiteral("copies")))
        copies->setEnabled(false);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CheckPrinterReady(qprinter);
    const QString queue = qprinter.printerName();
    const TCalibrationRulers rulers = PrintCalibrationSheet();
    TCalibrationDialog calibration(queue, rulers, this);
    calibration.exec();
}

TCalibrationRulers TfrmMain::PrintCalibrationSheet()
{
    TQPrinterDevice& printer = ProgramPrinter();
    printer.SetTitle(windowTitle());
    printer.SetCopies(1);
    printer.SetOrientation(TPrinterOrientation::poPortrait);
    // The sheet measures what the printer does: it is drawn as it is.
    printer.SetCorrecting(false);
    const auto correcting = qScopeGuard([&printer] { printer.SetCorrecting(true); });
    const TPrintableArea area = printer.PrintableArea();
    RunJob(printer, [&](TPrintOutcome& outcome) {
        QPainter& canvas = printer.Canvas();
        canvas.save();
        canvas.translate(-area.Printable.topLeft()); // the sheet is drawn from the paper's corner
        DrawCalibrationSheet(canvas, area);
        canvas.restore();
        ++outcome.Drawn;
    }).RaiseFailure();
    return CalibrationRulers(area);
}

TPrintOutcome TfrmMain::PreviewAddPage(TPreviewControl*, int, QPainter* Canvas, const QRect&, const QRect&,
                                       bool& NeedMorePages)
{
    NeedMorePages = false;
    return PrintCovers(true, Canvas);
}
