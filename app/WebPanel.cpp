#include "WebPanel.h"

#include "base/Error.h"
#include "settings/Platform.h"

#include <QPluginLoader>
#include <QUrl>
#include <QWidget>

QWidget* CreateWebBrowser(QWidget* parent, const QUrl& url)
{
    Platform::PrepareWebEngine();
    QPluginLoader loader(Platform::WebPanelPluginPath());
    auto* factory = qobject_cast<TWebPanelFactory*>(loader.instance());
    if (!factory)
        throw EError(QStringLiteral("The news panel cannot be shown: %1").arg(loader.errorString()));
    if (!url.isValid())
        throw EError(QStringLiteral("Invalid address %1").arg(url.toString()));
    return factory->CreateBrowser(parent, url);
}
