// The ways out to the web and to the graphic editor: the cover search
// address, Enter in the search box, the menu links, the news panel and the
// Edit-picture command.
#include "AppTestUtil.h"

#include "app/WebLinks.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QQuickItem>
#include <QQuickView>
#include <QToolButton>

using namespace AppTest;

// Receives the addresses the program hands to the desktop.
class TUrlRecorder : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they arrived. The one recorder serves the whole class, so init()
    // empties the list before each test and each data row.
    QStringList Urls;
public slots:
    // Qt finds this by its name, so it must stay a slot taking a QUrl. FullyEncoded keeps the
    // percent escapes in the text, which lets the tests compare the exact bytes of a query.
    void Open(const QUrl& url) { Urls.append(url.toString(QUrl::FullyEncoded)); }
};

class TestWebLinks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void searchAddress_data();
    void searchAddress();
    void enterRunsSearchOnce_data();
    void enterRunsSearchOnce();
    void menuLinks_data();
    void menuLinks();
    void creadoPorIsDisabled();
    void editPicture_data();
    void editPicture();
    void editPictureCancelledStartsNothing();
    void newsPanelAfterShow();
    void newsPanelUnavailable_data();
    void newsPanelUnavailable();

private:
    // One folder for the whole run: a file left by one test is still there for the next, so the
    // tests remove what could mislead a later one.
    QTemporaryDir FDir;
    TErrorBoxes FErrors;
    TUrlRecorder FRecorder;
};

void TestWebLinks::initTestCase()
{
    // Both schemes go to the recorder, so opening a link starts no browser and can be checked at
    // once.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &FRecorder, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &FRecorder, "Open");
}

void TestWebLinks::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestWebLinks::init()
{
    FRecorder.Urls.clear();
    FErrors.Install();
    CreateProgram(FDir.path());
}

void TestWebLinks::cleanup()
{
    // The program goes first, so that an error box raised while it shuts down is still caught by
    // the check below.
    DestroyProgram();
    QVERIFY2(FErrors.Take().isEmpty(), "unexpected error box");
}

// What follows the search words in the address, already percent-encoded and compared as it stands.
// Adjacent literals join, so a line may break in the middle of an escape.
static const char* const Tail = "&domains=example.com&client=pub-0000000000000000&forid=1&ie=ISO-8859-1&oe=ISO-8859-1"
                                "&cof=GALT%3A%23008000%3BGL%3A1%3BDIV%3A%23336699%3BVLC%3A663399%3BAH%3Acenter%3BBGC%"
                                "3AFFFFFF%3BLBGC%3A336699%3BALC%3A0000FF%3BLC%3A0000FF%3BT%3A000000%3BGFNT%3A0000FF%"
                                "3BGIMP%3A0000FF%3BFORID%3A1%3B&hl=es&sa=Search";

void TestWebLinks::searchAddress_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("query");
    // The blank before "caratula" is added even with no words, hence the leading plus.
    QTest::newRow("empty") << "" << "+caratula";
    QTest::newRow("one word") << "abba" << "abba+caratula";
    // Each blank becomes one plus. The last two are the user's trailing blank and the one put
    // before "caratula".
    QTest::newRow("blanks kept, not trimmed") << " pink  floyd " << "+pink++floyd++caratula";
    // One byte per letter: á is E1 and ñ is F1. UTF-8 would give two escapes for each.
    QTest::newRow("accented letters as Windows-1252") << "Maná niño" << "Man%E1+ni%F1o+caratula";
    // Byte 80 is the euro in Windows-1252; ISO-8859-1 has no euro sign, so this row tells the two
    // encodings apart.
    QTest::newRow("euro sign") << "€" << "%80+caratula";
    // A typed plus must become %2B, since a bare plus stands for a blank.
    QTest::newRow("reserved characters") << "a&b=c#d%e+f?g/h" << "a%26b%3Dc%23d%25e%2Bf%3Fg%2Fh+caratula";
    // A character without a Windows-1252 byte becomes a decimal character reference, which is then
    // escaped: 封 is U+5C01, so &#23553; turns into %26%2323553%3B.
    QTest::newRow("outside Windows-1252") << "封面" << "%26%2323553%3B%26%2338754%3B+caratula";
    QTest::newRow("unreserved kept") << "AZaz09-_.*" << "AZaz09-_.*+caratula";
}

void TestWebLinks::searchAddress()
{
    QFETCH(QString, words);
    QFETCH(QString, query);
    QCOMPARE(WebLinks::CoverSearchAddress(words),
             QStringLiteral("https://www.google.com/custom?q=") + query + QLatin1String(Tail));
}

