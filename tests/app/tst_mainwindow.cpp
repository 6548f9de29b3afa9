// The main window as the user meets it: structure, start-up state from the
// settings file, menu shortcuts over the search box, and exit.
#include "AppTestUtil.h"

#include "app/PictureSlot.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <QClipboard>

using namespace AppTest;

// Starts a whole program for each test and checks it from outside, through its public widgets, its
// actions and globals such as ConfigFileName and PrintedCount. Qt Test calls init and cleanup
// around every row of a data-driven test, so no row sees the window of another. The folder behind
// the settings file is shared by all of them. A test that needs certain settings destroys the
// program init made, writes the file and creates the program again, as the values are checked on a
// newly created window.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAndTabs();
    void menus_data();
    void menus();
    void toolbar_data();
    void toolbar();
    void slotsInPlace_data();
    void slotsInPlace();
    void counterFromSettings_data();
    void counterFromSettings();
    void pictureFolderFromSettings();
    void startupWritesNothing();
    void settingsOfAnInstalledProgram();
    void automaticHints();
    void menuShortcutsWinOverSearchBox();
    void exitCommand();

private:
    // One folder for the whole run, deleted with the test object; what a test leaves in it stays
    // there for the next unless init removes it.
    QTemporaryDir FDir;
    TErrorBoxes FErrors;
};

void TestMainWindow::init()
{
    // Must come before CreateProgram: a Config.dat left by an earlier row, say with Total=41,
    // would otherwise give the next test a counter other than 0. When there is no file, remove
    // just returns false.
    QFile::remove(FDir.filePath(QStringLiteral("Config.dat")));
    FErrors.Install();
    CreateProgram(FDir.path());
}

void TestMainWindow::cleanup()
{
    // The program goes first, so that an error box raised while it closes down is counted by the
    // check below too.
    DestroyProgram();
    QVERIFY2(FErrors.Take().isEmpty(), "unexpected error box");
}

void TestMainWindow::windowAndTabs()
{
    QCOMPARE(MainWindow->windowTitle(), QStringLiteral("Cubrix 2.9"));
    QCOMPARE(ConfigFileName, QDir::toNativeSeparators(FDir.path() + QStringLiteral("/Config.dat")));
    QTabWidget* tabs = MainWindow->CaseTabs;
    // A failed QCOMPARE leaves the function, so the loop below never asks for a page that is not
    // there.
    QCOMPARE(tabs->count(), 4);
    const QStringList captions{"CD", "DVD", "VHS", "CD Slim"};
    const QStringList names{"tabCD", "tabDVD", "tabVHS", "tabCDSlim"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(tabs->tabText(i), captions[i]);
        QCOMPARE(tabs->widget(i)->objectName(), names[i]);
    }
    QCOMPARE(tabs->currentIndex(), 0); // the CD tab at start
    QCOMPARE(MainWindow->SponsorLabel->text(),
             QStringLiteral("Si te gusta este programa visita nuestro patrocinador (puedes maximizar para verlo "
                            "completo):"));
    QVERIFY(MainWindow->SponsorLabel->wordWrap());
    QCOMPARE(MainWindow->Splitter->orientation(), Qt::Vertical);
    QCOMPARE(MainWindow->Splitter->widget(0), MainWindow->CasePanel);
    QCOMPARE(MainWindow->Splitter->widget(1), MainWindow->NewsPanel);
    // Guards the indexing of the panels in the next lines.
    QCOMPARE(MainWindow->StatusPanels.size(), 3);
    QCOMPARE(MainWindow->StatusPanels[0]->width(), 300);
    QCOMPARE(MainWindow->StatusPanels[1]->width(), 30);
    // The alignment is a set of flags; only the horizontal centring is tested, whatever the
    // vertical part is.
    QVERIFY(MainWindow->StatusPanels[1]->alignment() & Qt::AlignHCenter);
    QCOMPARE(MainWindow->StatusPanelText(2), QString());
    QCOMPARE(MainWindow->SearchLabel->text(), QStringLiteral("Buscar carátula:"));
    QCOMPARE(MainWindow->txtCoverSearch->width(), 105);
    QCOMPARE(MainWindow->txtCoverSearch->text(), QString());
    // The windows of the program exist from start-up.
    QVERIFY(ConfigurationDialog && PreviewWindow && IconsModule);
    QCOMPARE(IconsModule->Count(), 94);
}

