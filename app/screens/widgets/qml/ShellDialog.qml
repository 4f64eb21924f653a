import QtQuick
import Korvix.Texts
import Korvix.Widgets
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// The common dialog frame: a 56-high title row with the title and a grey close icon, over a body
// of exactly the given size. A dialog that cannot be closed by the user has no close icon; with no
// title either, the row shrinks to a 16-high margin.
Popup {
    id: root
    property string title: ""
    property color titleColor: "#261C4E"
    property color backgroundColor: "#FFFFFF"
    property real bodyWidth: 320
    property real bodyHeight: 320
    property string closeObjectName: "dialog_close"
    property bool closable: true
    default property alias body: bodyBox.data
    signal closeClicked()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // The escape key reaches a popup only while it has the focus.
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    T.Overlay.modal: Rectangle { color: "#66000000" }
    background: Rectangle { color: root.backgroundColor; radius: 12 }
    contentItem: Column {
        width: root.bodyWidth + 32
        Item {
            width: parent.width
            height: root.title === "" && !root.closable ? 16 : 56
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 72
                elide: Text.ElideRight
                text: root.title
                textFormat: Text.PlainText
                color: root.titleColor
                font.pixelSize: 16
                font.bold: true
            }
            Item {
                objectName: root.closeObjectName
                visible: root.closable
                width: 40; height: 40
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.Button
                Accessible.name: Texts.drawer.recoverNetworkClose
                SvgIcon {
                    anchors.centerIn: parent
                    width: 20; height: 20
                    source: "qrc:/Korvix/Widgets/assets/images/icon_close.svg"
                    color: "#8E8AA6"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.closeClicked()
                }
            }
        }
        Item {
            id: bodyBox
            x: 16
            width: root.bodyWidth
            height: root.bodyHeight
        }
        Item { width: 1; height: 16 }
    }
    onCloseClicked: close()
}
