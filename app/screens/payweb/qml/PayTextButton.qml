import QtQuick

// A flat button whose label is the accent-coloured text.
Item {
    id: root
    property string text: ""
    property color color: "#7864F6"
    property int fontSize: 14
    signal clicked()
    implicitWidth: label.implicitWidth + 24
    implicitHeight: 36
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: root.clicked()
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 24)
        elide: Text.ElideRight
        text: root.text
        textFormat: Text.PlainText
        color: root.color
        font.pixelSize: root.fontSize
        font.bold: true
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