void TestMainWindow::menus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("caption");
    // An empty QKeySequence in a row demands that the action has no shortcut at all.
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("Nuevo") << "NewAction" << "&Archivo" << "&Nuevo" << QKeySequence("Ctrl+N") << true;
    QTest::newRow("Imprimir") << "PrintAction" << "&Archivo" << "&Imprimir" << QKeySequence("Ctrl+I") << true;
    QTest::newRow("Vista previa") << "PreviewAction" << "&Archivo" << "&Vista previa" << QKeySequence("Ctrl+V")
                                  << true;
    QTest::newRow("Salir") << "ExitAction" << "&Archivo" << "&Salir" << QKeySequence("Ctrl+S") << true;
    QTest::newRow("Mega Search") << "MegaSearchAction" << "&Buscar Caratula" << "&Mega Search" << QKeySequence() << true;
    QTest::newRow("CDCovers") << "CDCoversAction" << "&Buscar Caratula" << "&CDCovers" << QKeySequence() << true;
    QTest::newRow("Configurar") << "ConfigureAction" << "&Opciones" << "&Configurar" << QKeySequence() << true;
    // The one row that expects a disabled action: this entry is there to be read, not chosen.
    QTest::newRow("Creado por") << "MakerAction" << "A&yuda" << "Creado por Veltrano" << QKeySequence()
                                << false;
    QTest::newRow("Descargar") << "ListerioAction" << "A&yuda" << "Descargar Listerio" << QKeySequence()
                               << true;
    QTest::newRow("Web") << "WebAction" << "A&yuda" << "Web" << QKeySequence() << true;
}

void TestMainWindow::menus()
{
    QFETCH(QString, name);
    QFETCH(QString, menu);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, enabled);
    auto* action = MainWindow->findChild<QAction*>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(action->isEnabled(), enabled);
    // Collected in a flag because most menus rightly fail the match; a check inside the loop would
    // stop at the first of them. The title is compared with its ampersand, and the action must be
    // a direct entry of that menu.
    bool inMenu = false;
    for (QMenu* m : MainWindow->findChildren<QMenu*>())
        if (m->title() == menu && m->actions().contains(action))
            inMenu = true;
    QVERIFY(inMenu);
}

void TestMainWindow::toolbar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    // Index into the shared icon list, not a count or a size.
    QTest::addColumn<int>("icon");
    QTest::newRow("Nuevo") << "NewButton" << "Nuevo" << 57;
    QTest::newRow("Imprimir") << "PrintButton" << "Imprimir" << 63;
    QTest::newRow("Vista Previa") << "PreviewButton" << "Vista Previa" << 64;
    QTest::newRow("Configurar") << "ConfigureButton" << "Configurar" << 62;
    QTest::newRow("Editar imagen") << "EditPictureButton" << "Editar imagen" << 26;
}

void TestMainWindow::toolbar()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    QFETCH(int, icon);
    auto* button = MainWindow->findChild<QToolButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->toolTip(), hint);
    // The status tip is the text that automaticHints sends to the status bar, so it has to be set
    // as well as the tooltip.
    QCOMPARE(button->statusTip(), hint);
    QCOMPARE(button->size(), QSize(25, 24));
    // QIcon has no comparison of its own, so both icons are drawn at 16 x 16 and their pixels
    // compared.
    QCOMPARE(button->icon().pixmap(16, 16).toImage(), IconsModule->Icon(icon).pixmap(16, 16).toImage());

    // Left to right in the order of the bar.
    const QStringList order{"NewButton", "PrintButton", "PreviewButton", "FirstDivider",
                            "ConfigureButton", "SecondDivider", "EditPictureButton", "SearchPanel"};
    // Actions for which the bar has no widget are skipped. The dividers are named widgets and do
    // count, so a missing or moved one changes the list.
    QStringList actual;
    for (QAction* a : MainWindow->ToolBar->actions())
        if (QWidget* w = MainWindow->ToolBar->widgetForAction(a))
            actual.append(w->objectName());
    QCOMPARE(actual, order);
}

