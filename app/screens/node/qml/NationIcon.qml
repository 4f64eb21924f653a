import QtQuick
import Korvix.Widgets as Widgets

// A nation icon clipped to a circle, loaded through the app's image provider (never fetched by
// QML itself); a placeholder while it loads, when it fails or without an address; an optional
// VIP crown at the top right.
Item {
    id: root
    property string iconUrl: ""
    property bool crown: false
    property real circle: 28
    property real crownSize: 18
    property real dotsSize: 30
    implicitWidth: 46
    implicitHeight: 46

    readonly property bool loading: image.status === Image.Loading
    readonly property bool showPlaceholder: iconUrl === "" || image.status === Image.Error
                                            || image.status === Image.Null

    Rectangle {
        id: disc
        width: root.circle
        height: root.circle
        radius: width / 2
        anchors.centerIn: parent
        color: "#7864F6"
        clip: true
        Image {
            id: image
            anchors.fill: parent
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            sourceSize.width: root.circle * 2
            sourceSize.height: root.circle * 2
            source: root.iconUrl !== "" ? "image://nation/" + encodeURIComponent(root.iconUrl) : ""
            visible: status === Image.Ready
        }
        // The high-speed placeholder picture, the size of the disc.
        Widgets.SvgIcon {
            anchors.fill: parent
            visible: root.showPlaceholder && !root.loading
            source: "qrc:/Korvix/Widgets/assets/images/icon_node_high_speed.svg"
        }
    }
    DotsIndicator {
        anchors.centerIn: parent
        visible: root.loading
        dotSize: root.dotsSize / 7
    }
    Widgets.SvgIcon {
        visible: root.crown
        width: root.crownSize
        height: root.crownSize
        anchors.top: parent.top
        anchors.right: parent.right
        source: "qrc:/Korvix/Widgets/assets/images/icon_crown.svg"
    }
}
