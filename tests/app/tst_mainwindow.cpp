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
    QTemporaryDir FDir;
    TErrorBoxes FErrors;
};

void TestMainWindow::init()
{
    QFile::remove(FDir.filePath(QStringLiteral("Config.dat")));
    FErrors.Install();
    CreateProgram(FDir.path());
}

void TestMainWindow::cleanup()
{
    DestroyProgram();
    QVERIFY2(FErrors.Take().isEmpty(), "unexpected error box");
}

void TestMainWindow::windowAndTabs()
{
    QCOMPARE(frmMain->windowTitle(), QStringLiteral("Cubrix 2.9"));
    QCOMPARE(ConfigFileName, QDir::toNativeSeparators(FDir.path() + QStringLiteral("/Config.dat")));
    QTabWidget* tabs = frmMain->PageControl1;
    QCOMPARE(tabs->count(), 4);
    const QStringList captions{"CD", "DVD", "VHS", "CD Slim"};
    const QStringList names{"tabCD", "tabDVD", "TabSheet1", "TabSheet2"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(tabs->tabText(i), captions[i]);
        QCOMPARE(tabs->widget(i)->objectName(), names[i]);
    }
    QCOMPARE(tabs->currentIndex(), 0); // the CD tab at start
    QCOMPARE(frmMain->Label1->text(),
             QStringLiteral("Si te gusta este programa visita nuestro patrocinador (puedes maximizar para verlo "
                            "completo):"));
    QVERIFY(frmMain->Label1->wordWrap());
    QCOMPARE(frmMain->Splitter->orientation(), Qt::Vertical);
    QCOMPARE(frmMain->Splitter->widget(0), frmMain->Panel3);
    QCOMPARE(frmMain->Splitter->widget(1), frmMain->Panel2);
    QCOMPARE(frmMain->StatusPanels.size(), 3);
    QCOMPARE(frmMain->StatusPanels[0]->width(), 300);
    QCOMPARE(frmMain->StatusPanels[1]->width(), 30);
    QVERIFY(frmMain->StatusPanels[1]->alignment() & Qt::AlignHCenter);
    QCOMPARE(frmMain->StatusPanelText(2), QString());
    QCOMPARE(frmMain->Label2->text(), QStringLiteral("Buscar carátula:"));
    QCOMPARE(frmMain->txtCoverSearch->width(), 105);
    QCOMPARE(frmMain->txtCoverSearch->text(), QString());
    // The windows of the program exist from start-up.
    QVERIFY(frmConfiguration && frmPrintPreview && IconsModule);
    QCOMPARE(IconsModule->Count(), 94);
}

void TestMainWindow::menus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("Nuevo") << "NuevaPortada1" << "&Archivo" << "&Nuevo" << QKeySequence("Ctrl+N") << true;
    QTest::newRow("Imprimir") << "ImprimirPortada1" << "&Archivo" << "&Imprimir" << QKeySequence("Ctrl+I") << true;
    QTest::newRow("Vista previa") << "VistaPrevia1" << "&Archivo" << "&Vista previa" << QKeySequence("Ctrl+V")
                                  << true;
    QTest::newRow("Salir") << "Salir1" << "&Archivo" << "&Salir" << QKeySequence("Ctrl+S") << true;
    QTest::newRow("Mega Search") << "MegaSearch1" << "&Buscar Caratula" << "&Mega Search" << QKeySequence() << true;
    QTest::newRow("CDCovers") << "CDCovers1" << "&Buscar Caratula" << "&CDCovers" << QKeySequence() << true;
    QTest::newRow("Configurar") << "Configurar1" << "&Opciones" << "&Configurar" << QKeySequence() << true;
    QTest::newRow("Creado por") << "CreadoporVeltrano1" << "A&yuda" << "Creado por Veltrano" << QKeySequence()
                                << false;
    QTest::newRow("Descargar") << "DescargarListerio201" << "A&yuda" << "Descargar Listerio" << QKeySequence()
                               << true;
    QTest::newRow("Web") << "Web1" << "A&yuda" << "Web" << QKeySequence() << true;
}