void TestMainWindow::slotsInPlace_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("group");
    // Relative to the tab page, while slotRect is relative to the group box. The front CD slot at
    // (7, 15) in a group at (0, 8) thus lies at (7, 23) on its page.
    QTest::addColumn<QRect>("groupRect");
    QTest::addColumn<QRect>("slotRect");
    QTest::newRow("front CD") << "imgFrontCD" << "tabCD" << "Frontal" << QRect(0, 8, 185, 193)
                              << QRect(7, 15, 172, 172);
    QTest::newRow("back CD") << "imgBackCD" << "tabCD" << "Trasera" << QRect(190, 8, 224, 193)
                             << QRect(5, 17, 212, 167);
    QTest::newRow("DVD") << "imgFrontDVD" << "tabDVD" << "Completa" << QRect(96, 8, 225, 185)
                         << QRect(4, 14, 216, 166);
    QTest::newRow("VHS") << "imgFrontVHS" << "tabVHS" << "Completa" << QRect(96, 8, 225, 185)
                         << QRect(4, 14, 216, 166);
    QTest::newRow("CD Slim") << "imgCDSlim" << "tabCDSlim" << "Frontal" << QRect(104, 8, 185, 193)
                             << QRect(7, 15, 172, 172);
}

void TestMainWindow::slotsInPlace()
{
    QFETCH(QString, slot);
    QFETCH(QString, tab);
    QFETCH(QString, group);
    QFETCH(QRect, groupRect);
    QFETCH(QRect, slotRect);
    auto* image = MainWindow->findChild<TPictureSlot*>(slot);
    QVERIFY(image);
    // Gives null if the slot's direct parent is anything but a group box, so another widget put
    // between them fails here.
    auto* box = qobject_cast<QGroupBox*>(image->parentWidget());
    QVERIFY(box);
    QCOMPARE(box->title(), group);
    QCOMPARE(box->parentWidget()->objectName(), tab);
    QCOMPARE(box->geometry(), groupRect);
    QCOMPARE(image->geometry(), slotRect);
    QCOMPARE(image->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(image->Empty());
}

void TestMainWindow::counterFromSettings_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("shown");
    // A null array, unlike the rows with text, means that no file is written at all.
    QTest::newRow("no file") << QByteArray() << "0";
    QTest::newRow("stored") << QByteArray("[Datos]\r\nTotal=41\r\n") << "41";
    QTest::newRow("letters") << QByteArray("[Datos]\r\nTotal=abc\r\n") << "0";
    QTest::newRow("empty") << QByteArray("[Datos]\r\nTotal=\r\n") << "0";
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds; the expected result is 0,
    // neither a wrapped nor a clamped number.
    QTest::newRow("beyond 32 bits") << QByteArray("[Datos]\r\nTotal=2147483648\r\n") << "0";
    // The dollar sign marks base 16, so $10 is 16. Section and key are in lower case here to show
    // that their case does not matter.
    QTest::newRow("hexadecimal") << QByteArray("[datos]\r\ntotal=$10\r\n") << "16";
}

void TestMainWindow::counterFromSettings()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, shown);
    // init has already started a program without settings; it has to go before another is created
    // with the file in place.
    DestroyProgram();
    if (!config.isNull())
        WriteConfig(FDir.path(), config);
    CreateProgram(FDir.path());
    QCOMPARE(MainWindow->StatusPanelText(1), shown);
    // The number behind the panel must agree with its text, so a fallback to 0 has to reach both.
    QCOMPARE(QString::number(PrintedCount), shown);
}

void TestMainWindow::pictureFolderFromSettings()
{
    DestroyProgram();
    // The quotes belong to the file only: the folder expected below has none, and its accented
    // letter must survive the reading.
    WriteConfig(FDir.path(), "[Configuracion]\r\nCaratulas=\"/home/user/Carátulas\"\r\n");
    CreateProgram(FDir.path());
    QCOMPARE(MainWindow->OpenPictureDialog.InitialDir, QStringLiteral("/home/user/Carátulas"));
    QCOMPARE(MainWindow->OpenPictureDialog.FilterIndex, 1);
    QCOMPARE(MainWindow->OpenPictureDialog.FileName, QString());
}

