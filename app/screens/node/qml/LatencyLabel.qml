import QtQuick
import Korvix.Texts

// The latency of a node: the measured value, "Timeout", "Failed" or "—". Right-aligned in a
// column at least as wide as "000 ms", so that the digits of the rows line up (the fonts' default
// figures are tabular).
Text {
    property string kind: "untested"
    property int ms: 0
    property bool capped: false
    textFormat: Text.PlainText
    font.pixelSize: 12
    horizontalAlignment: Text.AlignRight
    width: Math.max(implicitWidth, 46)
    text: kind === "ms" ? (capped ? Texts.latency.ms(ms).replace(String(ms), ms + "+") : Texts.latency.ms(ms))
        : kind === "timeout" ? Texts.latency.timeout
        : kind === "failed" ? Texts.latency.failed
        : Texts.latency.untested
}
