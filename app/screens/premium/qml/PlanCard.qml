import QtQuick
import Korvix.Widgets

// One plan of the premium sheet: its title with the top sale tip as a badge, and below the price
// with the bottom sale tip at the far end. The selected plan has a blue border.
Rectangle {
    id: root
    required property var plan
    property KxPalette kx: KxPalette {}
    signal tapped()

    objectName: "premium_plan:" + root.plan.key
    height: column.implicitHeight + 24
    radius: 10
    color: root.kx.lilac
    border.width: root.plan.selected ? 2 : 0
    border.color: "#3B82F6"
    Accessible.role: Accessible.Button
    Accessible.name: root.plan.title

    Column {
        id: column
        x: 14
        y: 12
        width: parent.width - 28
        spacing: 6
        Row {
            spacing: 8
            width: parent.width
            Text {
                id: title
                width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                elide: Text.ElideRight
                text: root.plan.title
                textFormat: Text.PlainText
                color: root.kx.text
                font.pixelSize: 15
                font.bold: true
            }
            Rectangle {
                id: badge
                visible: root.plan.saleTipTop !== ""
                anchors.verticalCenter: title.verticalCenter
                width: badgeText.implicitWidth + 12
                height: 18
                radius: 9
                color: "#FF7A45"
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: root.plan.saleTipTop
                    textFormat: Text.PlainText
                    color: "#FFFFFF"
                    font.pixelSize: 11
                    font.bold: true
                }
            }
        }
        Item {
            width: parent.width
            height: price.implicitHeight
            Text {
                id: price
                anchors.left: parent.left
                width: parent.width - bottomTip.implicitWidth - 12
                elide: Text.ElideRight
                text: root.plan.price
                textFormat: Text.PlainText
                color: root.kx.accent
                font.pixelSize: 18
                font.bold: true
            }
            Text {
                id: bottomTip
                anchors.right: parent.right
                anchors.verticalCenter: price.verticalCenter
                text: root.plan.saleTipBottom
                textFormat: Text.PlainText
                color: root.kx.grey
                font.pixelSize: 12
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.tapped()
    }
}
