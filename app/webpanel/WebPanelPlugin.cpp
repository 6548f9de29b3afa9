// The news panel's browser: a Qt WebEngine view with its default settings,
// in a Qt Quick window of its own placed inside the panel; where the page
// cannot be loaded, a note in its place.
#include "app/WebPanel.h"

#include <QLabel>
#include <QObject>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QStackedWidget>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace {

// The browser: the view's window, or once a load has failed the note (the
// reason in its tip). Nothing loads again by itself.
class TNewsBrowser : public QStackedWidget {
    Q_OBJECT

public:
    TNewsBrowser(QQuickView* view, QWidget* parent) : QStackedWidget(parent)
    {
        setObjectName(QStringLiteral("NewsBrowser"));
        addWidget(QWidget::createWindowContainer(view, this));
        FNote = new QLabel(QStringLiteral("No se pueden mostrar las noticias sin conexión."), this);
        FNote->setObjectName(QStringLiteral("NewsOfflineNote"));
        FNote->setAlignment(Qt::AlignCenter);
        FNote->setWordWrap(true);
        addWidget(FNote);
        // A signal of the QML view, so connected by its signature.
        connect(view->rootObject(), SIGNAL(loadFailed(QString)), this, SLOT(ShowNote(QString)));
    }

private slots:
    void ShowNote(const QString& reason)
    {
        FNote->setToolTip(reason);
        setCurrentWidget(FNote);
    }

private:
    QLabel* FNote;
};

} // namespace

class TWebPanelPlugin : public QObject, public TWebPanelFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TWebPanelFactory_iid)
    Q_INTERFACES(TWebPanelFactory)

public:
    TWebPanelOutcome CreateBrowser(QWidget* parent, const QUrl& url) override
    {
        auto* view = new QQuickView;
        // Made on the panel's screen, the page is drawn from its first frame
        // at that screen's pixel ratio.
        view->setScreen(parent->screen());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Without a handler, a window whose graphics cannot start ends the
        // program; the panel stays empty instead.
        QObject::connect(view, &QQuickWindow::sceneGraphError, view, [](QQuickWindow::SceneGraphError, const QString& message) {
            qWarning("The news panel cannot draw: %s", qPrintable(message));
        });
        view->setInitialProperties({{QStringLiteral("url"), url}});
        view->setSource(QUrl(QStringLiteral("qrc:/cubrix/webpanel/NewsPanel.qml")));
        if (view->status() != QQuickView::Ready) {
            QStringList errors;
            for (const QQmlError& error : view->errors())
                errors << error.toString();
            delete view;
            return {nullptr, errors.join(u'\n')};
        }
        return {new TNewsBrowser(view, parent), QString()};
    }
};

#include "WebPanelPlugin.moc"
