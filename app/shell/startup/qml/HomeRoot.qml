import QtQuick
import Korvix.Home
import Korvix.Widgets

// The home page over the root's view models, with the toasts above it. Loaded by the launch
// gate, whose view model carries the page's.
Item {
    id: homeRoot
    readonly property var appVm: gate.vm

    HomePage {
        anchors.fill: parent
        vm: homeRoot.appVm.home
        placer: homeRoot.appVm.homePlacer
        confirmVm: homeRoot.appVm.homeConfirm
    }
    ToastHost {
        vm: homeRoot.appVm.homeToasts
    }
}
