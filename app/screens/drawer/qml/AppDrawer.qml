import QtQuick
import QtQuick.Controls.Basic
import Korvix.Texts
import Korvix.Widgets
import Korvix.Drawer

// The side drawer over a DrawerVm, 320 wide from the left edge: the signed-in or signed-out body,
// then "Reset network" for everybody. A tap outside or the escape key closes it.
Drawer {
    id: root
    required property DrawerVm vm
    readonly property KxPalette kx: KxPalette { dark: root.vm.dark }
    objectName: "app_drawer"
    width: 320
    height: parent ? parent.height : 640
    edge: Qt.LeftEdge
    padding: 0
    modal: true
    visible: false
    // Opened by the home bar's menu button only, never by a drag from the window's edge.
    dragMargin: 0
    // A closing drawer holds the window's taps until its slide ends; the network recovery dialog
    // it opens takes them at once, so the drawer goes without sliding then.
    property Transition slideOut: null
    readonly property Transition instantOut: Transition {
        NumberAnimation { property: "position"; to: 0.0; duration: 0 }
    }
    onClosed: {
        if (root.slideOut) root.exit = root.slideOut
        root.vm.close()
    }
    Component.onCompleted: {
        root.slideOut = root.exit
        if (root.vm.open) root.open()
    }
    Connections {
        target: root.vm
        function onOpenChanged() {
            if (root.vm.open) root.open()
            else root.close()
        }
    }

    background: Rectangle {
        color: root.kx.background
        Image {
            anchors.fill: parent
            source: "qrc:/Korvix/Widgets/assets/images/home_container_background.svg"
            fillMode: Image.PreserveAspectCrop
            sourceSize.width: 320
        }
    }

    contentItem: Item {
        DrawerLoggedInBody {
            id: signedIn
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: reset.top
            visible: root.vm.signedIn
            vm: root.vm
            kx: root.kx
        }
        DrawerLoggedOutBody {
            anchors.fill: signedIn
            visible: !root.vm.signedIn
            kx: root.kx
            onSignIn: root.vm.signIn()
        }
        Rectangle {
            id: reset
            objectName: "drawer_recover_network"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            height: 48
            color: resetArea.containsMouse ? Qt.rgba(0.47, 0.39, 0.96, 0.08) : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: Texts.drawer.recoverNetwork
            Image {
                id: restoreIcon
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                sourceSize.width: 20; sourceSize.height: 20
                source: "qrc:/Korvix/Drawer/assets/images/restore.svg"
            }
            Text {
                anchors.left: restoreIcon.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.drawer.recoverNetwork
                color: root.kx.text
                font.pixelSize: 14
            }
            MouseArea {
                id: resetArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: {
                    root.exit = root.instantOut
                    root.vm.recoverNetwork()
                }
            }
        }
    }
}
