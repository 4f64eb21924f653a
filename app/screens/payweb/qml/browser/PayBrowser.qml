import QtQuick
import QtWebEngine
import Korvix.PayWeb

// The embedded browser of the payment page: it loads the page in the profile prepared for this
// opening and reports its loads to the page's view model.
WebEngineView {
    id: view
    required property PayWebViewVm vm
    required property WebEngineProfile browserProfile
    required property url startUrl

    objectName: "pay_web_browser"
    profile: browserProfile
    url: startUrl
    onLoadingChanged: function(info) {
        if (info.status === WebEngineView.LoadStartedStatus)
            view.vm.loadStarted()
        else if (info.status === WebEngineView.LoadFailedStatus)
            view.vm.loadFailed()
        else
            view.vm.loadFinished()
    }
    onLoadProgressChanged: view.vm.setProgress(view.loadProgress)
}