void TestMainWindow::startupWritesNothing()
{
    // Shown as well as created, so that writing on first display would be caught too. init removed
    // the file, so one found here is new.
    MainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainWindow));
    QVERIFY(!QFile::exists(ConfigFileName));
}

void TestMainWindow::settingsOfAnInstalledProgram()
{
    // A program in a folder its user cannot write keeps the settings in the
    // user's configuration folder instead.
    DestroyProgram();
    QTemporaryDir config;
    // Set before the program is created, since the settings path checked below must follow from
    // it.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    CreateProgram(FDir.filePath(QStringLiteral("not/a/folder/we/may/write")));
    // The folder is the program's own, ~/.config/cubrix, not one named after
    // the executable (here the test's).
    QCOMPARE(QFileInfo(ConfigFileName).absoluteFilePath(),
             QFileInfo(config.path() + QStringLiteral("/cubrix/Config.dat")).absoluteFilePath());
    // The variable belongs to the whole process and would otherwise reach the tests that follow.
    qunsetenv("XDG_CONFIG_HOME");
}

void TestMainWindow::automaticHints()
{
    MainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainWindow));
    // Sent by hand in place of a mouse hovering over the button. sendEvent delivers at once and
    // does not take ownership, so the event can live on the stack and the panel can be read right
    // after.
    QStatusTipEvent tip(MainWindow->PrintButton->statusTip());
    QCoreApplication::sendEvent(MainWindow->PrintButton, &tip);
    QCOMPARE(MainWindow->StatusPanelText(0), QStringLiteral("Imprimir"));
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("0")); // the counter stays
}

void TestMainWindow::menuShortcutsWinOverSearchBox()
{
    MainWindow->show();
    QApplication::setActiveWindow(MainWindow);
    // Shortcuts are matched against the active window, so the keys must wait for it.
    QVERIFY(QTest::qWaitForWindowActive(MainWindow));
    MainWindow->txtCoverSearch->setFocus();
    MainWindow->txtCoverSearch->setText(QStringLiteral("abba"));
    // Gives a paste something visible to do: had the box taken Ctrl+V, its text would no longer be
    // "abba".
    QApplication::clipboard()->setText(QStringLiteral("pasted"));

    // Observe the two commands without running them.
    disconnect(MainWindow->ExitAction, &QAction::triggered, nullptr, nullptr);
    // The null arguments drop every receiver of the signal. The spies have to be made after this,
    // or they would be cut off as well.
    disconnect(MainWindow->PreviewAction, &QAction::triggered, nullptr, nullptr);
    QSignalSpy preview(MainWindow->PreviewAction, &QAction::triggered);
    QSignalSpy exit(MainWindow->ExitAction, &QAction::triggered);
    QTest::keyClick(MainWindow->txtCoverSearch, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(preview.count(), 1);
    QCOMPARE(MainWindow->txtCoverSearch->text(), QStringLiteral("abba")); // nothing pasted
    QTest::keyClick(MainWindow->txtCoverSearch, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(exit.count(), 1);
    // The box's own keys still work.
    QTest::keyClick(MainWindow->txtCoverSearch, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A is the shortcut of no action in the menu table, so it reaches the box and selects its
    // text.
    QCOMPARE(MainWindow->txtCoverSearch->selectedText(), QStringLiteral("abba"));
}

void TestMainWindow::exitCommand()
{
    // Salir asks the message loop to end, and writes nothing.
    MainWindow->show();
    // Queued rather than called directly: a quit requested before exec has started would have no
    // loop to end.
    QTimer::singleShot(0, MainWindow->ExitAction, &QAction::trigger);
    // If the command fails to end the loop, this does so after five seconds with code 99, and the
    // comparison with 0 fails instead of the test hanging.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!QFile::exists(ConfigFileName));
}

CUBRIX_APP_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
