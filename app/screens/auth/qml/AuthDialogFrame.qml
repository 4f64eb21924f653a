import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Widgets

// The frame of an account dialog shown through the dialog host: the title row over a 300-wide
// column, in the theme's dialog colour; a tap outside does not close it, the escape key and the
// close icon close it with none.
Popup {
    id: root
    // A dialog on this frame reads its own view model's members through a property of that type,
    // `readonly property FooVm dialogVm: root.vm as FooVm`, so that they are checked.
    required property DialogVm vm
    property bool dark: false
    property DialogHostVm host: null
    property string title: ""
    property string closeObjectName: ""
    readonly property KxPalette kx: KxPalette { dark: root.dark }
    readonly property color titleColor: root.dark ? "#FFFFFF" : "#000000"
    default property alias body: column.data

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // The escape key reaches a popup only while it has the focus.
    focus: true
    padding: 0
    closePolicy: root.vm && root.vm.escapeCloses ? Popup.CloseOnEscape : Popup.NoAutoClose
    T.Overlay.modal: Rectangle { color: "#66000000" }
    background: Rectangle { color: root.kx.dialog; radius: 12 }
    contentItem: Column {
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 24
        AuthDialogTitle {
            width: 300
            title: root.title
            textColor: root.titleColor
            closeObjectName: root.closeObjectName
            onCloseClicked: if (root.vm) root.vm.close()
        }
        Column {
            id: column
            width: 300
            spacing: 12
        }
    }
    onClosed: if (root.vm) root.vm.close()
    Component.onCompleted: open()
}
