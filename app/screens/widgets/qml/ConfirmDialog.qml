import QtQuick
import QtQuick.Controls.Basic
import Korvix.Widgets

// The yes/no dialog over a ConfirmDialogVm: the confirm button answers true, the close icon (and
// Escape) false. A tap outside does not close it.
ShellDialog {
    id: root
    required property ConfirmDialogVm vm
    property KxPalette kx: KxPalette {}
    objectName: "confirm_dialog"
    closeObjectName: "confirm_close"
    title: vm.title
    titleColor: vm.titleColor !== "" ? vm.titleColor : kx.text
    backgroundColor: kx.dialog
    bodyWidth: 280
    bodyHeight: body.implicitHeight
    closePolicy: Popup.CloseOnEscape
    visible: vm.open
    onCloseClicked: vm.finish(false)
    onClosed: if (vm.open) vm.finish(false)

    Column {
        id: body
        width: 280
        spacing: 20
        Text {
            width: parent.width
            text: root.vm.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.kx.text
            font.pixelSize: 14
        }
        KxButton {
            objectName: "confirm_ok"
            width: parent.width
            text: root.vm.confirmLabel
            kx: root.kx
            onClicked: root.vm.finish(true)
        }
    }
}
