import QtQuick
import QtQuick.Window
import Korvix.Texts

Window {
    id: root
    objectName: "app_root"
    title: Texts.appName
    x: 10
    y: 10
    width: 480
    height: 600
    color: "#0B1020"

    Text {
        anchors.centerIn: parent
        text: Texts.appName
        color: "#FFFFFF"
        font.pixelSize: 40
        font.bold: true
        textFormat: Text.PlainText
    }
}
