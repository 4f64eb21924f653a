import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Drawer

// The signed-in drawer body: avatar, e-mail, membership with its pill, the invitation code,
// "Log Out", then the entry list.
Item {
    id: root
    required property DrawerVm vm
    property KxPalette kx: KxPalette {}
    readonly property color secondary: root.kx.dark ? Qt.rgba(1, 1, 1, 0.5) : Qt.rgba(0, 0, 0, 0.5)

    Column {
        id: header
        x: 20
        y: 28
        width: parent.width - 40
        spacing: 8

        Image {
            objectName: "drawer_avatar"
            width: 48
            height: 48
            sourceSize.width: 48; sourceSize.height: 48
            source: root.vm.avatar
        }
        Text {
            objectName: "drawer_email"
            width: parent.width
            elide: Text.ElideRight
            text: root.vm.email
            textFormat: Text.PlainText
            color: root.kx.text
            font.pixelSize: 14
            font.bold: true
        }
        Item {
            width: parent.width
            height: 22
            Text {
                objectName: "drawer_membership"
                anchors.left: parent.left
                anchors.right: pill.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                text: root.vm.membershipText
                textFormat: Text.PlainText
                color: root.secondary
                font.pixelSize: 12
            }
            Rectangle {
                id: pill
                objectName: "drawer_premium"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: pillText.implicitWidth + 20
                height: 22
                radius: 11
                color: root.kx.accent
                Accessible.role: Accessible.Button
                Accessible.name: root.vm.membershipPill
                Text {
                    id: pillText
                    anchors.centerIn: parent
                    text: root.vm.membershipPill
                    color: root.kx.accentInk
                    font.pixelSize: 11
                    font.bold: true
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.vm.openPremium()
                }
            }
        }
        Row {
            visible: root.vm.inviteCode !== ""
            spacing: 6
            height: 22
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.drawer.inviteCode
                color: root.secondary
                font.pixelSize: 12
            }
            Text {
                objectName: "drawer_invite_code"
                anchors.verticalCenter: parent.verticalCenter
                text: root.vm.inviteCode
                textFormat: Text.PlainText
                color: root.kx.text
                font.pixelSize: 12
                font.bold: true
            }
            Image {
                objectName: "drawer_invite_copy"
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                sourceSize.width: 16; sourceSize.height: 16
                source: "qrc:/Korvix/Drawer/assets/images/copy.svg"
                Accessible.role: Accessible.Button
                Accessible.name: Texts.drawer.inviteCode + " " + root.vm.inviteCode
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    onClicked: root.vm.copyInviteCode()
                }
            }
        }
        Rectangle {
            objectName: "drawer_log_out"
            width: 80
            height: 26
            radius: 13
            color: "transparent"
            border.width: 1
            border.color: root.kx.accent
            Accessible.role: Accessible.Button
            Accessible.name: Texts.logOut
            Text {
                anchors.centerIn: parent
                text: Texts.logOut
                color: root.kx.accent
                font.pixelSize: 12
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.vm.logOut()
            }
        }
    }

    ListView {
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.vm.entries
        delegate: Item {
            id: entry
            required property var modelData
            objectName: entry.modelData.id
            width: ListView.view.width
            height: 36
            Accessible.role: Accessible.Button
            Accessible.name: entry.modelData.title
            Rectangle {
                anchors.fill: parent
                color: entryArea.containsMouse ? Qt.rgba(0.47, 0.39, 0.96, 0.08) : "transparent"
            }
            Text {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 64
                elide: Text.ElideRight
                maximumLineCount: 1
                text: entry.modelData.title
                color: root.kx.text
                font.pixelSize: 12
            }
            Image {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                sourceSize.width: 16; sourceSize.height: 16
                source: "qrc:/Korvix/Drawer/assets/images/chevron_right.svg"
            }
            MouseArea {
                id: entryArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.vm.openEntry(entry.modelData.id)
            }
        }
    }
}
