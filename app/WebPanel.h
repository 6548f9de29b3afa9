// The news panel's browser comes from a plugin, so the program starts and
// first paints without loading the web engine; the plugin is loaded once the
// main window is on screen.
//
// The browser lives in a native window of its own inside the panel: the web
// engine draws with OpenGL, and a browser drawn into the main window's own
// surface would make Qt replace the main window's native window with an
// OpenGL one when the panel comes.
#pragma once

#include <QString>
#include <QtPlugin>

class QUrl;
class QWidget;

// What making the browser came to: the browser, or why there is none.
struct TWebPanelOutcome {
    QWidget* Browser = nullptr;
    QString Problem;
};

class TWebPanelFactory {
public:
    virtual ~TWebPanelFactory() = default;
    // A browser control inside parent, already navigating to url; where the
    // page cannot be loaded, it shows a note in the page's place.
    virtual TWebPanelOutcome CreateBrowser(QWidget* parent, const QUrl& url) = 0;
};

#define TWebPanelFactory_iid "org.cubrix.WebPanelFactory/2.0"
Q_DECLARE_INTERFACE(TWebPanelFactory, TWebPanelFactory_iid)

// Settles, before the application object exists, what the web engine needs
// from Qt then: the OpenGL context it shares its pictures through.
void PrepareWebPanel();

// Loads the plugin and creates the browser. Where the plugin or the web
// engine cannot be loaded, the outcome says why; raises EError when the
// address is not valid.
TWebPanelOutcome CreateWebBrowser(QWidget* parent, const QUrl& url);
