import QtQuick
import QtQuick.Templates as T
import Korvix.Widgets

// Draws the dialogs that the host holds, bottom first. Each row is its own component, created
// with its view model, the theme and the host; a row added or removed leaves the others alone.
// A dialog over another one (or over the drawer or a sheet) gets the mouse wheel.
Item {
    id: dialogLayer
    required property DialogHostVm host
    anchors.fill: parent

    readonly property Item popupOverlay: T.Overlay.overlay
    ModalWheelRouter { overlay: dialogLayer.popupOverlay }

    Repeater {
        model: dialogLayer.host ? dialogLayer.host.dialogs : null
        delegate: Loader {
            id: slot
            required property int dialogId
            required property url source
            required property DialogVm vm
            readonly property DialogHostVm dialogHost: dialogLayer.host
            anchors.fill: parent
            Component.onCompleted: {
                slot.setSource(slot.source, {
                    "vm": slot.vm,
                    "dark": Qt.binding(function() { return slot.dialogHost ? slot.dialogHost.dark : false }),
                    "host": slot.dialogHost
                })
            }
        }
    }
}
