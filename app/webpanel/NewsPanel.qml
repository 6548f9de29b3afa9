// The news page, filling the panel's window.
import QtWebEngine

WebEngineView {
}
