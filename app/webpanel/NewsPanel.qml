// The news page, filling the panel's window. A load that fails draws no
// error page of the engine's own: the view says loadFailed, with the
// engine's reason, and the panel shows its note instead.
import QtWebEngine

WebEngineView {
    signal loadFailed(string reason)

    settings.errorPageEnabled: false
    onLoadingChanged: (loading) => {
        if (loading.status === WebEngineLoadingInfo.LoadFailedStatus)
            loadFailed(loading.errorString)
    }
}
