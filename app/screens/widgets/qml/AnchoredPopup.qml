import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Widgets

// A control shown in place whose release opens a modal popup next to it, placed by the popup
// placer from the anchor's rectangle at the time of the tap.
Item {
    id: root
    required property PopupPlacer placer
    default property alias anchorData: anchorBox.data
    property Component content
    property real contentWidth: 100
    property real contentHeight: 60
    property color boxColor: "#FFFFFF"
    property real boxRadius: 8
    property string popupObjectName: "anchored_popup"
    implicitWidth: anchorBox.childrenRect.width
    implicitHeight: anchorBox.childrenRect.height

    function close() { popup.close() }
    function openAtAnchor() {
        const win = root.Window.window
        if (!win || root.width <= 0 || root.height <= 0) return
        const p = root.mapToItem(null, 0, 0)
        const place = root.placer.place(Qt.rect(p.x, p.y, root.width, root.height),
                                        root.contentWidth, root.contentHeight,
                                        win.width, win.height, 0, 0,
                                        root.LayoutMirroring.enabled)
        popup.place = place
        popup.open()
    }

    Item { id: anchorBox; anchors.fill: parent }
    MouseArea {
        anchors.fill: parent
        onReleased: root.openAtAnchor()
    }

    Popup {
        id: popup
        property var place: ({x: 0, y: 0, width: 0, height: 0, above: false, originX: 0.5, originY: 0})
        objectName: root.popupObjectName
        parent: T.Overlay.overlay
        modal: true
        padding: 0
        x: place.x
        y: place.y
        width: place.width
        height: place.height
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        T.Overlay.modal: Rectangle {
            color: "#1A000000"
            Accessible.name: "Popup"
        }
        background: Item {}
        enter: Transition { NumberAnimation { property: "opacity"; from: 0.4; to: 1; duration: 150 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }
        contentItem: Item {
            // Fades and grows out of the edge nearest the anchor while the popup opens.
            transform: Scale {
                origin.x: popup.width * popup.place.originX
                origin.y: popup.height * popup.place.originY
                xScale: 0.8 + 0.2 * popup.opacity
                yScale: 0.8 + 0.2 * popup.opacity
            }
            // The gap on the anchor's side stays empty; the box carries no arrow.
            Rectangle {
                y: popup.place.above ? 0 : 10
                width: parent.width
                height: parent.height - 10
                color: root.boxColor
                radius: root.boxRadius
                clip: true
                Loader {
                    anchors.fill: parent
                    sourceComponent: root.content
                }
            }
        }
    }
}
