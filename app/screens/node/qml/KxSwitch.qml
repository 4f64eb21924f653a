import QtQuick

// An on/off switch with the labels "ON" and "OFF" inside its track.
Item {
    id: root
    property bool checked: false
    property bool enabledState: true
    property KxPalette kx: KxPalette {}
    property string accessibleName: ""
    signal toggled(bool value)

    implicitWidth: 56
    implicitHeight: 28
    opacity: enabledState ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.checkable: true
    Accessible.checked: checked

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? root.kx.accent : root.kx.trackOff
        Text {
            text: root.checked ? "ON" : "OFF"
            textFormat: Text.PlainText
            color: root.kx.onAccent
            font.pixelSize: 10
            font.bold: true
            anchors.verticalCenter: parent.verticalCenter
            x: root.checked ? 8 : parent.width - width - 8
        }
        Rectangle {
            width: parent.height - 6
            height: width
            radius: width / 2
            color: "#FFFFFF"
            y: 3
            x: root.checked ? parent.width - width - 3 : 3
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabledState
        onClicked: root.toggled(!root.checked)
    }
}
