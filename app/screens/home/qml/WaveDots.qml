import QtQuick

// Dots moving in a staggered wave while a connection is being made, 30 high.
Row {
    id: root
    property color color: "white"
    property real t
    height: 30
    spacing: 6
    NumberAnimation on t {
        from: 0; to: 1; duration: 1200
        loops: Animation.Infinite
        running: root.visible
    }
    Repeater {
        model: 4
        Rectangle {
            required property int index
            width: 7; height: 7; radius: 3.5
            color: root.color
            y: 11 - 8 * Math.max(0, Math.sin((root.t - index * 0.15) * Math.PI * 2))
            opacity: 0.5 + 0.5 * Math.max(0, Math.sin((root.t - index * 0.15) * Math.PI * 2))
        }
    }
}
