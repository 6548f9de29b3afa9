/*
 * Builds the main window in code and connects its menus, buttons and picture slots to the handlers
 * that load pictures, print, preview, calibrate a printer and open web pages. The pictures live in
 * the slots, and each print or preview gathers them afresh from the current tab. PrintCommand and
 * PreviewCommand meet in PrintCovers, the one sending a job, the other drawing on the painter the
 * preview control hands over. PrintedCount is shared with the configuration dialog, which can
 * reset it, so the status panel is refreshed after that dialog closes. Failures travel as
 * exceptions or inside a TPrintOutcome, whose RaiseFailure the callers must run.
 */
#include "MainWindow.h"

#include "CalibrationDialog.h"
#include "PictureSlot.h"
#include "ProgramInfo.h"
#include "ConfigurationDialog.h"
#include "WebLinks.h"
#include "WebPanel.h"
#include "covers/CaseCovers.h"
#include "covers/CoverPrinter.h"
#include "covers/PrinterCorrection.h"
#include "preview/PreviewControl.h"
#include "preview/PreviewWindow.h"
#include "printing/Printer.h"
#include "settings/Common.h"
#include "base/Platform.h"
#include "ui/Platform.h"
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

TMainWindow* MainWindow = nullptr;

namespace {

// The object names of the case tabs, in the order of the cases.
constexpr const char* CaseTabNames[] = {"tabCD", "tabDVD", "tabVHS", "tabCDSlim"};
// A case added without a tab name stops the build here instead of making CreateTabs read past the
// array.
static_assert(std::size(CaseTabNames) == std::size(Cases));

// Where each face's slot sits on its case's tab, in the order of the slots:
// the slot's member and object name, its group box's, and their places
// (the group on the tab, the slot in the group).
struct TSlotPlace {
    // A pointer to member lets the table name the slot before any window exists: CreateTabs stores
    // the new slot through it and Slot() reads it back.
    TPictureSlot* TMainWindow::*Member;
    const char* Name;
    const char* Group;
    QRect GroupRect;
    QRect SlotRect;
};
const TSlotPlace SlotPlaces[] = {
    {&TMainWindow::imgFrontCD, "imgFrontCD", "FrontCDGroup", QRect(0, 8, 185, 193), QRect(7, 15, 172, 172)},
    {&TMainWindow::imgBackCD, "imgBackCD", "BackCDGroup", QRect(190, 8, 224, 193), QRect(5, 17, 212, 167)},
    {&TMainWindow::imgFrontDVD, "imgFrontDVD", "FrontDVDGroup", QRect(96, 8, 225, 185), QRect(4, 14, 216, 166)},
    {&TMainWindow::imgFrontVHS, "imgFrontVHS", "FrontVHSGroup", QRect(96, 8, 225, 185), QRect(4, 14, 216, 166)},
    {&TMainWindow::imgCDSlim, "imgCDSlim", "CDSlimGroup", QRect(104, 8, 185, 193), QRect(7, 15, 172, 172)},
};
// This checks the number of rows, not their order. Two rows swapped would still compile and put
// each picture in the other's member.
static_assert(std::size(SlotPlaces) == SlotCount);

// Uses the enumerator's value as the row number without a range check, so TSlot's values must run
// from 0 in the order of the table.
const TSlotPlace& PlaceOf(TSlot slot)
{
    return SlotPlaces[static_cast<std::size_t>(slot)];
}

} // namespace

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QLatin1String(ProgramTitle));
    setWindowIcon(TIconsModule::ProgramIcon());
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    CreateMenus();
    CreateToolBar();
    CreateTabs();
    CreateStatusBar();

    // Window of 450 x 449 with its frame, centred on the desktop.
    resize(442, 403 + menuBar()->sizeHint().height());
    // The outer size is given as numbers because a window not yet shown has no frame to measure.
    CentreOnScreen(this, QSize(450, 449));

    // Comes last because it writes the counter into status panel 1. Before CreateStatusBar that
    // panel does not exist, and SetStatusPanelText would pass over the text without a word.
    FormCreate();
}

TMainWindow::~TMainWindow() = default;

// ---------------------------------------------------------------------------
// Construction