void TestMainWindow::menus()
{
    QFETCH(QString, name);
    QFETCH(QString, menu);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, enabled);
    auto* action = frmMain->findChild<QAction*>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(action->isEnabled(), enabled);
    bool inMenu = false;
    for (QMenu* m : frmMain->findChildren<QMenu*>())
        if (m->title() == menu && m->actions().contains(action))
            inMenu = true;
    QVERIFY(inMenu);
}

void TestMainWindow::toolbar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("icon");
    QTest::newRow("Nuevo") << "ToolButton7" << "Nuevo" << 57;
    QTest::newRow("Imprimir") << "ToolButton8" << "Imprimir" << 63;
    QTest::newRow("Vista Previa") << "ToolButton9" << "Vista Previa" << 64;
    QTest::newRow("Configurar") << "ToolButton10" << "Configurar" << 62;
    QTest::newRow("Editar imagen") << "ToolButton11" << "Editar imagen" << 26;
}

void TestMainWindow::toolbar()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    QFETCH(int, icon);
    auto* button = frmMain->findChild<QToolButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->toolTip(), hint);
    QCOMPARE(button->statusTip(), hint);
    QCOMPARE(button->size(), QSize(25, 24));
    QCOMPARE(button->icon().pixmap(16, 16).toImage(), IconsModule->Icon(icon).pixmap(16, 16).toImage());

    // Left to right in the order of the bar.
    const QStringList order{"ToolButton7", "ToolButton8", "ToolButton9", "ToolButton1",
                            "ToolButton10", "ToolButton3", "ToolButton11", "Panel1"};
    QStringList actual;
    for (QAction* a : frmMain->ToolBar1->actions())
        if (QWidget* w = frmMain->ToolBar1->widgetForAction(a))
            actual.append(w->objectName());
    QCOMPARE(actual, order);
}

void TestMainWindow::slotsInPlace_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QRect>("groupRect");
    QTest::addColumn<QRect>("slotRect");
    QTest::newRow("front CD") << "imgFrontCD" << "tabCD" << "Frontal" << QRect(0, 8, 185, 193)
                              << QRect(7, 15, 172, 172);
    QTest::newRow("back CD") << "imgBackCD" << "tabCD" << "Trasera" << QRect(190, 8, 224, 193)
                             << QRect(5, 17, 212, 167);
    QTest::newRow("DVD") << "imgFrontDVD" << "tabDVD" << "Completa" << QRect(96, 8, 225, 185)
                         << QRect(4, 14, 216, 166);
    QTest::newRow("VHS") << "imgFrontVHS" << "TabSheet1" << "Completa" << QRect(96, 8, 225, 185)
                         << QRect(4, 14, 216, 166);
    QTest::newRow("CD Slim") << "imgCDSlim" << "TabSheet2" << "Frontal" << QRect(104, 8, 185, 193)
                             << QRect(7, 15, 172, 172);
}

void TestMainWindow::slotsInPlace()
{
    QFETCH(QString, slot);
    QFETCH(QString, tab);
    QFETCH(QString, group);
    QFETCH(QRect, groupRect);
    QFETCH(QRect, slotRect);
    auto* image = frmMain->findChild<TPictureSlot*>(slot);
    QVERIFY(image);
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
    QTest::newRow("no file") << QByteArray() << "0";
    QTest::newRow("stored") << QByteArray("[Datos]\r\nTotal=41\r\n") << "41";
    QTest::newRow("letters") << QByteArray("[Datos]\r\nTotal=abc\r\n") << "0";
    QTest::newRow("empty") << QByteArray("[Datos]\r\nTotal=\r\n") << "0";
    QTest::newRow("beyond 32 bits") << QByteArray("[Datos]\r\nTotal=2147483648\r\n") << "0";
    QTest::newRow("hexadecimal") << QByteArray("[datos]\r\ntotal=$10\r\n") << "16";
}

