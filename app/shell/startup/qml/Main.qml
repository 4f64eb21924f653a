import QtQuick
import QtQuick.Window
import Korvix.App

// The app's one window: the splash until start-up ends, then the failure screen or the root.
Window {
    id: root
    objectName: "app_window"
    required property var vm
    width: 480
    height: 600
    color: vm.phase === "splash" ? "#261C4E" : vm.background

    Loader {
        id: screen
        objectName: "app_screen"
        anchors.fill: parent
        sourceComponent: root.vm.phase === "failure" ? failure
                         : root.vm.phase === "root" ? appRoot : splash
    }

    Component {
        id: splash
        Splash {}
    }
    Component {
        id: failure
        StartupFailure { vm: root.vm }
    }
    Component {
        id: appRoot
        AppRoot { vm: root.vm }
    }
}
