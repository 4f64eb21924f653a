import QtQuick
import Korvix.Screens.Node
import Korvix.Widgets as W

// A flat button in the accent colour: its text, one of the app's pictures in `iconColor`, or the
// picture before the text.
Rectangle {
    id: root
    property string text: ""
    property string accessibleName: text
    property string icon: ""          // a picture of the shared set, by name ("icon_edit")
    property color iconColor: kx.accent
    property bool enabledState: true
    property KxPalette kx: KxPalette {}
    signal clicked()
    implicitWidth: content.implicitWidth + (text !== "" ? 20 : 12)
    implicitHeight: 32
    radius: 8
    color: area.pressed ? "#1A9280FF" : "transparent"
    opacity: enabledState ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4
        W.SvgIcon {
            visible: root.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            source: root.icon !== "" ? "qrc:/Korvix/Widgets/assets/images/" + root.icon + ".svg" : ""
            color: root.iconColor
        }
        Text {
            id: label
            visible: root.text !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            color: root.kx.accent
            font.pixelSize: 14
            font.bold: true
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabledState
        onClicked: root.clicked()
    }
}
