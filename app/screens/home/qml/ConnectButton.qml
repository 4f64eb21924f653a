import QtQuick

// The circular connect button, 158 x 158: the picture of the phase ("default", "pause" or
// "connected"), drawn here in the accent colours.
Item {
    id: root
    property string picture: "default"
    width: 158
    height: 158
    readonly property color accent: "#7864F6"

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(0.47, 0.39, 0.96, root.picture === "connected" ? 0.28 : 0.16)
    }
    Rectangle {
        anchors.centerIn: parent
        width: 124; height: 124; radius: 62
        color: Qt.rgba(0.47, 0.39, 0.96, root.picture === "connected" ? 0.5 : 0.3)
    }
    Rectangle {
        anchors.centerIn: parent
        width: 92; height: 92; radius: 46
        gradient: Gradient {
            GradientStop { position: 0; color: root.picture === "connected" ? "#9D8CFF" : "#8A78FA" }
            GradientStop { position: 1; color: root.picture === "connected" ? "#5B45E8" : "#6A55EE" }
        }
        border.width: 2
        border.color: Qt.rgba(1, 1, 1, 0.25)
    }
    // The power sign, or two bars while connecting.
    Canvas {
        anchors.centerIn: parent
        width: 40; height: 40
        visible: root.picture !== "pause"
        onPaint: {
            const c = getContext("2d")
            c.reset()
            c.strokeStyle = "#FFFFFF"
            c.lineWidth = 4
            c.lineCap = "round"
            c.beginPath()
            c.arc(20, 22, 14, -Math.PI / 2 + 0.7, Math.PI * 1.5 - 0.7)
            c.stroke()
            c.beginPath()
            c.moveTo(20, 4)
            c.lineTo(20, 20)
            c.stroke()
        }
    }
    Row {
        anchors.centerIn: parent
        spacing: 10
        visible: root.picture === "pause"
        Rectangle { width: 7; height: 30; radius: 3; color: "white" }
        Rectangle { width: 7; height: 30; radius: 3; color: "white" }
    }
}
