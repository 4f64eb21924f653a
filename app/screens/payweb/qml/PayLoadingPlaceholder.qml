import QtQuick
import Korvix.Widgets

// A small circular busy indicator with one line of text below it, on the dialog's colour of the
// theme (white in the light theme).
Rectangle {
    id: root
    property string text: ""
    property bool dark: false
    readonly property KxPalette kx: KxPalette { dark: root.dark }
    color: root.kx.dialog
    Column {
        anchors.centerIn: parent
        spacing: 12
        Canvas {
            id: spinner
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 3
                ctx.lineCap = "round"
                ctx.strokeStyle = "#7864F6"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 2, 0, Math.PI * 1.5)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: root.visible
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.text
            textFormat: Text.PlainText
            color: "#8E8AA6"
            font.pixelSize: 13
        }
    }
}
