import QtQuick
import Korvix.App

// Not localised: the preferences (and so the locale) may be what failed.
Rectangle {
    id: failure
    objectName: "startup_failure_app"
    required property StartupVm vm
    color: vm.background

    TextEdit {
        objectName: "startup_failure_text"
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: TextEdit.AlignHCenter
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        text: failure.vm.failureText
        color: failure.vm.foreground
        font.pixelSize: 16
    }
}
