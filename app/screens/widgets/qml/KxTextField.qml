import QtQuick
import QtQuick.Controls.Basic

// A text field of the app's theme: filled, without a border until it has the focus; its label
// is the hint while the field is empty and floats above the text once the field has the focus
// or holds text, so a filled field still says what it holds.
TextField {
    id: root
    property string label: ""
    property bool dark: true
    readonly property KxPalette kx: KxPalette { dark: root.dark }
    readonly property bool floated: label !== "" && (activeFocus || text.length > 0)
    readonly property color hintColor: Qt.rgba(kx.text.r, kx.text.g, kx.text.b, 0.5)

    implicitWidth: 300
    implicitHeight: 48
    leftPadding: 12
    rightPadding: 12
    topPadding: floated ? 22 : 12
    bottomPadding: floated ? 6 : 12
    verticalAlignment: TextInput.AlignVCenter
    placeholderText: floated ? "" : label
    placeholderTextColor: hintColor
    color: kx.text
    selectionColor: "#7864F6"
    selectedTextColor: "#FFFFFF"
    font.pixelSize: 14
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: label
    background: Rectangle {
        radius: 8
        color: root.kx.lilac
        border.width: root.activeFocus ? 1 : 0
        border.color: root.dark ? "#FDFCFF" : "#7864F6"
    }
    Text {
        objectName: root.objectName !== "" ? root.objectName + "_label" : ""
        visible: root.floated
        x: root.leftPadding
        y: 6
        width: root.width - root.leftPadding - root.rightPadding
        text: root.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: root.dark ? "#FFFFFF" : "#7864F6"
        font.pixelSize: 11
    }
}
