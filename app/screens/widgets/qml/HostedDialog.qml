import QtQuick
import QtQuick.Controls.Basic
import Korvix.Widgets

// The frame of a dialog shown through the dialog host: the common dialog frame in the theme's
// colours, open from its creation, dismissed only as its view model allows; any way it closes
// reaches the view model as "closed with none".
ShellDialog {
    id: root
    // A dialog on this frame reads its own view model's members through a property of that type,
    // `readonly property FooVm dialogVm: root.vm as FooVm`, so that they are checked.
    required property DialogVm vm
    property bool dark: false
    property DialogHostVm host: null
    readonly property KxPalette kx: KxPalette { dark: root.dark }

    titleColor: root.dark ? "#FFFFFF" : "#000000"
    backgroundColor: kx.dialog
    closePolicy: (root.vm && root.vm.escapeCloses ? Popup.CloseOnEscape : Popup.NoAutoClose)
                 | (root.vm && root.vm.barrierDismissible ? Popup.CloseOnPressOutside : Popup.NoAutoClose)
    onClosed: if (root.vm) root.vm.close()
    Component.onCompleted: open()
}
