import QtQuick
import QtQuick.Controls.Basic
import Korvix.Widgets

// The single-line field of the account forms: the label as placeholder, an optional icon at the
// left, room for a control at the right; Enter runs `submitted`.
TextField {
    id: root
    property string label: ""
    property bool dark: false
    property string prefixIcon: ""
    property real suffixWidth: 0
    readonly property KxPalette kx: KxPalette { dark: root.dark }
    signal submitted()

    implicitWidth: 300
    implicitHeight: 44
    leftPadding: root.prefixIcon !== "" ? 40 : 12
    rightPadding: 12 + root.suffixWidth
    verticalAlignment: TextInput.AlignVCenter
    placeholderText: root.label
    placeholderTextColor: root.kx.grey
    color: root.kx.text
    selectionColor: "#7864F6"
    selectedTextColor: "#FFFFFF"
    font.pixelSize: 14
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: root.label
    onAccepted: root.submitted()
    background: Rectangle {
        radius: 8
        color: root.kx.lilac
        border.width: root.activeFocus ? 1 : 0
        border.color: "#7864F6"
    }
    AuthIcon {
        visible: root.prefixIcon !== ""
        kind: root.prefixIcon !== "" ? root.prefixIcon : "mail"
        color: root.kx.grey
        x: 12
        anchors.verticalCenter: parent.verticalCenter
    }
}
