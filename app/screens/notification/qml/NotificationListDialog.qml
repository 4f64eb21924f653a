import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Notification

// The notifications, one page at a time: each row shows the title and the date and opens the
// notification's detail above the list.
HostedDialog {
    id: root
    readonly property NotificationListVm dialogVm: root.vm as NotificationListVm
    readonly property NotifyPalette colours: NotifyPalette { dark: root.dark }

    objectName: "notification_list_dialog"
    closeObjectName: "notification_list_close"
    title: Texts.notification
    bodyWidth: 300
    bodyHeight: 400
    // Qt.callLater is declared as a script value, which the linter's type check cannot call.
    onOpened: Qt.callLater(root.dialogVm.start) // qmllint disable type

    PagedBody {
        anchors.fill: parent
        vm: root.dialogVm.body
        rows: root.dialogVm.rows
        textColor: root.colours.body
        busyColor: root.colours.busy
        barGap: 16
        rowDelegate: ListCard {
            id: card
            required property var modelData
            required property int index
            objectName: "notification_row:" + card.modelData.notifyId
            width: ListView.view ? ListView.view.width : 300
            tappable: true
            Accessible.role: Accessible.Button
            Accessible.name: card.modelData.title
            onTapped: root.dialogVm.openRow(card.index)

            Item {
                width: parent.width
                height: Math.max(lines.height, chevron.height)
                Column {
                    id: lines
                    anchors.left: parent.left
                    anchors.right: chevron.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        width: parent.width
                        text: card.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 14
                        font.bold: true
                        color: root.colours.title
                    }
                    Text {
                        width: parent.width
                        text: card.modelData.date
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: root.colours.secondary
                    }
                }
                Chevron {
                    id: chevron
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    size: 14
                    rotation: -90
                    color: root.colours.secondary
                }
            }
        }
    }
}
