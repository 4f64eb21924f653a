import QtQuick
import Korvix.Screens.Node
import Korvix.Widgets as W

// A text-only button in the accent colour, or one of the app's pictures in `iconColor`.
Rectangle {
    id: root
    property string text: ""
    property string accessibleName: text
    property string icon: ""          // a picture of the shared set, by name ("icon_edit")
    property color iconColor: kx.accent
    property bool enabledState: true
    property KxPalette kx: KxPalette {}
    signal clicked()
    implicitWidth: icon !== "" ? 32 : label.implicitWidth + 20
    implicitHeight: 32
    radius: 8
    color: area.pressed ? "#1A9280FF" : "transparent"
    opacity: enabledState ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    W.SvgIcon {
        visible: root.icon !== ""
        anchors.centerIn: parent
        width: 20
        height: 20
        source: root.icon !== "" ? "qrc:/Korvix/Widgets/assets/images/" + root.icon + ".svg" : ""
        color: root.iconColor
    }
    Text {
        id: label
        visible: root.icon === ""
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
