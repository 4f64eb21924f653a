import QtQuick
import Korvix.Texts

// The latency of a node: the measured value, "Timeout", "Failed" or "—".
Text {
    property string kind: "untested"
    property int ms: 0
    property bool capped: false
    textFormat: Text.PlainText
    font.pixelSize: 12
    font.features: { "tnum": 1 }
    text: kind === "ms" ? (capped ? Texts.latency.ms(ms).replace(String(ms), ms + "+") : Texts.latency.ms(ms))
        : kind === "timeout" ? Texts.latency.timeout
        : kind === "failed" ? Texts.latency.failed
        : Texts.latency.untested
}
