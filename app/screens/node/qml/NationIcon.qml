import QtQuick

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
        // The high-speed placeholder: a bolt on the accent disc.
        Text {
            anchors.centerIn: parent
            visible: root.showPlaceholder && !root.loading
            text: "\u26A1"
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.pixelSize: root.circle * 0.55
        }
    }
    DotsIndicator {
        anchors.centerIn: parent
        visible: root.loading
        dotSize: root.dotsSize / 7
    }
    Rectangle {
        visible: root.crown
        width: root.crownSize
        height: root.crownSize
        radius: width / 2
        color: "#F5B93B"
        anchors.top: parent.top
        anchors.right: parent.right
        Text {
            anchors.centerIn: parent
            text: "\u265B"
            textFormat: Text.PlainText
            color: "#5A3A00"
            font.pixelSize: parent.width * 0.7
        }
    }
}
