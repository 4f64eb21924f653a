import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Notification

// One notification: its title, its date when it has one, and its description, in a card that
// scrolls when the text is long. The item it was opened with shows at once.
HostedDialog {
    id: root
    readonly property NotificationDetailVm dialogVm: root.vm as NotificationDetailVm
    readonly property NotifyPalette colours: NotifyPalette { dark: root.dark }

    objectName: "notification_detail_dialog"
    closeObjectName: "notification_detail_close"
    title: Texts.notificationDetail
    bodyWidth: 300
    bodyHeight: 300
    // Qt.callLater is declared as a script value, which the linter's type check cannot call.
    onOpened: Qt.callLater(root.dialogVm.start) // qmllint disable type

    Rectangle {
        objectName: "notification_detail_card"
        width: parent.width
        height: Math.min(parent.height, lines.height + 24)
        radius: 10
        color: "#1A7864F6"
        Flickable {
            objectName: "notification_detail_scroll"
            anchors.fill: parent
            anchors.margins: 12
            clip: true
            contentWidth: width
            contentHeight: lines.height
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: lines
                width: parent.width
                Text {
                    objectName: "notification_detail_title"
                    width: parent.width
                    text: root.dialogVm.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    font.bold: true
                    color: root.colours.title
                }
                Item { width: 1; height: 8; visible: root.dialogVm.date !== "" }
                Text {
                    objectName: "notification_detail_date"
                    width: parent.width
                    visible: root.dialogVm.date !== ""
                    text: root.dialogVm.date
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: root.colours.secondary
                }
                Item { width: 1; height: 8 }
                Text {
                    objectName: "notification_detail_description"
                    width: parent.width
                    text: root.dialogVm.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: root.colours.body
                }
            }
        }
    }
}
