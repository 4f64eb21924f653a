import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Home

// Always at the bottom of the home page, whatever the plan: the way to the premium sheet.
Rectangle {
    id: root
    required property HomeVm vm
    objectName: "home_premium_bar"
    height: 72
    // The theme's primary colour at 40 %.
    color: vm.dark ? Qt.rgba(0x26 / 255, 0x1C / 255, 0x4E / 255, 0.40)
                   : Qt.rgba(0xFD / 255, 0xFC / 255, 0xFF / 255, 0.40)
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
        SvgIcon {
            width: 44; height: 44
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/Korvix/Home/assets/images/icon_premium.svg"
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
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.vm.openPremium()
    }
}
