import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Widgets
import Korvix.Auth

// The loading route of the log-out sequence: centred dots over the whole window that the user
// cannot dismiss; only the sequence that pushed it removes it.
Popup {
    id: root
    required property AuthSpinnerRouteVm vm
    property bool dark: false
    property DialogHostVm host: null

    objectName: "auth_spinner_route"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    T.Overlay.modal: Rectangle { color: "#66000000" }
    background: Item {}
    contentItem: ShellLoading {
        objectName: "auth_spinner_dots"
        color: root.vm ? root.vm.color : "#7864F6"
    }
    Component.onCompleted: open()
}
