import QtQuick
import Korvix.Home
import Korvix.Widgets

// The home page: the app bar over a body with the map, the radar while connected and visible,
// the connect panel, the node chip or sign-in gate, the notice banner and the premium bar.
Rectangle {
    id: root
    required property var vm
    required property var placer
    required property var confirmVm
    readonly property bool dark: vm.dark
    readonly property bool raised: vm.phase === "connecting" || vm.phase === "connected"
    objectName: "home_page"
    gradient: Gradient {
        GradientStop { position: 0; color: root.dark ? "#221A46" : "#EDE8FF" }
        GradientStop { position: 1; color: root.dark ? "#130F2B" : "#FBFAFF" }
    }

    // The map: a faint dotted globe behind the panel, 320 high at the top centre.
    Item {
        id: map
        width: 420
        height: 320
        anchors.horizontalCenter: parent.horizontalCenter
        opacity: root.dark ? 0.10 : 0.14
        Repeater {
            model: 3
            Rectangle {
                required property int index
                anchors.centerIn: parent
                width: 200 + index * 90
                height: (200 + index * 90) * 0.62
                radius: height / 2
                color: "transparent"
                border.width: 1
                border.color: "#7864F6"
            }
        }
    }

    RadarItem {
        id: radar
        objectName: "home_radar"
        width: 300
        height: 300
        y: 0
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.vm.radarRunning
        NumberAnimation on t {
            id: sweep
            from: 0; to: 1; duration: 6000
            loops: Animation.Infinite
            running: root.vm.radarRunning
            onRunningChanged: if (!running) radar.t = 0
        }
    }

    ConnectPanel {
        vm: root.vm
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.raised ? 70 : 80
        Behavior on y { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
    }

    LoginGate {
        vm: root.vm
        visible: root.vm.needLogin
        y: 270
        anchors.horizontalCenter: parent.horizontalCenter
    }
    NodeChip {
        vm: root.vm
        visible: !root.vm.needLogin
        y: 320
        anchors.horizontalCenter: parent.horizontalCenter
    }

    NoticeBanner {
        vm: root.vm
        x: 20
        y: 44 + 4
        width: parent.width - 40
    }

    PremiumBar {
        vm: root.vm
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    HomeAppBar {
        vm: root.vm
        placer: root.placer
        anchors.left: parent.left
        anchors.right: parent.right
    }

    DeviceHeadersDialog {
        dialogVm: root.vm.deviceHeaders
        dark: root.dark
    }
    ConfirmDialog {
        vm: root.confirmVm
        kx: KxPalette { dark: root.dark }
    }

    Component.onCompleted: Qt.callLater(root.vm.firstFrame)
}
