#include "WebPanel.h"

#include "base/Error.h"
#include "ui/Platform.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QUrl>
#include <QWidget>

// Exported by QtGui for the web engine's start-up (declared in a private
// header).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace {

// The web engine's pictures reach the panel's window through Qt's global
// share context, which Qt::AA_ShareOpenGLContexts asks for and which must be
// named before the application exists. Left to Qt, the context would be made
// in the application's constructor, and that loads the system's OpenGL driver
// (a good part of a second with a software renderer) before the main window's
// first paint. So the context is named here and made when the panel is
// first needed.
QOpenGLContext* GShareContext = nullptr;

void FreeShareContext()
{
    if (qt_gl_global_share_context() == GShareContext)
        qt_gl_set_global_share_context(nullptr);
    delete GShareContext;
    GShareContext = nullptr;
}

// Where OpenGL is not available the context stays invalid and the web engine
// draws in software.
void MakeShareContext()
{
    if (!GShareContext || GShareContext->isValid())
        return;
    GShareContext->setFormat(QSurfaceFormat::defaultFormat());
    GShareContext->setScreen(QGuiApplication::primaryScreen());
    GShareContext->create();
}

} // namespace

void PrepareWebPanel()
{
    Q_ASSERT(!QCoreApplication::instance());
    if (qt_gl_global_share_context())
        return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    GShareContext = new QOpenGLContext;
    qt_gl_set_global_share_context(GShareContext);
    qAddPostRoutine(FreeShareContext); // while the application still has its windowing system
}

TWebPanelOutcome CreateWebBrowser(QWidget* parent, const QUrl& url)
{
    if (!url.isValid())
        throw EError(QStringLiteral("Invalid address %1").arg(url.toString()));
    if (!GShareContext)
        return {nullptr, QStringLiteral("the web engine was not prepared before the application started")};
    MakeShareContext();
    Platform::PrepareWebEngine();
    QPluginLoader loader(Platform::WebPanelPluginPath());
    auto* factory = qobject_cast<TWebPanelFactory*>(loader.instance());
    if (!factory)
        return {nullptr, loader.errorString()};
    return factory->CreateBrowser(parent, url);
}
