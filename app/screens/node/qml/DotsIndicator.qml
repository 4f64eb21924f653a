import QtQuick

// Three dots that pulse in turn: something is on its way.
Row {
    id: root
    property color color: "#FFFFFF"
    property real dotSize: 4
    spacing: dotSize / 2
    property int phase: 0
    Timer {
        interval: 300
        running: root.visible
        repeat: true
        onTriggered: root.phase = (root.phase + 1) % 3
    }
    Rectangle {
        width: root.dotSize
        height: root.dotSize
        radius: root.dotSize / 2
        color: root.color
        opacity: root.phase === 0 ? 1 : 0.35
    }
    Rectangle {
        width: root.dotSize
        height: root.dotSize
        radius: root.dotSize / 2
        color: root.color
        opacity: root.phase === 1 ? 1 : 0.35
    }
    Rectangle {
        width: root.dotSize
        height: root.dotSize
        radius: root.dotSize / 2
        color: root.color
        opacity: root.phase === 2 ? 1 : 0.35
    }
}
