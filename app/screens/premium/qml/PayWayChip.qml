import QtQuick
import Korvix.Widgets

// One pay way of the selected plan: its icon and title; the selected one has a blue border.
Rectangle {
    id: root
    required property var payWay
    property KxPalette kx: KxPalette {}
    signal tapped()

    objectName: "premium_payway:" + root.payWay.key
    width: row.implicitWidth + 24
    height: 40
    radius: 10
    color: root.kx.lilac
    border.width: root.payWay.selected ? 2 : 0
    border.color: "#3B82F6"
    Accessible.role: Accessible.Button
    Accessible.name: root.payWay.title

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        PayWayIcon {
            anchors.verticalCenter: parent.verticalCenter
            iconUrl: root.payWay.icon
            kx: root.kx
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.payWay.title
            textFormat: Text.PlainText
            color: root.kx.text
            font.pixelSize: 14
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.tapped()
    }
}
