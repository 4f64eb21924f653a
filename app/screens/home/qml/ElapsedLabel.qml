import QtQuick

// The connected time, 24 pixels bold. A new text simply replaces the last, once a second: a
// fade on every change would make the window draw a dozen frames a second for it.
Text {
    objectName: "home_elapsed"
    font.pixelSize: 24
    font.bold: true
    textFormat: Text.PlainText
}
