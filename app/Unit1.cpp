#include "Unit1.h"

#include "Application.h"
#include "Icons.h"
#include "PictureSlot.h"
#include "Printer.h"
#include "WebLinks.h"
#include "WebPanel.h"
#include "covers/CoverPrinter.h"
#include "preview/PreviewControl.h"
#include "preview/PrintPreview.h"
#include "settings/Common.h"
#include "settings/Platform.h"
#include "settings/Unit3.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdint>
#include <utility>
#include <vector>

TfrmMain* frmMain = nullptr;

namespace {

// Connects a signal to a handler that runs guarded: an error ends the
// handler and is shown by the default error box.
template <class Sender, class Signal, class Handler>
void ConnectHandler(Sender* sender, Signal signal, QObject* context, Handler handler)
{
    QObject::connect(sender, signal, context, [handler] { Guarded(handler); });
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Cubrix 2.9"));
    setWindowIcon(TIconsModule::ProgramIcon());
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    CreateMenus();
    CreateToolBar();
    CreateTabs();
    CreateStatusBar();
    CreatePrinting();

    // Window of 450 x 449 with its frame, centred on the desktop.
    resize(442, 403 + menuBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), QSize(450, 449));
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    FormCreate();
}

TfrmMain::~TfrmMain() = default;

// ---------------------------------------------------------------------------
// Construction

void TfrmMain::CreateMenus()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    auto newAction = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut,
                            int icon) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        if (icon >= 0 && IconsModule)
            action->setIcon(IconsModule->Icon(icon));
        this->addAction(action); // shortcuts work with the menu closed
        return action;
    };
    auto addSeparator = [](QMenu* menu, const char* name) {
        QAction* separator = menu->addSeparator();
        separator->setObjectName(QLatin1String(name));
        return separator;
    };

    Archivo1 = MainMenu1->addMenu(QStringLiteral("&Archivo"));
    Archivo1->setObjectName(QStringLiteral("Archivo1"));
    NuevaPortada1 = newAction(Archivo1, "NuevaPortada1", QStringLiteral("&Nuevo"), QKeySequence(Qt::CTRL | Qt::Key_N), 57);
    ImprimirPortada1 =
        newAction(Archivo1, "ImprimirPortada1", QStringLiteral("&Imprimir"), QKeySequence(Qt::CTRL | Qt::Key_I), 63);
    VistaPrevia1 =
        newAction(Archivo1, "VistaPrevia1", QStringLiteral("&Vista previa"), QKeySequence(Qt::CTRL | Qt::Key_V), 64);
    N1 = addSeparator(Archivo1, "N1");
    Salir1 = newAction(Archivo1, "Salir1", QStringLiteral("&Salir"), QKeySequence(Qt::CTRL | Qt::Key_S), -1);

    Opciones1 = MainMenu1->addMenu(QStringLiteral("&Opciones"));
    Opciones1->setObjectName(QStringLiteral("Opciones1"));
    BuscarCaratula1 = Opciones1->addMenu(QStringLiteral("&Buscar Caratula"));
    BuscarCaratula1->setObjectName(QStringLiteral("BuscarCaratula1"));
    BuscarCaratula1->menuAction()->setObjectName(QStringLiteral("BuscarCaratula1Action"));
    MegaSearch1 = newAction(BuscarCaratula1, "MegaSearch1", QStringLiteral("&Mega Search"), {}, -1);
    CDCovers1 = newAction(BuscarCaratula1, "CDCovers1", QStringLiteral("&CDCovers"), {}, -1);
    Configurar1 = newAction(Opciones1, "Configurar1", QStringLiteral("&Configurar"), {}, 62);

    Edicion1 = MainMenu1->addMenu(QStringLiteral("A&yuda"));
    Edicion1->setObjectName(QStringLiteral("Edicion1"));
    CreadoporVeltrano1 = newAction(Edicion1, "CreadoporVeltrano1", QStringLiteral("Creado por Veltrano"), {}, -1);
    CreadoporVeltrano1->setEnabled(false);
    N2 = addSeparator(Edicion1, "N2");
    DescargarListerio201 =
        newAction(Edicion1, "DescargarListerio201", QStringLiteral("Descargar Listerio"), {}, -1);
    Web1 = newAction(Edicion1, "Web1", QStringLiteral("Web"), {}, -1);

    ConnectHandler(NuevaPortada1, &QAction::triggered, this, [this] { ToolButton7Click(); });
    ConnectHandler(Salir1, &QAction::triggered, this, [this] { Salir1Click(); });
    ConnectHandler(MegaSearch1, &QAction::triggered, this, [this] { MegaSearch1Click(); });
    ConnectHandler(CDCovers1, &QAction::triggered, this, [this] { CDCovers1Click(); });
    ConnectHandler(Web1, &QAction::triggered, this, [this] { Web1Click(); });
    ConnectHandler(DescargarListerio201, &QAction::triggered, this, [this] { DescargarListerio201Click(); });
    ConnectHandler(Configurar1, &QAction::triggered, this, [this] { Configurar1Click(); });
}

