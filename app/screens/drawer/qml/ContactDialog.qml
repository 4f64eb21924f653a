import QtQuick
import Korvix.Texts
import Korvix.Auth
import Korvix.Drawer

// "Contact Us": the Telegram row opens the messenger link, the e-mail row copies the support
// address; both leave the dialog open.
AuthDialogFrame {
    id: root
    readonly property ContactDialogVm dialogVm: root.vm as ContactDialogVm
    readonly property color ink: root.titleColor
    objectName: "contact_dialog"
    closeObjectName: "contact_close"
    title: Texts.contact

    Column {
        width: 300
        spacing: 8
        Repeater {
            model: [
                { id: "contact_telegram", label: Texts.about.telegramChannel,
                  icon: root.dark ? "telegram.svg" : "telegram_ink.svg", action: "open_link.svg" },
                { id: "contact_email", label: Texts.about.email,
                  icon: root.dark ? "mail.svg" : "mail_ink.svg", action: "copy.svg" }
            ]
            Rectangle {
                id: row
                required property var modelData
                required property int index
                objectName: row.modelData.id
                width: 300
                height: 48
                radius: 10
                color: "#1A7864F6"
                Accessible.role: Accessible.Button
                Accessible.name: row.modelData.label
                Image {
                    id: icon
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    height: 20
                    width: 20
                    sourceSize.width: 20; sourceSize.height: 20
                    source: "qrc:/Korvix/Drawer/assets/images/" + row.modelData.icon
                }
                Text {
                    anchors.left: icon.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.label
                    color: root.ink
                    font.pixelSize: 14
                }
                Image {
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    sourceSize.width: 20; sourceSize.height: 20
                    source: "qrc:/Korvix/Drawer/assets/images/" + row.modelData.action
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: row.index === 0 ? root.dialogVm.openTelegram() : root.dialogVm.copyEmail()
                }
            }
        }
    }
}
