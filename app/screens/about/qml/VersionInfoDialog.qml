import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.About

// The app's version and the update check: the character mark, "Version" with the version text,
// and the "Check For Update" card, which shows the accent dots while a check runs.
HostedDialog {
    id: root
    readonly property VersionInfoVm dialogVm: root.vm as VersionInfoVm
    objectName: "version_info_dialog"
    closeObjectName: "version_info_close"
    title: Texts.versionInfo
    bodyWidth: 300
    bodyHeight: 200

    Column {
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            source: "assets/images/korvix_character.svg"
            sourceSize.width: 40
            sourceSize.height: 40
        }
        Text {
            objectName: "version_info_version"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.about.version + " " + root.dialogVm.version
            textFormat: Text.PlainText
            color: root.kx.text
            font.pixelSize: 14
        }
        ListCard {
            objectName: "version_info_check"
            width: parent.width
            tappable: !root.dialogVm.checking
            Accessible.role: Accessible.Button
            Accessible.name: Texts.about.checkForUpdate
            onTapped: root.dialogVm.check()
            Item {
                width: parent.width
                height: 24
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.about.checkForUpdate
                    textFormat: Text.PlainText
                    color: root.kx.text
                    font.pixelSize: 14
                }
                Item {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    Chevron {
                        anchors.centerIn: parent
                        visible: !root.dialogVm.checking
                        rotation: -90
                        size: 12
                        color: root.kx.grey
                        opacity: 0.5
                    }
                    ShellLoading {
                        objectName: "version_info_checking"
                        anchors.centerIn: parent
                        visible: root.dialogVm.checking
                        scale: 0.6
                        color: root.kx.accent
                    }
                }
            }
        }
    }
}