QToolButton* TfrmMain::AddToolButton(const char* name, const QString& hint, int icon)
{
    auto* button = new QToolButton(ToolBar1);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setFixedSize(25, 24);
    button->setIconSize(QSize(16, 16));
    if (IconsModule)
        button->setIcon(IconsModule->Icon(icon));
    button->setToolTip(hint);
    button->setStatusTip(hint); // automatic hints in status panel 0
    button->setFocusPolicy(Qt::NoFocus);
    ToolBar1->addWidget(button);
    return button;
}

void TfrmMain::CreateToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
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

    ToolButton7 = AddToolButton("ToolButton7", QStringLiteral("Nuevo"), 57);
    ToolButton8 = AddToolButton("ToolButton8", QStringLiteral("Imprimir"), 63);
    ToolButton9 = AddToolButton("ToolButton9", QStringLiteral("Vista Previa"), 64);
    ToolButton1 = addDivider("ToolButton1", 7);
    ToolButton10 = AddToolButton("ToolButton10", QStringLiteral("Configurar"), 62);
    ToolButton3 = addDivider("ToolButton3", 8);
    ToolButton11 = AddToolButton("ToolButton11", QStringLiteral("Editar imagen"), 26);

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

    ConnectHandler(ToolButton7, &QToolButton::clicked, this, [this] { ToolButton7Click(); });
    ConnectHandler(ToolButton11, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    ConnectHandler(sbCoverSearch, &QToolButton::clicked, this, [this] { sbCoverSearchClick(); });
    ConnectHandler(ToolButton10, &QToolButton::clicked, this, [this] { Configurar1Click(); });
}

TPictureSlot* TfrmMain::AddSlot(QWidget* tab, QGroupBox*& group, const char* groupName, const QString& caption,
                                const QRect& groupRect, const char* slotName, const QRect& slotRect)
{
    group = new QGroupBox(caption, tab);
    group->setObjectName(QLatin1String(groupName));
    group->setGeometry(groupRect);
    auto* slot = new TPictureSlot(group);
    slot->setObjectName(QLatin1String(slotName));
    slot->setGeometry(slotRect);
    slot->OnMouseUp = [this](TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                             int y) { Guarded([&] { imgBackCDMouseUp(sender, button, shift, x, y); }); };
    return slot;
}

