import QtQuick
import QtQuick.Window
import Korvix.App

// The app's one window: the splash until start-up ends, then the failure screen or the root.
// The later screens are loaded by address, so the first frame waits only for the splash.
Window {
    id: root
    objectName: "app_window"
    required property StartupVm vm
    width: 480
    height: 600
    color: vm.phase === "splash" ? "#261C4E" : vm.background

    Loader {
        id: screen
        objectName: "app_screen"
        anchors.fill: parent
        function show(): void {
            if (root.vm.phase === "failure")
                setSource("qrc:/Korvix/App/StartupFailure.qml", { vm: root.vm });
            else if (root.vm.phase === "root")
                setSource("qrc:/Korvix/App/AppRoot.qml", { vm: root.vm });
            else
                setSource("qrc:/Korvix/App/Splash.qml");
        }
        Component.onCompleted: show()
        Connections {
            target: root.vm
            function onChanged(): void {
                const want = root.vm.phase === "failure" ? "StartupFailure.qml"
                           : root.vm.phase === "root" ? "AppRoot.qml" : "Splash.qml";
                if (!String(screen.source).endsWith(want))
                    screen.show();
            }
        }
    }
}
