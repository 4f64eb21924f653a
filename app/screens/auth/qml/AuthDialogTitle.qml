import QtQuick
import Korvix.Texts
import Korvix.Widgets

// The title row of an account dialog: the title at the left, a grey close icon at the right;
// 56 high.
Item {
    id: root
    property string title: ""
    property color textColor: "#000000"
    property string closeObjectName: "auth_dialog_close"
    signal closeClicked()

    implicitWidth: 300
    implicitHeight: 56
    height: 56

    Text {
        id: label
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        // The extra line height sits below the glyphs; this centres the glyphs in the row.
        anchors.verticalCenterOffset: (label.lineHeight - 1) * label.font.pixelSize / 2
        width: parent.width - close.width - 8
        elide: Text.ElideRight
        text: root.title
        textFormat: Text.PlainText
        color: root.textColor
        font.pixelSize: 16
        lineHeight: 1.5
    }
    Item {
        id: close
        objectName: root.closeObjectName
        width: 32
        height: 32
        anchors.right: parent.right
        anchors.rightMargin: -6
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: Texts.drawer.recoverNetworkClose
        Accessible.onPressAction: root.closeClicked()
        SvgIcon {
            anchors.centerIn: parent
            width: 22
            height: 22
            source: "qrc:/Korvix/Widgets/assets/images/icon_close.svg"
            color: "#8E8AA6"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.closeClicked()
        }
    }
}
