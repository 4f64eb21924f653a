import QtQuick
import Korvix.Widgets

// The single-line field of the account forms: the theme's field with its floating label, an
// optional icon at the left, room for a control at the right; Enter runs `submitted`.
KxTextField {
    id: root
    property string prefixIcon: ""
    property real suffixWidth: 0
    signal submitted()

    leftPadding: root.prefixIcon !== "" ? 40 : 12
    rightPadding: 12 + root.suffixWidth
    onAccepted: root.submitted()
    AuthIcon {
        visible: root.prefixIcon !== ""
        kind: root.prefixIcon !== "" ? root.prefixIcon : "mail"
        color: root.kx.grey
        x: 12
        anchors.verticalCenter: parent.verticalCenter
    }
}