void TfrmMain::CreateTabs()
{
    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* layout = new QVBoxLayout(Panel3);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(6);

    PageControl1 = new QTabWidget(Panel3);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setFixedSize(426, 232);
    PageControl1->tabBar()->setAttribute(Qt::WA_Hover); // hot-tracking tabs
    auto addTab = [this](const char* name, const QString& caption) {
        auto* page = new QWidget(PageControl1);
        page->setObjectName(QLatin1String(name));
        PageControl1->addTab(page, caption);
        return page;
    };
    tabCD = addTab("tabCD", QStringLiteral("CD"));
    tabDVD = addTab("tabDVD", QStringLiteral("DVD"));
    TabSheet1 = addTab("TabSheet1", QStringLiteral("VHS"));
    TabSheet2 = addTab("TabSheet2", QStringLiteral("CD Slim"));

    imgFrontCD = AddSlot(tabCD, GroupBox3, "GroupBox3", QStringLiteral("Frontal"), QRect(0, 8, 185, 193),
                         "imgFrontCD", QRect(7, 15, 172, 172));
    imgBackCD = AddSlot(tabCD, GroupBox4, "GroupBox4", QStringLiteral("Trasera"), QRect(190, 8, 224, 193),
                        "imgBackCD", QRect(5, 17, 212, 167));
    imgFrontDVD = AddSlot(tabDVD, GroupBox2, "GroupBox2", QStringLiteral("Completa"), QRect(96, 8, 225, 185),
                          "imgFrontDVD", QRect(4, 14, 216, 166));
    imgFrontVHS = AddSlot(TabSheet1, GroupBox1, "GroupBox1", QStringLiteral("Completa"), QRect(96, 8, 225, 185),
                          "imgFrontVHS", QRect(4, 14, 216, 166));
    imgCDSlim = AddSlot(TabSheet2, GroupBox5, "GroupBox5", QStringLiteral("Frontal"), QRect(104, 8, 185, 193),
                        "imgCDSlim", QRect(7, 15, 172, 172));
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

namespace {

// The paper's orientation for a case tab: portrait for the CD, landscape for
// the wide covers of DVD, VHS and CD Slim.
TPrinterOrientation TabOrientation(int tabIndex)
{
    switch (tabIndex) {
    case 1:
    case 2:
    case 3:
        return TPrinterOrientation::poLandscape;
    default:
        return TPrinterOrientation::poPortrait;
    }
}

} // namespace

void TfrmMain::CreatePrinting()
{
    ConnectHandler(ToolButton8, &QToolButton::clicked, this, [this] { ToolButton8Click(); });
    ConnectHandler(ImprimirPortada1, &QAction::triggered, this, [this] { ToolButton8Click(); });
    ConnectHandler(ToolButton9, &QToolButton::clicked, this, [this] { ToolButton9Click(); });
    ConnectHandler(VistaPrevia1, &QAction::triggered, this, [this] { ToolButton9Click(); });
}

bool TfrmMain::PrintCovers(bool PreviewOnly, QPainter* Canvas)
{
    FDrawingCovers = false;
    TCoverCollection covers;
    TCoverPrinter coverPrinter(&covers);

    struct TFace {
        const char* HeightKey;
        const char* WidthKey;
        TPictureSlot* Slot;
    };
    std::vector<TFace> faces;
    const int tab = PageControl1->currentIndex();
    switch (tab) {
    case 0:
        faces = {{"AltoFrontalCD", "AnchoFrontalCD", imgFrontCD}, {"AltoTraseraCD", "AnchoTraseraCD", imgBackCD}};
        break;
    case 1:
        faces = {{"AltoCompletaDVD", "AnchoCompletaDVD", imgFrontDVD}};
        break;
    case 2:
        faces = {{"AltoCompletaVHS", "AnchoCompletaVHS", imgFrontVHS}};
        break;
    case 3:
        faces = {{"AltoFrontalCDSlim", "AnchoFrontalCDSlim", imgCDSlim}};
        break;
    default:
        break;
    }
    // The orientation goes on the printer at once (the preview measures its
    // page before drawing) and again when the job starts.
    coverPrinter.Orientation = TabOrientation(tab);
    if (TPrinterDevice* printer = Printer())
        printer->SetOrientation(coverPrinter.Orientation);
    for (const TFace& face : faces) {
        TCover* cover = covers.Add();
        cover->Height = double(ReadMeasurement(QLatin1String(face.HeightKey)));
        cover->Width = double(ReadMeasurement(QLatin1String(face.WidthKey)));
        cover->Graphic = face.Slot->Graphic(); // by reference; null when the slot is empty
    }
    coverPrinter.Copies = FPrintCopies;
    coverPrinter.Title = windowTitle();

    FDrawingCovers = true;
    if (PreviewOnly)
        coverPrinter.DrawTo(Canvas);
    else
        coverPrinter.Print();
    FDrawingCovers = false;
    return true;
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

    // A cover that fails to draw ends the job with the covers before it: a
    // job that went out counts, and then the error is shown. Any error before
    // the job went out leaves the counter.
    const TQPrinterDevice& device = ProgramPrinter();
    const int jobsBefore = device.JobsEnded();
    std::exception_ptr failure;
    try {
        PrintCovers(false, nullptr);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && device.JobsEnded() == jobsBefore)
        std::rethrow_exception(failure);

    // Counted as the platform's 32-bit integers count: past the largest
    // value it goes on from the smallest.
    PrintedCount = std::int32_t(std::uint32_t(PrintedCount) + 1u);
    SetStatusPanelText(1, IntToStr(PrintedCount));
    WriteSetting(QStringLiteral("Datos"), QStringLiteral("Total"), StatusPanelText(1));
    if (failure)
        std::rethrow_exception(failure);
}

void TfrmMain::ToolButton9Click()
{
    if (!frmPrintPreview)
        return;
    QPrinter* printer = ProgramQPrinter();
    CheckPrinterReady(*printer);

    ProgramPrinter().SetOrientation(TabOrientation(PageControl1->currentIndex()));
    TPreviewControl* preview = frmPrintPreview->JvPreviewControl1;
    preview->Clear();
    preview->OnAddPage = [this](TPreviewControl* sender, int pageIndex, QPainter* canvas, const QRect& pageRect,
                                const QRect& printRect, bool& needMorePages) {
        PreviewAddPage(sender, pageIndex, canvas, pageRect, printRect, needMorePages);
    };
    preview->DeviceInfo().SetReferenceHandle(printer);
    FPreviewDrawError = nullptr;
    preview->Add();
    if (FPreviewDrawError) {
        // The page shows the covers drawn before the one that failed: the
        // error first, then the page, as a print job comes out and then
        // reports it.
        const std::exception_ptr error = std::exchange(FPreviewDrawError, nullptr);
        try {
            std::rethrow_exception(error);
        } catch (...) {
            TApplication::HandleException();
        }
    }
    frmPrintPreview->exec();
}

void TfrmMain::PreviewAddPage(TPreviewControl*, int, QPainter* Canvas, const QRect&, const QRect&,
                              bool& NeedMorePages)
{
    try {
        PrintCovers(true, Canvas);
    } catch (...) {
        if (!FDrawingCovers)
            throw; // a measurement that is not a number: no page to show
        FPreviewDrawError = std::current_exception();
    }
    NeedMorePages = false;
}
