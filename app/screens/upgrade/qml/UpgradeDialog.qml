import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Texts
import Korvix.Widgets
import Korvix.Upgrade

// The upgrade offer: a card of 264 x 400 on a transparent dialog, the header art and the rocket
// at the back, the version and description on dark panels, the upgrade button and, when the
// offer is optional, "Next Time". A forced offer ignores the barrier and the escape key.
Popup {
    id: root
    required property UpgradeDialogVm vm
    property bool dark: false
    property DialogHostVm host: null
    readonly property KxPalette kx: KxPalette { dark: root.dark }

    objectName: "upgrade_dialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 264
    height: 400
    modal: true
    // The escape key reaches a popup only while it has the focus.
    focus: true
    padding: 0
    closePolicy: (root.vm && root.vm.escapeCloses ? Popup.CloseOnEscape : Popup.NoAutoClose)
                 | (root.vm && root.vm.barrierDismissible ? Popup.CloseOnPressOutside : Popup.NoAutoClose)
    T.Overlay.modal: Rectangle { color: "#66000000" }
    background: Item {}
    onClosed: if (root.vm) root.vm.close()
    Component.onCompleted: open()

    contentItem: Item {
        Image {
            y: 29
            width: parent.width
            height: 136
            source: "assets/images/icon_upgrade_header.svg"
            sourceSize.width: 264
            sourceSize.height: 136
            fillMode: Image.PreserveAspectFit
        }
        Image {
            anchors.right: parent.right
            anchors.rightMargin: 24
            width: 96
            height: 96
            source: "assets/images/icon_upgrade_rocket.svg"
            sourceSize.width: 96
            sourceSize.height: 96
        }
        Rectangle {
            y: 165
            width: 264
            height: 212
            radius: 12
            color: "#20232A"
            Column {
                x: 24
                y: 10
                spacing: 2
                Text {
                    objectName: "upgrade_title"
                    text: Texts.upgrade.newVersion
                    textFormat: Text.PlainText
                    color: "#FFFFFF"
                    font.pixelSize: 16
                    font.bold: true
                }
                Text {
                    objectName: "upgrade_version"
                    text: root.vm ? root.vm.latestVersion : ""
                    textFormat: Text.PlainText
                    color: "#FFFFFF"
                    font.pixelSize: 12
                }
            }
        }
        Rectangle {
            y: 219
            width: 264
            height: 60
            color: "#20232A"
            Flickable {
                x: 24
                width: parent.width - 48
                height: parent.height
                contentHeight: descText.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Text {
                    id: descText
                    objectName: "upgrade_desc"
                    width: parent.width
                    text: root.vm ? root.vm.desc : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#80FFFFFF"
                    font.pixelSize: 12
                    lineHeight: 1.5
                }
            }
        }
        Rectangle {
            objectName: "upgrade_now"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: root.vm && root.vm.force ? 50 : 70
            width: 216
            height: 34
            radius: 4
            color: root.kx.accent
            Accessible.role: Accessible.Button
            Accessible.name: Texts.upgrade.upgradeRightNow
            Accessible.onPressAction: root.vm.upgrade()
            Text {
                anchors.centerIn: parent
                text: Texts.upgrade.upgradeRightNow
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.pixelSize: 14
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.vm.upgrade()
            }
        }
        Item {
            objectName: "upgrade_later"
            visible: root.vm ? !root.vm.force : false
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 35
            width: 216
            height: 34
            Accessible.role: Accessible.Button
            Accessible.name: Texts.upgrade.upgradeLater
            Accessible.onPressAction: root.vm.close()
            Text {
                anchors.centerIn: parent
                text: Texts.upgrade.upgradeLater
                textFormat: Text.PlainText
                color: "#80FFFFFF"
                font.pixelSize: 12
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.vm.close()
            }
        }
    }
}