QAction* TMainWindow::AddMenuEntry(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut,
                                std::optional<TIcon> icon, void (TMainWindow::*handler)())
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    // Without an icon, or without the icons module, the entry is made all the same and only lacks
    // its picture.
    if (icon && IconsModule)
        action->setIcon(IconsModule->Icon(*icon));
    // This also fills the window's actions() list, which eventFilter searches for shortcuts that
    // must win over the search box.
    addAction(action); // shortcuts work with the menu closed
    // A null handler makes an entry that does nothing when chosen, as for MakerAction.
    if (handler)
        ConnectGuarded(action, &QAction::triggered, this, handler);
    return action;
}

void TMainWindow::CreateMenus()
{
    MenuBar = menuBar();
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    // The parent is a generic parameter because menus hang from the menu bar and, for the cover
    // search, from another menu.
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
    // An empty sequence tells AddMenuEntry to set no shortcut.
    const QKeySequence none;

    FileMenu = addMenu(MenuBar, "FileMenu", QStringLiteral("&Archivo"));
    NewAction = AddMenuEntry(FileMenu, "NewAction", QStringLiteral("&Nuevo"),
                                 QKeySequence(Qt::CTRL | Qt::Key_N), TIcon::New, &TMainWindow::NewCommand);
    PrintAction = AddMenuEntry(FileMenu, "PrintAction", QStringLiteral("&Imprimir"),
                                    QKeySequence(Qt::CTRL | Qt::Key_I), TIcon::Print, &TMainWindow::PrintCommand);
    PreviewAction = AddMenuEntry(FileMenu, "PreviewAction", QStringLiteral("&Vista previa"),
                                QKeySequence(Qt::CTRL | Qt::Key_V), TIcon::Preview, &TMainWindow::PreviewCommand);
    FileSeparator = addSeparator(FileMenu, "FileSeparator");
    ExitAction = AddMenuEntry(FileMenu, "ExitAction", QStringLiteral("&Salir"), QKeySequence(Qt::CTRL | Qt::Key_S), {},
                          &TMainWindow::ExitCommand);

    OptionsMenu = addMenu(MenuBar, "OptionsMenu", QStringLiteral("&Opciones"));
    CoverSearchMenu = addMenu(OptionsMenu, "CoverSearchMenu", QStringLiteral("&Buscar Caratula"));
    // The entry seen in the parent menu is the submenu's menuAction, an object apart from the
    // QMenu, so it needs a name of its own.
    CoverSearchMenu->menuAction()->setObjectName(QStringLiteral("CoverSearchMenuAction"));
    MegaSearchAction = AddMenuEntry(CoverSearchMenu, "MegaSearchAction", QStringLiteral("&Mega Search"), none, {},
                               &TMainWindow::MegaSearchCommand);
    CDCoversAction = AddMenuEntry(CoverSearchMenu, "CDCoversAction", QStringLiteral("&CDCovers"), none, {},
                             &TMainWindow::CDCoversCommand);
    ConfigureAction = AddMenuEntry(OptionsMenu, "ConfigureAction", QStringLiteral("&Configurar"), none, TIcon::Configure,
                               &TMainWindow::ConfigureCommand);
    CalibratePrinterAction = AddMenuEntry(OptionsMenu, "CalibratePrinterAction", QStringLiteral("Calibrar impresora…"), none, {},
                                    &TMainWindow::CalibratePrinterCommand);

    HelpMenu = addMenu(MenuBar, "HelpMenu", QStringLiteral("A&yuda"));
    MakerAction = AddMenuEntry(HelpMenu, "MakerAction", QStringLiteral("Creado por Veltrano"), none, {},
                                      nullptr);
    // A line to read, not a command: it has no handler and cannot be chosen.
    MakerAction->setEnabled(false);
    HelpSeparator = addSeparator(HelpMenu, "HelpSeparator");
    ListerioAction = AddMenuEntry(HelpMenu, "ListerioAction", QStringLiteral("Descargar Listerio"), none,
                                        {}, &TMainWindow::ListerioCommand);
    WebAction = AddMenuEntry(HelpMenu, "WebAction", QStringLiteral("Web"), none, {}, &TMainWindow::WebCommand);
}