void TestMainWindow::counterFromSettings()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, shown);
    DestroyProgram();
    if (!config.isNull())
        WriteConfig(FDir.path(), config);
    CreateProgram(FDir.path());
    QCOMPARE(frmMain->StatusPanelText(1), shown);
    QCOMPARE(QString::number(PrintedCount), shown);
}

void TestMainWindow::pictureFolderFromSettings()
{
    DestroyProgram();
    WriteConfig(FDir.path(), "[Configuracion]\r\nCaratulas=\"/home/user/Carátulas\"\r\n");
    CreateProgram(FDir.path());
    QCOMPARE(frmMain->OpenPictureDialog1.InitialDir, QStringLiteral("/home/user/Carátulas"));
    QCOMPARE(frmMain->OpenPictureDialog1.FilterIndex, 1);
    QCOMPARE(frmMain->OpenPictureDialog1.FileName, QString());
}

void TestMainWindow::startupWritesNothing()
{
    frmMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    QVERIFY(!QFile::exists(ConfigFileName));
}

void TestMainWindow::settingsOfAnInstalledProgram()
{
    // A program in a folder its user cannot write keeps the settings in the
    // user's configuration folder instead.
    DestroyProgram();
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    CreateProgram(FDir.filePath(QStringLiteral("not/a/folder/we/may/write")));
    QCOMPARE(QFileInfo(ConfigFileName).absolutePath(), QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).absoluteFilePath());
    QVERIFY(ConfigFileName.startsWith(QDir::toNativeSeparators(config.path())));
    QVERIFY(ConfigFileName.endsWith(QStringLiteral("Config.dat")));
    qunsetenv("XDG_CONFIG_HOME");
}

void TestMainWindow::automaticHints()
{
    frmMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    QStatusTipEvent tip(frmMain->ToolButton8->statusTip());
    QCoreApplication::sendEvent(frmMain->ToolButton8, &tip);
    QCOMPARE(frmMain->StatusPanelText(0), QStringLiteral("Imprimir"));
    QCOMPARE(frmMain->StatusPanelText(1), QStringLiteral("0")); // the counter stays
}

void TestMainWindow::menuShortcutsWinOverSearchBox()
{
    frmMain->show();
    QApplication::setActiveWindow(frmMain);
    QVERIFY(QTest::qWaitForWindowActive(frmMain));
    frmMain->txtCoverSearch->setFocus();
    frmMain->txtCoverSearch->setText(QStringLiteral("abba"));
    QApplication::clipboard()->setText(QStringLiteral("pasted"));

    // Observe the two commands without running them.
    disconnect(frmMain->Salir1, &QAction::triggered, nullptr, nullptr);
    disconnect(frmMain->VistaPrevia1, &QAction::triggered, nullptr, nullptr);
    QSignalSpy preview(frmMain->VistaPrevia1, &QAction::triggered);
    QSignalSpy exit(frmMain->Salir1, &QAction::triggered);
    QTest::keyClick(frmMain->txtCoverSearch, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(preview.count(), 1);
    QCOMPARE(frmMain->txtCoverSearch->text(), QStringLiteral("abba")); // nothing pasted
    QTest::keyClick(frmMain->txtCoverSearch, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(exit.count(), 1);
    // The box's own keys still work.
    QTest::keyClick(frmMain->txtCoverSearch, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(frmMain->txtCoverSearch->selectedText(), QStringLiteral("abba"));
}

void TestMainWindow::exitCommand()
{
    // Salir asks the message loop to end, and writes nothing.
    frmMain->show();
    QTimer::singleShot(0, frmMain->Salir1, &QAction::trigger);
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!QFile::exists(ConfigFileName));
}

CUBRIX_APP_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
