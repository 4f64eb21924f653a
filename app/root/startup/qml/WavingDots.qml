import QtQuick

// Three white dots rising and falling one after the other.
Row {
    id: dots
    spacing: 8
    height: 24
    property real phase

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 900
        loops: Animation.Infinite
    }

    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: 8
            height: 8
            radius: 4
            color: "#FFFFFF"
            y: 8 - 8 * Math.max(0, Math.sin((dots.phase - index / 6) * 2 * Math.PI))
        }
    }
}
