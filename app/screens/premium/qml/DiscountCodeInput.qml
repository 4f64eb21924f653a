import QtQuick
import Korvix.Texts
import Korvix.Widgets

// The eight-cell code input: one character a cell, typed into one hidden line; each cell is
// (width - 56) / 8 wide within 12 .. 32, and 44 high. `edited` tells every change by the user.
Item {
    id: root
    property string text: ""
    property int length: 8
    property bool inputEnabled: true
    property KxPalette kx: KxPalette {}
    signal edited(string text)

    readonly property real cellWidth: Math.max(12, Math.min(32, (width - 56) / root.length))
    implicitWidth: 320
    height: 44
    opacity: root.inputEnabled ? 1 : 0.5
    Accessible.role: Accessible.EditableText
    Accessible.name: Texts.discountCode

    TextInput {
        id: input
        objectName: "order_confirm_code_input"
        width: 1
        height: 1
        opacity: 0
        enabled: root.inputEnabled
        maximumLength: root.length
        inputMethodHints: Qt.ImhNoPredictiveText
        onTextEdited: root.edited(input.text)
    }
    // The owner's text wins: a refused code empties the cells.
    onTextChanged: if (input.text !== root.text) input.text = root.text
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Repeater {
            model: root.length
            Rectangle {
                id: cell
                required property int index
                width: root.cellWidth
                height: 44
                radius: 8
                color: root.kx.lilac
                border.width: input.activeFocus && index === Math.min(input.text.length, root.length - 1) ? 2 : 1
                border.color: input.activeFocus && index === Math.min(input.text.length, root.length - 1)
                              ? root.kx.accent : "#339280FF"
                Text {
                    anchors.centerIn: parent
                    text: cell.index < root.text.length ? root.text.charAt(cell.index) : ""
                    textFormat: Text.PlainText
                    color: root.kx.text
                    font.pixelSize: 18
                    font.bold: true
                }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.inputEnabled
        onClicked: input.forceActiveFocus()
    }
}
