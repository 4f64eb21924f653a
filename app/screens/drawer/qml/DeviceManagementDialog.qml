import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Drawer

// "Device Management": the bound devices, page by page, each with its delete icon; a removal is
// confirmed first.
HostedDialog {
    id: root
    readonly property DeviceManagementVm dialogVm: root.vm as DeviceManagementVm
    readonly property color ink: root.dark ? "#FFFFFF" : "#000000"
    readonly property color secondary: root.dark ? "#80BBBBBB" : "#80666666"
    objectName: "device_management_dialog"
    closeObjectName: "device_management_close"
    title: Texts.deviceManagement
    bodyWidth: 300
    bodyHeight: 400
    onCloseClicked: root.dialogVm.close()
    // Qt.callLater is declared as a script value, which the linter's type check cannot call.
    onOpened: Qt.callLater(root.dialogVm.firstFrame) // qmllint disable type

    PagedBody {
        anchors.fill: parent
        vm: root.dialogVm.body
        rows: root.dialogVm.rows
        barGap: 12
        textColor: root.dark ? "#FDFCFF" : "#000000"
        busyColor: root.dark ? "#FDFCFF" : "#261C4E"
        rowDelegate: ListCard {
            id: card
            required property var modelData
            required property int index
            objectName: "device_row:" + card.modelData.id
            Item {
                width: parent.width
                height: lines.implicitHeight
                Column {
                    id: lines
                    anchors.left: parent.left
                    anchors.right: remove.left
                    anchors.rightMargin: 8
                    spacing: 4
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: card.modelData.title
                        textFormat: Text.PlainText
                        color: root.ink
                        font.pixelSize: 13
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: card.modelData.subtitle
                        textFormat: Text.PlainText
                        color: root.secondary
                        font.pixelSize: 11
                    }
                }
                Image {
                    id: remove
                    objectName: "device_remove:" + card.modelData.id
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    sourceSize.width: 20; sourceSize.height: 20
                    source: "qrc:/Korvix/Drawer/assets/images/payment_delete.svg"
                    Accessible.role: Accessible.Button
                    Accessible.name: Texts.removeDevice
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        onClicked: root.dialogVm.remove(card.index)
                    }
                }
            }
        }
    }

    ConfirmDialog {
        vm: root.dialogVm.confirm
        kx: root.kx
        titleColor: root.ink
    }
}