void TestWebLinks::enterRunsSearchOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("searches");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    // Qt gives the keypad's Enter a key code of its own, so it needs its own row.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 1;
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 1;
    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier) << 0;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << 0;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0;
}

void TestWebLinks::enterRunsSearchOnce()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, searches);
    MainWindow->show();
    QApplication::setActiveWindow(MainWindow);
    // The box can only take the focus once its window is active.
    QVERIFY(QTest::qWaitForWindowActive(MainWindow));
    QLineEdit* box = MainWindow->txtCoverSearch;
    box->setFocus();
    box->setText(QStringLiteral("the wall"));
    QTest::keyClick(box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // An exact count, so a key press handled twice fails as well as one not handled.
    QCOMPARE(FRecorder.Urls.size(), searches);
    if (searches)
        QVERIFY(FRecorder.Urls.front().startsWith(QStringLiteral("https://www.google.com/custom?q=the+wall+caratula&")));
    // Only the start is compared because the "letter" row adds its letter at the end of the text.
    QCOMPARE(box->text().startsWith(QStringLiteral("the wall")), true); // the box keeps its text
    // The search button runs it too.
    FRecorder.Urls.clear();
    MainWindow->sbCoverSearch->click();
    QCOMPARE(FRecorder.Urls.size(), 1);
}

void TestWebLinks::menuLinks_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("url");
    QTest::newRow("Mega Search") << "MegaSearchAction" << "https://megasearch.example.org";
    QTest::newRow("CDCovers") << "CDCoversAction" << "https://cdcovers.example.org";
    QTest::newRow("Web") << "WebAction" << "https://www.example.com";
    QTest::newRow("Listerio") << "ListerioAction" << "https://www.example.com/listerio";
}

void TestWebLinks::menuLinks()
{
    QFETCH(QString, action);
    QFETCH(QString, url);
    // Actions are looked up by object name, so renaming one breaks its row here.
    MainWindow->findChild<QAction*>(action)->trigger();
    // Comparing the whole list also proves that nothing else was opened.
    QCOMPARE(FRecorder.Urls, QStringList{url});
}

void TestWebLinks::creadoPorIsDisabled()
{
    QVERIFY(!MainWindow->MakerAction->isEnabled());
    MainWindow->MakerAction->trigger(); // a disabled action does nothing
    QVERIFY(FRecorder.Urls.isEmpty());
}

void TestWebLinks::newsPanelAfterShow()
{
    // The plugin where the program looks for it: beside the executable.
    const QString plugin = QStringLiteral("/cubrix_webpanel.so");
    // Copied before the window is shown, because showing it is what starts the panel.
    QVERIFY(QFile::copy(QStringLiteral(CUBRIX_BINARY_DIR "/bin") + plugin, FDir.path() + plugin));
    QVERIFY(!MainWindow->NewsBrowser); // nothing before the window is on screen
    MainWindow->show();
    QTRY_VERIFY_WITH_TIMEOUT(MainWindow->NewsBrowser != nullptr, 20000);
    // The folder is shared and QFile::copy does not overwrite, so the copy must not stay behind.
    QFile::remove(FDir.path() + plugin);
    QWidget* browser = MainWindow->NewsBrowser;
    QCOMPARE(browser->objectName(), QStringLiteral("NewsBrowser"));
    QCOMPARE(browser->parentWidget(), MainWindow->NewsPanel);
    QVERIFY(!MainWindow->NewsNote);
    // The page, in the web view of the panel's own window.
    QStringList addresses;
    // The web view is a window, not a child widget, so it is searched for among all the
    // application's windows. A view with no root object has no page to ask.
    for (QWindow* window : QGuiApplication::allWindows())
        if (auto* view = qobject_cast<QQuickView*>(window); view && view->rootObject())
            addresses << view->rootObject()->property("url").toUrl().toString();
    QCOMPARE(addresses, QStringList{QStringLiteral("https://www.example.com/whatsnew.php")});
    // Shown again, the panel is not made or navigated again.
    MainWindow->hide();
    MainWindow->show();
    // A second panel that should not appear cannot be polled for, so the test gives it time to
    // show up.
    QTest::qWait(100);
    QCOMPARE(MainWindow->NewsBrowser, browser);
    QCOMPARE(MainWindow->NewsPanel->findChildren<QWidget*>(QStringLiteral("NewsBrowser")).size(), 1);
}

