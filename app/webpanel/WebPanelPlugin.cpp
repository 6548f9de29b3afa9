// The news panel's browser: a Qt WebEngine view with its default settings,
// in a Qt Quick window of its own placed inside the panel.
#include "app/WebPanel.h"

#include <QObject>
#include <QQmlError>
#include <QQuickView>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class TWebPanelPlugin : public QObject, public TWebPanelFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TWebPanelFactory_iid)
    Q_INTERFACES(TWebPanelFactory)

public:
    TWebPanelOutcome CreateBrowser(QWidget* parent, const QUrl& url) override
    {
        auto* view = new QQuickView;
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
        QWidget* container = QWidget::createWindowContainer(view, parent);
        container->setObjectName(QStringLiteral("NewsBrowser"));
        return {container, QString()};
    }
};

#include "WebPanelPlugin.moc"
