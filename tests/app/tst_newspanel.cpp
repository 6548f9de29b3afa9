// The news panel's browser on its own, pointed at pages on this machine: a
// page that cannot be loaded leaves a note in the panel's place instead of
// the web engine's error page; a page that loads is shown as it is.
#include "app/WebPanel.h"

#include <QApplication>
#include <QLabel>
#include <QQuickItem>
#include <QQuickView>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

const QString OfflineNote = QStringLiteral("No se pueden mostrar las noticias sin conexión.");

// Where a page can be asked for on this machine, and how asking goes.
enum class TSource { Page, MissingFile, RefusedPort, ServerHangsUp };

// A page that names itself in its title once it has loaded.
QByteArray TitledPage(const QByteArray& title)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>Noticias</body></html>";
}

// The one QQuickView of the panel made last (the earlier ones are gone with
// their parents).
QQuickView* PanelView()
{
    for (QWindow* window : QGuiApplication::allWindows())
        if (auto* view = qobject_cast<QQuickView*>(window); view && view->rootObject())
            return view;
    return nullptr;
}

} // namespace

class TestNewsPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void noteInPlaceOfAFailedPage_data();
    void noteInPlaceOfAFailedPage();
    void pageAtTheScreensPixelRatio();

private:
    // The panel's place in a window on screen, with the browser made there.
    TWebPanelOutcome ShowBrowser(const QUrl& url);
    QUrl Address(TSource source);

    std::unique_ptr<QWidget> FWindow;
    QTemporaryDir FDir;
    QTcpServer FServer;
    QTcpSocket FBoundSocket;
};

void TestNewsPanel::initTestCase()
{
    // The server of "server hangs up": each connection closed unanswered.
    connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            socket->close();
            socket->deleteLater();
        }
    });
}

void TestNewsPanel::cleanup()
{
    FWindow.reset();
    FServer.close();
    FBoundSocket.abort();
}

TWebPanelOutcome TestNewsPanel::ShowBrowser(const QUrl& url)
{
    FWindow = std::make_unique<QWidget>();
    FWindow->resize(400, 120);
    const TWebPanelOutcome outcome = CreateWebBrowser(FWindow.get(), url);
    if (outcome.Browser)
        outcome.Browser->setGeometry(FWindow->rect());
    FWindow->show();
    return outcome;
}

QUrl TestNewsPanel::Address(TSource source)
{
    switch (source) {
    case TSource::Page: {
        QFile page(FDir.filePath(QStringLiteral("news.html")));
        if (!page.open(QIODevice::WriteOnly))
            return QUrl();
        page.write(TitledPage("Noticias de hoy"));
        return QUrl::fromLocalFile(page.fileName());
    }
    case TSource::MissingFile:
        return QUrl::fromLocalFile(FDir.filePath(QStringLiteral("missing.html")));
    case TSource::RefusedPort:
        // A port held bound but not listening: every connection is refused.
        if (!FBoundSocket.bind(QHostAddress::LocalHost, 0))
            return QUrl();
        return QUrl(QStringLiteral("http://127.0.0.1:%1/whatsnew.php").arg(FBoundSocket.localPort()));
    case TSource::ServerHangsUp:
        if (!FServer.listen(QHostAddress::LocalHost, 0))
            return QUrl();
        return QUrl(QStringLiteral("http://127.0.0.1:%1/whatsnew.php").arg(FServer.serverPort()));
    }
    return QUrl();
}

void TestNewsPanel::noteInPlaceOfAFailedPage_data()
{
    QTest::addColumn<TSource>("source");
    QTest::addColumn<bool>("fails");
    QTest::newRow("page that loads") << TSource::Page << false;
    QTest::newRow("missing file") << TSource::MissingFile << true;
    QTest::newRow("connection refused") << TSource::RefusedPort << true;
    QTest::newRow("server hangs up") << TSource::ServerHangsUp << true;
}

void TestNewsPanel::noteInPlaceOfAFailedPage()
{
    QFETCH(TSource, source);
    QFETCH(bool, fails);
    const QUrl url = Address(source);
    QVERIFY(url.isValid());
    // As in the program's window tests, the plugin and the web engine are
    // part of the build: a panel without them is a failure.
    const TWebPanelOutcome outcome = ShowBrowser(url);
    QVERIFY2(outcome.Browser, qPrintable(outcome.Problem));
    QWidget* browser = outcome.Browser;
    auto* pages = qobject_cast<QStackedWidget*>(browser);
    QVERIFY(pages);
    auto* note = browser->findChild<QLabel*>(QStringLiteral("NewsOfflineNote"));
    QVERIFY(note);
    QQuickView* view = PanelView();
    QVERIFY(view);
    if (fails) {
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), 20000);
        QCOMPARE(note->text(), OfflineNote);
        QCOMPARE(pages->currentWidget(), note);
        QCOMPARE(note->geometry(), browser->rect()); // in the panel's whole place
        QVERIFY(!note->toolTip().isEmpty());         // the engine's reason, for the curious
        QVERIFY(!view->isVisible());                 // nor the engine's error page behind it
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(view->rootObject()->property("title").toString(), QStringLiteral("Noticias de hoy"),
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(!view->rootObject()->property("loading").toBool(), 20000);
        QTest::qWait(200); // a failure would come with the end of the load
        QVERIFY(!note->isVisible());
        QVERIFY(view->isVisible());
    }
}

void TestNewsPanel::pageAtTheScreensPixelRatio()
{
    // The page names the pixel ratio it is drawn at; the suite also runs at
    // a scale factor of 2 (tst_newspanel_scaled), where a page drawn at half
    // resolution and magnified would say 1.
    QFile page(FDir.filePath(QStringLiteral("ratio.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body><script>document.title = 'ratio ' + window.devicePixelRatio;</script>"
               "Noticias</body></html>");
    page.close();
    const TWebPanelOutcome outcome = ShowBrowser(QUrl::fromLocalFile(page.fileName()));
    QVERIFY2(outcome.Browser, qPrintable(outcome.Problem));
    QQuickView* view = PanelView();
    QVERIFY(view);
    const qreal ratio = FWindow->devicePixelRatioF();
    QTRY_COMPARE_WITH_TIMEOUT(view->rootObject()->property("title").toString(),
                              QStringLiteral("ratio %1").arg(ratio), 20000);
    QCOMPARE(view->devicePixelRatio(), ratio);
    QTRY_VERIFY_WITH_TIMEOUT(view->isExposed(), 20000);
    const QImage drawn = view->grabWindow();
    QCOMPARE(drawn.size(), (QSizeF(view->size()) * ratio).toSize());
}

// The application as the program makes it, on the offscreen platform, with
// the web engine's own requests kept off the network (a closed port on this
// machine as its proxy; requests to this machine go direct).
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--proxy-server=127.0.0.1:9");
    PrepareWebPanel();
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TestNewsPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_newspanel.moc"
