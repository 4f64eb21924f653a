import QtQuick

// Always English and dark: shown before the preferences (and so the locale) are known.
Rectangle {
    objectName: "splash_app"
    color: "#261C4E"

    Column {
        anchors.centerIn: parent
        spacing: 16

        Image {
            objectName: "splash_wordmark"
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Korvix/App/assets/images/character_logo_dark.svg"
            sourceSize.width: 224
            width: 224
            fillMode: Image.PreserveAspectFit
            // Decoded off the loop, so the first frame does not wait for the SVG decoder.
            asynchronous: true
        }
        Text {
            objectName: "splash_app_name"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Korvix"
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }
        WavingDots {
            objectName: "splash_loading"
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
