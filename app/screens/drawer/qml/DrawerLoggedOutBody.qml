import QtQuick
import Korvix.Texts
import Korvix.Widgets

// The signed-out drawer body: the default avatar, "Sign In", and a card with three reasons.
Item {
    id: root
    property KxPalette kx: KxPalette {}
    signal signIn()

    Column {
        x: 20
        y: 40
        width: parent.width - 40
        spacing: 20

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            sourceSize.width: 64; sourceSize.height: 64
            source: "qrc:/Korvix/Drawer/assets/images/user_default_avatar.svg"
        }
        KxButton {
            objectName: "drawer_sign_in"
            width: parent.width
            height: 40
            text: Texts.account.signIn
            kx: root.kx
            onClicked: root.signIn()
        }
        Rectangle {
            width: parent.width
            height: card.implicitHeight + 32
            radius: 12
            color: "#1A7864F6"
            Column {
                id: card
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    text: Texts.appName + " VPN"
                    color: root.kx.grey
                    font.pixelSize: 14
                    font.bold: true
                }
                Repeater {
                    model: [Texts.drawer.descFirstLine, Texts.drawer.descSecondLine,
                            Texts.drawer.descThirdLine]
                    Row {
                        id: line
                        required property string modelData
                        spacing: 8
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 5
                            height: 5
                            radius: 2.5
                            color: root.kx.text
                        }
                        Text {
                            text: line.modelData
                            color: root.kx.text
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
}
