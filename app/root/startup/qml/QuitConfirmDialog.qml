import QtQuick
import Korvix.Texts
import Korvix.Widgets

// The question when the quit's teardown could not confirm that the tunnel stopped: "Cancel"
// answers false, "Quit anyway" true; a tap outside or the escape key answer none (as Cancel).
HostedDialog {
    id: root
    closable: false
    title: Texts.quit
    bodyWidth: 320
    bodyHeight: content.implicitHeight

    Column {
        id: content
        objectName: "quit_confirm_dialog"
        width: root.bodyWidth
        spacing: 20
        Text {
            objectName: "quit_confirm_message"
            width: parent.width
            text: Texts.tray.quitStopFailed
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.kx.text
            font.pixelSize: 14
            lineHeight: 1.2
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            Item {
                objectName: "quit_confirm_cancel"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: cancelLabel.implicitWidth + 24
                implicitHeight: 36
                width: implicitWidth
                height: implicitHeight
                Accessible.role: Accessible.Button
                Accessible.name: cancelLabel.text
                Accessible.onPressAction: root.vm.close(false)
                Text {
                    id: cancelLabel
                    anchors.centerIn: parent
                    text: Texts.cancel
                    textFormat: Text.PlainText
                    color: root.kx.accent
                    font.pixelSize: 14
                    font.bold: true
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.vm.close(false)
                }
            }
            KxButton {
                objectName: "quit_confirm_quit"
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.tray.quitAnyway
                kx: root.kx
                onClicked: root.vm.close(true)
            }
        }
    }
}
