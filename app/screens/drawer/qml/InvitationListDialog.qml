import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Drawer

// "Invitations": the accounts that registered with the user's invitation code, page by page.
HostedDialog {
    id: root
    readonly property InvitationListVm dialogVm: root.vm as InvitationListVm
    readonly property color ink: root.dark ? "#FFFFFF" : "#000000"
    readonly property color secondary: root.dark ? "#80BBBBBB" : "#80666666"
    objectName: "invitation_list_dialog"
    closeObjectName: "invitation_list_close"
    title: Texts.invitationList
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
            objectName: "invitation_row:" + card.index
            Item {
                width: parent.width
                height: 32
                Image {
                    id: face
                    width: 32
                    height: 32
                    sourceSize.width: 32; sourceSize.height: 32
                    source: "qrc:/Korvix/Drawer/assets/images/invite_face.svg"
                }
                Column {
                    anchors.left: face.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: card.modelData.email
                        textFormat: Text.PlainText
                        color: root.ink
                        font.pixelSize: 13
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: card.modelData.createdTime
                        textFormat: Text.PlainText
                        color: root.secondary
                        font.pixelSize: 11
                    }
                }
            }
        }
    }
}
