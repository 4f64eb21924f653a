import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Home

// The current pop-up notice: its title and description; the close button dismisses it, a tap
// anywhere else opens its detail.
Rectangle {
    id: root
    required property HomeVm vm
    objectName: "home_notice_banner"
    visible: vm.noticeVisible
    height: visible ? lines.implicitHeight + 24 : 0
    radius: 16
    color: Qt.rgba(0.24, 0.16, 0.47, 0.85)
    Accessible.role: Accessible.Button
    Accessible.name: vm.noticeTitle
    MouseArea {
        anchors.fill: parent
        onClicked: root.vm.tapNotice()
    }
    Column {
        id: lines
        anchors.fill: parent
        anchors.margins: 12
        spacing: 2
        Row {
            width: parent.width
            spacing: 8
            SvgIcon {
                width: 18; height: 18
                source: "qrc:/Korvix/Home/assets/images/icon_trophy.svg"
            }
            Text {
                width: parent.width - 26 - 26
                text: root.vm.noticeTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font.pixelSize: 14
                font.bold: true
            }
            Item {
                objectName: "home_notice_close"
                width: 18; height: 18
                Accessible.role: Accessible.Button
                Accessible.name: Texts.drawer.recoverNetworkClose
                SvgIcon {
                    anchors.fill: parent
                    source: "qrc:/Korvix/Widgets/assets/images/icon_close.svg"
                    color: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    onClicked: root.vm.closeNotice()
                }
            }
        }
        Text {
            width: parent.width
            text: root.vm.noticeDescription
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 12
        }
    }
}
