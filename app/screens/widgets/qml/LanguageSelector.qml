import QtQuick

// The language pill of the home bar: the current language's own name and a chevron.
Rectangle {
    id: root
    property string label: ""
    property bool dark: true
    readonly property color ink: dark ? "#FDFCFF" : "#261C4E"
    width: 66
    height: 28
    radius: 20
    color: "#1A9280FF"
    border.width: 1
    border.color: Qt.rgba(0.83, 0.83, 0.83, 0.10)
    Text {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        textFormat: Text.PlainText
        color: root.ink
        font.pixelSize: 14
    }
    Chevron {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        color: root.ink
        size: 14
    }
}
