import QtQuick
import Korvix.Screens.Node

// A text-only button in the accent colour.
Rectangle {
    id: root
    property string text: ""
    property string accessibleName: text
    property bool enabledState: true
    property KxPalette kx: KxPalette {}
    signal clicked()
    implicitWidth: label.implicitWidth + 20
    implicitHeight: 32
    radius: 8
    color: area.pressed ? "#1A9280FF" : "transparent"
    opacity: enabledState ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        color: root.kx.accent
        font.pixelSize: 14
        font.bold: true
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabledState
        onClicked: root.clicked()
    }
}
