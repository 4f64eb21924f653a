import QtQuick

// The screens' rounded button: filled with the accent colour, or outlined.
Rectangle {
    id: root
    property string text: ""
    property bool outlined: false
    property bool enabledState: true
    property KxPalette kx: KxPalette {}
    signal clicked()

    implicitWidth: Math.max(96, label.implicitWidth + 32)
    implicitHeight: 40
    radius: 20
    color: outlined ? "transparent" : kx.accent
    border.width: outlined ? 1 : 0
    border.color: kx.accent
    opacity: enabledState ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (root.enabledState) root.clicked()
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        color: root.outlined ? root.kx.accent : root.kx.accentInk
        font.pixelSize: 14
        font.bold: true
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabledState
        onClicked: root.clicked()
    }
}
