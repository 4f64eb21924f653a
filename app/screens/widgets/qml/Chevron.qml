import QtQuick

// A small downward chevron drawn from two strokes.
Item {
    id: root
    property color color: "white"
    property real size: 14
    width: size
    height: size
    Rectangle {
        width: root.size * 0.55; height: 1.6; radius: 1
        color: root.color
        x: root.size * 0.08; y: root.size * 0.5
        rotation: 40
        transformOrigin: Item.Right
    }
    Rectangle {
        width: root.size * 0.55; height: 1.6; radius: 1
        color: root.color
        x: root.size * 0.42; y: root.size * 0.5
        rotation: -40
        transformOrigin: Item.Left
    }
}
