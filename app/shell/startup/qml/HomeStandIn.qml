import QtQuick
import Korvix.Texts

// Stands in for the home page until it is plugged in (the view model's homePage names it).
Item {
    objectName: "home_page"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.appName
            textFormat: Text.PlainText
            color: "#7864F6"
            font.pixelSize: 32
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "home_connect_label"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.connection.tapToConnect
            textFormat: Text.PlainText
            color: "#9280FF"
            font.pixelSize: 18
        }
    }
}
