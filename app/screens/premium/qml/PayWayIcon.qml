import QtQuick
import Korvix.Widgets

// A pay way's icon at 24 x 24, loaded through the app's image provider (the image cache whose
// downloads go over the physical network): small dots while it loads, an error mark when it
// fails, a generic card without an address.
Item {
    id: root
    property string iconUrl: ""
    property KxPalette kx: KxPalette {}
    width: 24
    height: 24

    Image {
        id: image
        anchors.fill: parent
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        sourceSize.width: 48
        sourceSize.height: 48
        source: root.iconUrl !== "" ? "image://nation/" + encodeURIComponent(root.iconUrl) : ""
        visible: status === Image.Ready
    }
    ShellLoading {
        anchors.centerIn: parent
        visible: root.iconUrl !== "" && image.status === Image.Loading
        color: root.kx.accent
        scale: 0.45
    }
    // The error mark: an exclamation in a ring.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        visible: root.iconUrl !== "" && (image.status === Image.Error || image.status === Image.Null)
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: root.kx.errorFill
        Text {
            anchors.centerIn: parent
            text: "!"
            textFormat: Text.PlainText
            color: root.kx.errorFill
            font.pixelSize: 13
            font.bold: true
        }
    }
    // The generic payment icon: a card with its stripe.
    Rectangle {
        visible: root.iconUrl === ""
        anchors.centerIn: parent
        width: 22
        height: 16
        radius: 3
        color: root.kx.accent
        Rectangle { y: 4; width: parent.width; height: 3; color: "#3F2FB0" }
        Rectangle { x: 3; y: 10; width: 7; height: 2; radius: 1; color: "#FDFCFF" }
    }
}