void TestWebLinks::newsPanelUnavailable_data()
{
    QTest::addColumn<QByteArray>("plugin"); // the file beside the program; none when empty
    QTest::newRow("missing") << QByteArray();
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x escape.
    QTest::newRow("damaged") << QByteArray("\x7f" "ELF not really");
}

// Without the web engine the program starts as usual: no error box (cleanup
// checks), and a line in Spanish where the panel would be.
void TestWebLinks::newsPanelUnavailable()
{
    QFETCH(QByteArray, plugin);
    // A folder of its own: a plugin once loaded stays loaded under its path.
    QTemporaryDir folder;
    // Replaces the folder given in init(), and must come before show(), when the plugin is looked
    // for.
    Platform::SetExecutableFolderForTests(folder.path());
    const QString path = folder.filePath(QStringLiteral("cubrix_webpanel.so"));
    if (!plugin.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(plugin);
    }
    MainWindow->show();
    QTRY_VERIFY_WITH_TIMEOUT(MainWindow->NewsNote != nullptr, 20000);
    QVERIFY(!MainWindow->NewsBrowser);
    QCOMPARE(MainWindow->NewsNote->text(), QStringLiteral("El panel de noticias no está disponible."));
    QCOMPARE(MainWindow->NewsNote->parentWidget(), MainWindow->NewsPanel);
    QVERIFY(MainWindow->NewsNote->isVisible());
    QVERIFY(!MainWindow->NewsNote->toolTip().isEmpty()); // the reason, for the curious
    QVERIFY(!QApplication::activeModalWidget());
}

// Writes a small editor program that records its arguments, one per line.
static QString WriteRecordingEditor(const QString& folder, const QString& name, const QString& output)
{
    const QString path = folder + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The quoted "$@" keeps each argument whole, so a path split at its blanks would give several
    // lines. The output path sits in single quotes and must contain none itself.
    f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + output.toUtf8() + "'\n");
    // Closed before use: the script must be fully written, and Linux refuses to run a file still
    // open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestWebLinks::editPicture_data()
{
    QTest::addColumn<QString>("editorName");
    QTest::addColumn<QString>("picture");
    QTest::newRow("plain") << "editor" << "cover.png";
    // Passed through a shell, this name would fall apart at the blanks and the semicolon.
    QTest::newRow("blanks in both paths") << "my editor" << "my cover; rm -rf x.png";
}

void TestWebLinks::editPicture()
{
    QFETCH(QString, editorName);
    QFETCH(QString, picture);
    const QString output = FDir.filePath(QStringLiteral("args.txt"));
    QFile::remove(output);
    const QString editor = WriteRecordingEditor(FDir.path(), editorName, output);
    WriteConfig(FDir.path(), "[Configuracion]\nPhotoshop=" + editor.toUtf8() + "\n");
    const QString picturePath = FDir.filePath(picture);

    // Arranged before the click, which is what opens the dialog.
    ChooseInNextFileDialog(picturePath);
    MainWindow->EditPictureButton->click();
    auto written = [&output] {
        QFile f(output);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The editor is a separate process, and its shell creates the file before writing to it. The
    // closing newline, not the file's existence, shows that the line is complete.
    QTRY_VERIFY_WITH_TIMEOUT(written().endsWith(u'\n'), 10000);
    QCOMPARE(written(), picturePath + u'\n'); // one argument, the picture's path
    QCOMPARE(MainWindow->OpenPictureDialog.FileName, picturePath); // remembered for the slots
}

void TestWebLinks::editPictureCancelledStartsNothing()
{
    const QString output = FDir.filePath(QStringLiteral("args.txt"));
    QFile::remove(output);
    // A working editor is set, so only the cancelled dialog can explain a missing output file.
    WriteConfig(FDir.path(), "[Configuracion]\nPhotoshop=" +
                                 WriteRecordingEditor(FDir.path(), QStringLiteral("editor"), output).toUtf8() + "\n");
    ChooseInNextFileDialog(QString());
    MainWindow->EditPictureButton->click();
    // Time for an editor started by mistake to leave its file.
    QTest::qWait(500);
    QVERIFY(!QFile::exists(output));
    // No editor set: nothing visible happens.
    WriteConfig(FDir.path(), "[Configuracion]\nPhotoshop=\n");
    ChooseInNextFileDialog(FDir.filePath(QStringLiteral("x.png")));
    // The check for this half is in cleanup(), which fails on any error box.
    MainWindow->EditPictureButton->click();
}

CUBRIX_APP_TEST_MAIN(TestWebLinks)

#include "tst_weblinks.moc"
