import QtQuick

// One line of text whose figures all take the width of the widest, so that a number keeps its
// place as it changes.
Row {
    id: root
    property string text: ""
    property color color: "black"
    property int pixelSize: 12
    FontMetrics { id: metrics; font.pixelSize: root.pixelSize }
    readonly property real figureWidth: {
        let w = 0
        for (let d = 0; d <= 9; ++d) w = Math.max(w, metrics.advanceWidth(String(d)))
        return w
    }
    Repeater {
        model: root.text.split("")
        Text {
            required property string modelData
            readonly property bool figure: modelData >= "0" && modelData <= "9"
            width: figure ? root.figureWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: modelData
            textFormat: Text.PlainText
            color: root.color
            font.pixelSize: root.pixelSize
        }
    }
}
