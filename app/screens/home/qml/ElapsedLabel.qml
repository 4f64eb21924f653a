import QtQuick

// The connected time, 24 pixels bold; each new whole second fades in over 200 ms.
Text {
    id: root
    property int seconds: 0
    objectName: "home_elapsed"
    font.pixelSize: 24
    font.bold: true
    textFormat: Text.PlainText
    onSecondsChanged: fade.restart()
    NumberAnimation { id: fade; target: root; property: "opacity"; from: 0; to: 1; duration: 200 }
}
