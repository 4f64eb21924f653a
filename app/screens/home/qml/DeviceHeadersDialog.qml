import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Home

// The device and app values this installation sends to the service, selectable and copyable,
// with the export of the latest connect report.
ShellDialog {
    id: root
    required property DeviceHeadersVm dialogVm
    required property bool dark
    objectName: "device_headers_dialog"
    closeObjectName: "device_headers_close"
    title: Texts.about.deviceInfoTitle
    titleColor: dark ? "#FDFCFF" : "#261C4E"
    backgroundColor: dark ? "#2A2250" : "#FFFFFF"
    bodyWidth: 320
    bodyHeight: 420
    visible: dialogVm.open
    onClosed: if (dialogVm.open) dialogVm.close()

    Column {
        anchors.fill: parent
        spacing: 10
        Text {
            width: parent.width
            text: Texts.about.deviceInfoHint
            color: root.titleColor
            opacity: 0.72
            font.pixelSize: 12
        }
        Flickable {
            width: parent.width
            height: parent.height - 12 - 10 * 3 - 40 * 2 - 16
            contentHeight: headers.implicitHeight
            clip: true
            TextEdit {
                id: headers
                objectName: "device_headers_text"
                width: parent.width
                readOnly: true
                selectByMouse: true
                // One paragraph a line, each 1.45 times the font's height.
                readonly property string plainText: root.dialogVm.text
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.WrapAnywhere
                text: plainText.split("\n").map(line => "<p style=\"margin:0; line-height:145%\">"
                    + line.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                    + "</p>").join("")
                color: root.titleColor
                selectionColor: "#7864F6"
                font.family: "monospace"
                font.pixelSize: 13
                Accessible.role: Accessible.EditableText
                Accessible.name: plainText
            }
        }
        KxButton {
            objectName: "device_headers_copy"
            width: parent.width
            text: Texts.about.copyDeviceInfo
            onClicked: root.dialogVm.copy()
        }
        KxButton {
            objectName: "device_headers_share"
            width: parent.width
            outlined: true
            text: Texts.about.shareConnectDiag
            onClicked: root.dialogVm.share()
        }
    }
}