// Needs ToolBar to exist already. The hint serves both for the button itself and as the status tip
// that event() writes into panel 0.
QToolButton* TMainWindow::AddCommandButton(const char* name, const QString& hint, TIcon icon,
                                        void (TMainWindow::*handler)())
{
    QToolButton* button = AddToolButton(ToolBar, name, hint, icon);
    button->setFixedSize(25, 24);
    button->setStatusTip(hint); // automatic hints in status panel 0
    ConnectGuarded(button, &QToolButton::clicked, this, handler);
    return button;
}

void TMainWindow::CreateToolBar()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setIconSize(QSize(TIconsModule::IconSize, TIconsModule::IconSize));
    ToolBar->setMinimumHeight(24);
    // Keeps a right click on the bar from bringing up QMainWindow's own menu, with which the user
    // could hide the toolbar.
    ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    // A divider is a blank widget of fixed width. The action is what is returned because a toolbar
    // shows or hides an added widget through its action, not through the widget.
    auto addDivider = [this](const char* name, int width) {
        auto* divider = new QWidget(ToolBar);
        divider->setFixedWidth(width);
        QAction* action = ToolBar->addWidget(divider);
        action->setObjectName(QLatin1String(name));
        divider->setObjectName(QLatin1String(name));
        return action;
    };

    NewButton = AddCommandButton("NewButton", QStringLiteral("Nuevo"), TIcon::New, &TMainWindow::NewCommand);
    PrintButton = AddCommandButton("PrintButton", QStringLiteral("Imprimir"), TIcon::Print,
                                   &TMainWindow::PrintCommand);
    PreviewButton = AddCommandButton("PreviewButton", QStringLiteral("Vista Previa"), TIcon::Preview,
                                   &TMainWindow::PreviewCommand);
    FirstDivider = addDivider("FirstDivider", 7);
    ConfigureButton = AddCommandButton("ConfigureButton", QStringLiteral("Configurar"), TIcon::Configure,
                                    &TMainWindow::ConfigureCommand);
    SecondDivider = addDivider("SecondDivider", 8);
    EditPictureButton = AddCommandButton("EditPictureButton", QStringLiteral("Editar imagen"), TIcon::EditPicture,
                                    &TMainWindow::EditPictureCommand);

    // The rest of the bar: the cover search box.
    SearchPanel = new QWidget(ToolBar);
    SearchPanel->setObjectName(QStringLiteral("SearchPanel"));
    // The panel takes all the width the buttons leave; the stretch at the end of its layout then
    // keeps the label, box and button together at the left.
    SearchPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(SearchPanel);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(4);
    SearchLabel = new QLabel(QStringLiteral("Buscar carátula:"), SearchPanel);
    SearchLabel->setObjectName(QStringLiteral("SearchLabel"));
    txtCoverSearch = new QLineEdit(SearchPanel);
    txtCoverSearch->setObjectName(QStringLiteral("txtCoverSearch"));
    txtCoverSearch->setFixedWidth(105);
    // eventFilter starts the search when Enter is released in this box and lets the menu shortcuts
    // through while it has the focus.
    txtCoverSearch->installEventFilter(this);
    sbCoverSearch = new QToolButton(SearchPanel);
    sbCoverSearch->setObjectName(QStringLiteral("sbCoverSearch"));
    sbCoverSearch->setAutoRaise(true);
    sbCoverSearch->setFixedSize(23, 22);
    sbCoverSearch->setIcon(QIcon(QStringLiteral(":/icons/search.png")));
    // A click on the button leaves the focus, and so the caret, in the search box.
    sbCoverSearch->setFocusPolicy(Qt::NoFocus);
    SearchLabel->setBuddy(txtCoverSearch);
    layout->addWidget(SearchLabel);
    layout->addWidget(txtCoverSearch);
    layout->addWidget(sbCoverSearch);
    layout->addStretch(1);
    ToolBar->addWidget(SearchPanel);
    ConnectGuarded(sbCoverSearch, &QToolButton::clicked, this, &TMainWindow::CoverSearchCommand);
}

