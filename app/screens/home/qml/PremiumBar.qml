import QtQuick
import Korvix.Texts

// Always at the bottom of the home page, whatever the plan: the way to the premium sheet.
Rectangle {
    id: root
    required property var vm
    objectName: "home_premium_bar"
    height: 72
    color: Qt.rgba(0.47, 0.39, 0.96, 0.40)
    Accessible.role: Accessible.Button
    Accessible.name: Texts.premiumSubscription.vip
    Accessible.onPressAction: vm.openPremium()
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Rectangle {
            width: 44; height: 44; radius: 22
            anchors.verticalCenter: parent.verticalCenter
            gradient: Gradient {
                GradientStop { position: 0; color: "#FFD76A" }
                GradientStop { position: 1; color: "#F5A524" }
            }
            Text { anchors.centerIn: parent; text: "\u265B"; color: "white"; font.pixelSize: 22 }
        }
        Item {
            width: parent.width - 50
            height: 52
            anchors.verticalCenter: parent.verticalCenter
            Text {
                width: parent.width
                text: Texts.premiumSubscription.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: root.vm.dark ? "#FDFCFF" : "#261C4E"
                font.pixelSize: 12
            }
            Text {
                anchors.bottom: parent.bottom
                text: Texts.premiumSubscription.vip
                textFormat: Text.PlainText
                color: "#7864F6"
                font.pixelSize: 12
                font.bold: true
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.vm.openPremium()
    }
}
