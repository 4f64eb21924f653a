import QtQuick

// A text link of the account dialogs.
Text {
    id: root
    signal clicked()
    textFormat: Text.PlainText
    font.pixelSize: 13
    Accessible.role: Accessible.Link
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
    MouseArea {
        anchors.fill: parent
        anchors.margins: -6
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