void TMainWindow::CreateTabs()
{
    CasePanel = new QWidget(this);
    CasePanel->setObjectName(QStringLiteral("CasePanel"));
    auto* layout = new QVBoxLayout(CasePanel);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(6);

    // A tab per case, a group per face holding the face's slot.
    CaseTabs = new QTabWidget(CasePanel);
    CaseTabs->setObjectName(QStringLiteral("CaseTabs"));
    CaseTabs->setFixedSize(426, 232);
    CaseTabs->tabBar()->setAttribute(Qt::WA_Hover); // hot-tracking tabs
    // Cases decides which tabs and groups there are; the tables above only add names and places. A
    // face's slot is looked up by its TSlot value, not by its position in the case.
    for (std::size_t c = 0; c < std::size(Cases); ++c) {
        auto* tab = new QWidget(CaseTabs);
        tab->setObjectName(QLatin1String(CaseTabNames[c]));
        CaseTabs->addTab(tab, CaseText(Cases[c].Caption));
        for (const TFace& face : Cases[c].Faces) {
            const TSlotPlace& place = PlaceOf(face.Slot);
            auto* group = new QGroupBox(CaseText(face.Caption), tab);
            group->setObjectName(QLatin1String(place.Group));
            group->setGeometry(place.GroupRect);
            auto* slot = new TPictureSlot(group);
            slot->setObjectName(QLatin1String(place.Name));
            slot->setGeometry(place.SlotRect);
            // This is a plain callback, not a connection made with ConnectGuarded, so the guard is
            // put in here: a picture that fails to load must not throw into the slot's mouse
            // handling.
            slot->OnMouseUp = [this](TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                     int x, int y) { Guarded([&] { SlotMouseUp(sender, button, shift, x, y); }); };
            // Slot() and NewCommand use these members without a null check, so every slot they
            // name must belong to a face in Cases.
            this->*place.Member = slot;
        }
    }
    CaseTabs->setCurrentIndex(0);

    SponsorLabel = new QLabel(
        QStringLiteral("Si te gusta este programa visita nuestro patrocinador (puedes maximizar para verlo completo):"),
        CasePanel);
    SponsorLabel->setObjectName(QStringLiteral("SponsorLabel"));
    SponsorLabel->setWordWrap(true);
    layout->addWidget(CaseTabs, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(SponsorLabel);
    layout->addStretch(1);

    NewsPanel = new QWidget(this);
    NewsPanel->setObjectName(QStringLiteral("NewsPanel"));
    auto* panel2Layout = new QVBoxLayout(NewsPanel);
    panel2Layout->setContentsMargins(0, 0, 0, 0);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setHandleWidth(3);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(CasePanel);
    Splitter->addWidget(NewsPanel);
    // When the window grows, the upper part takes the extra height and the news panel keeps its
    // own; the user can still move the handle between them.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    Splitter->setSizes({300, 84});
    // Handle 1 lies between the two panels; a splitter's handle 0 is never visible.
    Splitter->handle(1)->setCursor(Qt::SizeVerCursor);
    setCentralWidget(Splitter);
}

// Valid only after CreateTabs has filled the members.
TPictureSlot* TMainWindow::Slot(TSlot slot) const
{
    return this->*PlaceOf(slot).Member;
}

void TMainWindow::CreateStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    setStatusBar(StatusBar);
    // A width of 0 marks the panel that gets no fixed width and takes the rest of the bar through
    // its stretch of 1.
    const int widths[] = {300, 30, 0};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameShape(QFrame::NoFrame);
        if (widths[i] > 0)
            panel->setFixedWidth(widths[i]);
        panel->setAlignment(i == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        StatusBar->addWidget(panel, widths[i] > 0 ? 0 : 1);
        // The position in this list is the panel number the rest of the code uses: 0 for hints, 1
        // for the printed-jobs counter.
        StatusPanels.append(panel);
    }
}

// ---------------------------------------------------------------------------
// Start-up

void TMainWindow::FormCreate()
{
    ConfigFileName = ConfigFileNameFor(Platform::SettingsFolder());
    OpenPictureDialog.InitialDir = ReadSetting(QStringLiteral("Configuracion"), QStringLiteral("Caratulas"), QString());
    // A missing entry gives "0" and a text that is no number gives 0 as well, so a damaged setting
    // starts the count again instead of stopping the start-up.
    PrintedCount = StrToIntDef(ReadSetting(QStringLiteral("Datos"), QStringLiteral("Total"), QStringLiteral("0")), 0);
    SetStatusPanelText(1, IntToStr(PrintedCount));
}

void TMainWindow::SetStatusPanelText(int index, const QString& text)
{
    // A panel that does not exist is passed over, so callers need no check of their own.
    if (index >= 0 && index < StatusPanels.size())
        StatusPanels[index]->setText(text);
}

QString TMainWindow::StatusPanelText(int index) const
{
    return index >= 0 && index < StatusPanels.size() ? StatusPanels[index]->text() : QString();
}

// ---------------------------------------------------------------------------
// Events

bool TMainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Paint && !FShown) {
        // The window is on screen: now the news panel starts, so loading the
        // web engine never holds up the first paint.
        FShown = true;
        // A zero timer fires once control is back in the event loop, after this paint is done.
        // FShown is set beforehand so that further paints do not queue a second call, and with
        // this as context the call is dropped if the window is gone.
        QTimer::singleShot(0, this, [this] { Guarded([this] { FormShow(); }); });
    }
    if (event->type() == QEvent::StatusTip) {
        // Automatic hints: the hint of the control under the mouse.
        SetStatusPanelText(0, static_cast<QStatusTipEvent*>(event)->tip());
        // Stops here on purpose: QMainWindow would show the tip as a temporary message that hides
        // the panels. When the mouse leaves a control Qt sends an empty tip, which clears panel 0.
        return true;
    }
    return QMainWindow::event(event);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease && watched == txtCoverSearch) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key held down gives repeated releases marked as auto-repeat; only the real one counts,
        // so holding Enter opens one search and not a row of them.
        if (!key->isAutoRepeat()) {
            // A copy, because CoverSearchKeyUp takes the key by reference; the event itself stays
            // as it is and goes on to the box.
            int code = key->key();
            const auto shift = key->modifiers();
            Guarded([&] { CoverSearchKeyUp(code, shift); });
        }
    }
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(watched)) {
        // The menu's shortcuts come before the edit box's own keys (Ctrl+V
        // previews, it does not paste).
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key and modifiers together, to compare with a whole shortcut: Ctrl+N matches NewAction,
        // while N alone matches nothing and is typed.
        const QKeySequence pressed(key->keyCombination());
        for (const QAction* action : actions()) {
            if (!action->shortcut().isEmpty() && action->shortcut() == pressed && action->isEnabled()) {
                // Qt asks the focused widget first whether it wants the key for itself. Leaving
                // the event ignored and returning true keeps the box from claiming it, so Qt goes
                // on to trigger the menu entry. A disabled entry is not matched and its key stays
                // with the box.
                event->ignore();
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        UpdateFormatSettings(); // the user changed the regional settings
    QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------------------
// Handlers

void TMainWindow::ExitCommand()
{
    QApplication::quit();
}

void TMainWindow::ConfigureCommand()
{
    // However the dialog was closed, the counter may have been reset.
    if (ConfigurationDialog)
        ConfigurationDialog->exec();
    // The dialog changes PrintedCount itself but knows nothing of this panel, so the number is
    // written again here.
    SetStatusPanelText(1, IntToStr(PrintedCount));
}

void TMainWindow::NewCommand()
{
    // New: the CD, DVD and VHS slots; the CD Slim slot keeps its picture.
    imgFrontCD->Clear();
    imgBackCD->Clear();
    imgFrontDVD->Clear();
    imgFrontVHS->Clear();
}

// Reached from each slot's OnMouseUp inside a guard, so an error in loading ends the handler
// there. The modifiers and the position play no part.
void TMainWindow::SlotMouseUp(TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers, int, int)
{
    if (!sender)
        return;
    switch (button) {
    case Qt::LeftButton:
        // A cancelled dialog leaves the slot's picture as it was. One OpenPictureDialog serves all
        // the slots and EditPictureCommand, so its FileName is shared between them.
        if (OpenPictureDialog.Execute(this))
            sender->LoadFromFile(OpenPictureDialog.FileName);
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

void TMainWindow::MegaSearchCommand()
{
    ShellOpen(QString::fromLatin1(WebLinks::MegaSearchSite));
}

void TMainWindow::CDCoversCommand()
{
    ShellOpen(QString::fromLatin1(WebLinks::CDCoversSite));
}

void TMainWindow::WebCommand()
{
    ShellOpen(WebLinks::MakerHome());
}

void TMainWindow::ListerioCommand()
{
    ShellOpen(WebLinks::ListerioDownload());
}

void TMainWindow::CoverSearchCommand()
{
    ShellOpen(WebLinks::CoverSearchAddress(txtCoverSearch->text()));
}

void TMainWindow::CoverSearchKeyUp(int& key, Qt::KeyboardModifiers)
{
    // Key_Return is the main Enter key and Key_Enter the one on the number pad.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        CoverSearchCommand();
}

void TMainWindow::FormShow()
{
    // One of the two is set after the first run, whether it worked or not, so the panel is built
    // once and a failed start of the web engine is not tried again.
    if (NewsBrowser || NewsNote)
        return;
    const TWebPanelOutcome panel = CreateWebBrowser(NewsPanel, QUrl(WebLinks::NewsPage()));
    // A null Browser means the engine could not be used; Problem then carries the reason, which
    // goes to the log and into the note's tool tip.
    if (panel.Browser) {
        NewsBrowser = panel.Browser;
        NewsPanel->layout()->addWidget(NewsBrowser);
        return;
    }
    // The panel is a small extra: without the web engine the program works
    // on, and the panel says so in a line.
    qWarning("The news panel cannot be shown: %s", qPrintable(panel.Problem));
    NewsNote = new QLabel(QStringLiteral("El panel de noticias no está disponible."), NewsPanel);
    NewsNote->setObjectName(QStringLiteral("NewsNote"));
    NewsNote->setAlignment(Qt::AlignCenter);
    NewsNote->setToolTip(panel.Problem);
    NewsPanel->layout()->addWidget(NewsNote);
}

void TMainWindow::EditPictureCommand()
{
    if (!OpenPictureDialog.Execute(this))
        return;
    // Read at each use, so an editor just set in the configuration dialog is used at once. With
    // none set the command ends without starting anything.
    const QString editor = ReadSetting(QStringLiteral("Configuracion"), QStringLiteral("Photoshop"), QString());
    // The editor is started directly with the picture as its one argument:
    // no shell, so a path with blanks works and nothing else can be run.
    if (!editor.isEmpty())
        Platform::StartProgram(editor, {OpenPictureDialog.FileName});
}

// ---------------------------------------------------------------------------
// Printing and preview

TPrintOutcome TMainWindow::PrintCovers(bool PreviewOnly, QPainter* Canvas)
{
    const int tab = CaseTabs->currentIndex();
    TCoverCollection covers;
    // The printer gets the address of covers while it is still empty; it is filled below, before
    // anything is drawn. covers is declared first so that it outlives the printer.
    TCoverPrinter coverPrinter(&covers);
    // The preview measures its page before drawing: the orientation goes on
    // the printer at once. A job turns the printer only once its covers are
    // checked, so a Print refused leaves the next print dialog as it was.
    coverPrinter.Orientation = OrientationAt(tab);
    // Printer() can give null, and then there is nothing to turn. For a job the orientation waits
    // in coverPrinter.Orientation.
    if (TPrinterDevice* printer = Printer(); printer && PreviewOnly)
        printer->SetOrientation(coverPrinter.Orientation);
    // Null when the tab matches no case; the collection then stays empty and no misfit question is
    // set up.
    const TCase* active = CaseAt(tab);
    if (active)
        AddCaseCovers(covers, *active, [this](TSlot slot) { return Slot(slot)->Graphic(); });
    // Only a job asks here. Drawing the preview asks nothing; the question comes from
    // ConfirmPreviewFits if the user prints from there.
    if (active && !PreviewOnly)
        coverPrinter.ConfirmMisfit = [active](const TMisfit& misfit) { return AskToPrintMisfit(*active, misfit); };
    // The copies of the last print dialog accepted, kept by PrintCommand.
    coverPrinter.Copies = FPrintCopies;
    coverPrinter.Title = windowTitle();
    // Either way the outcome can carry a failure that has not been thrown yet, so the caller must
    // look at it.
    return PreviewOnly ? coverPrinter.DrawTo(Canvas) : coverPrinter.Print();
}

QPrintDialog* TMainWindow::PrintDialog()
{
    // Made at each use: it lists the printers there are now (and start-up
    // does not wait for the print system's list).
    return RenewPrintDialog(FPrintDialog, this, QAbstractPrintDialog::PrintToFile);
}

void TMainWindow::PrintCommand()
{
    if (PrintDialog()->exec() != QDialog::Accepted)
        return;
    // Read only after the dialog was accepted; cancelling keeps the earlier number. An error
    // thrown by the check that follows ends the command before a cover is drawn or a job counted.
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

void TMainWindow::CountPrintedJob()
{
    // Counted as the platform's 32-bit integers count: past the largest
    // value it goes on from the smallest.
    PrintedCount = std::int32_t(std::uint32_t(PrintedCount) + 1u);
    SetStatusPanelText(1, IntToStr(PrintedCount));
    // Stores the text of the panel, so the line above must have put the new count there first.
    WriteSetting(QStringLiteral("Datos"), QStringLiteral("Total"), StatusPanelText(1));
}

void TMainWindow::PreviewCommand()
{
    if (!PreviewWindow)
        return;
    CheckPrinterReady(*ProgramQPrinter());
    // Must come before the control takes the printer as its reference and adds the page, because
    // the page is measured from the printer as it is then turned.
    ProgramPrinter().SetOrientation(OrientationAt(CaseTabs->currentIndex()));

    TPreviewControl* preview = PreviewWindow->PreviewControl;
    preview->Clear();
    TPrintOutcome drawn;
    // Adding the page calls this, and the outcome is kept in drawn rather than thrown through the
    // preview control, so that the page can still be shown.
    preview->OnAddPage = [this, &drawn](TPreviewControl* sender, int pageIndex, QPainter* canvas,
                                        const QRect& pageRect, const QRect& printRect, bool& needMorePages) {
        drawn = PreviewAddPage(sender, pageIndex, canvas, pageRect, printRect, needMorePages);
    };
    // The callback holds a reference to the local drawn. The guard is made after drawn and so runs
    // before it is destroyed, on an error too; otherwise the control would keep a callback into a
    // variable that is gone.
    const auto unbind = qScopeGuard([preview] { preview->OnAddPage = nullptr; });
    preview->DeviceInfo().SetReferenceHandle(&ProgramPrinter());
    // Printed from the preview, its page is checked against the paper as a
    // job is.
    PreviewWindow->ConfirmPrint = [this] { return ConfirmPreviewFits(); };
    // ConfirmPrint is taken back on every way out as well, so it holds only while this command
    // runs.
    const auto unhook = qScopeGuard([] { PreviewWindow->ConfirmPrint = nullptr; });
    preview->Add(); // a measurement the number rule refuses ends the command here
    // The page shows the covers drawn before one that failed: the error
    // first, then the page, as a print job comes out and then reports it.
    Guarded([&] { drawn.RaiseFailure(); });
    PreviewWindow->exec();
}

bool TMainWindow::ConfirmPreviewFits()
{
    // The preview's page lies on the paper from its corner, one canvas for
    // all covers, as the preview drew it.
    const TCase* active = CaseAt(CaseTabs->currentIndex());
    // Without a case there are no covers to measure, so nothing stands in the way of printing.
    if (!active)
        return true;
    TCoverCollection covers;
    AddCaseCovers(covers, *active, [this](TSlot slot) { return Slot(slot)->Graphic(); });
    const TCoverLayout layout = StackCovers(covers);
    // The printer's correction is part of the check because its shift and scale change where the
    // covers land and how large they come out.
    const std::optional<TMisfit> misfit =
        FindMisfit(covers, layout, ProgramPrinter().PrintableArea(), ProgramPrinter().Correction(), QPoint(0, 0));
    // The user is asked only when a cover does not fit; the answer then decides.
    return !misfit || AskToPrintMisfit(*active, *misfit);
}

bool TMainWindow::AskToPrintMisfit(const TCase& printed, const TMisfit& misfit)
{
    // One decimal with the user's separator: 12.34 becomes "12.3", or "12,3" where the separator
    // is a comma. QString::number always writes a point, hence the replacement.
    const auto cm = [](double value) { return QString::number(value, 'f', 1).replace(u'.', DecimalSeparator); };
    // misfit.Cover, a cover's position in the collection, is used as the face's position in the
    // case. This holds only while AddCaseCovers adds one cover per face in the order of Faces.
    const std::string_view face = printed.Faces[std::size_t(misfit.Cover)].Caption;
    const QString question =
        QStringLiteral("La carátula «%1» no cabe en el área imprimible del papel (%2 cm de %3 cm). "
                       "¿Imprimir de todos modos?")
            .arg(QString::fromUtf8(face.data(), qsizetype(face.size())), cm(misfit.NeedCm), cm(misfit.HaveCm));
    return TApplication::Ask(question);
}

void TMainWindow::CalibratePrinterCommand()
{
    QPrinter& qprinter = *ProgramQPrinter();
    // Made before the first change to the program's shared QPrinter and alive until the command
    // ends, so it spans the output file, the dialog's choices and the sheet's settings.
    TKeptPrinterChoices kept(qprinter);
    qprinter.setOutputFileName(QString()); // a printer, never a file
    QPrintDialog dialog(&qprinter, this);
    dialog.setObjectName(QStringLiteral("CalibrationPrintDialog"));
    // No options at all, unlike PrintDialog(), which offers printing to a file: a correction
    // belongs to a real printer.
    dialog.setOptions({});
    // One sheet: no copies to choose.
    for (QSpinBox* copies : dialog.findChildren<QSpinBox*>(QStringLiteral("copies")))
        copies->setEnabled(false);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CheckPrinterReady(qprinter);
    // Taken after the dialog, where the user may have chosen another printer; the correction is
    // stored under this name.
    const QString queue = qprinter.printerName();
    // An error in printing leaves the command here, so nobody is asked to measure a sheet that did
    // not come out.
    const TCalibrationRulers rulers = PrintCalibrationSheet();
    TCalibrationDialog calibration(queue, rulers, this);
    calibration.exec();
}

TCalibrationRulers TMainWindow::PrintCalibrationSheet()
{
    TQPrinterDevice& printer = ProgramPrinter();
    printer.SetTitle(windowTitle());
    // Fixes the number also where the dialog had no field named "copies" to disable, as a native
    // dialog may not.
    printer.SetCopies(1);
    printer.SetOrientation(TPrinterOrientation::Portrait);
    // The sheet measures what the printer does: it is drawn as it is.
    printer.SetCorrecting(false);
    // Correcting is a state of the shared printer. The guard turns it on again even when the job
    // throws, or later covers would print without their correction.
    const auto correcting = qScopeGuard([&printer] { printer.SetCorrecting(true); });
    // Taken once, after the orientation is set and correcting is off, and used both to draw the
    // sheet and to work out the rulers returned, so the two agree.
    const TPrintableArea area = printer.PrintableArea();
    RunJob(printer, [&](TPrintOutcome& outcome) {
        QPainter& canvas = printer.Canvas();
        canvas.save();
        // The canvas starts at the printable area's corner. If that lies at (100, 120) on the
        // paper, the move by (-100, -120) brings the sheet's point (100, 120) to the canvas's (0,
        // 0).
        canvas.translate(-area.Printable.topLeft()); // the sheet is drawn from the paper's corner
        DrawCalibrationSheet(canvas, area);
        canvas.restore();
        // Counted only once the sheet has been drawn in full; an error in drawing skips it.
        ++outcome.Drawn;
    }).RaiseFailure();
    // Reached only if RaiseFailure had nothing to throw.
    return CalibrationRulers(area);
}

TPrintOutcome TMainWindow::PreviewAddPage(TPreviewControl*, int, QPainter* Canvas, const QRect&, const QRect&,
                                       bool& NeedMorePages)
{
    // All the covers of a case share one page, so no further page is asked for. The page and print
    // rectangles are not needed, as PrintCovers works from the printer.
    NeedMorePages = false;
    return PrintCovers(true, Canvas);
}
