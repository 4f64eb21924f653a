import QtQuick
import Korvix.Home
import Korvix.Widgets

// The home page: the app bar over a body with the map, the radar while connected and visible,
// the connect panel, the node chip or sign-in gate, the notice banner and the premium bar.
Rectangle {
    id: root
    required property HomeVm vm
    required property PopupPlacer placer
    required property ConfirmDialogVm confirmVm
    readonly property bool dark: vm.dark
    readonly property bool raised: vm.phase === "connecting" || vm.phase === "connected"
    // What the window's toasts keep clear of at the bottom: the premium bar.
    readonly property real toastBottomInset: premiumBar.height
    objectName: "home_page"
    color: root.dark ? "#261C4E" : "#FDFCFF"

    Image {
        objectName: "home_background"
        anchors.fill: parent
        source: "qrc:/Korvix/Widgets/assets/images/home_container_background.svg"
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 480
    }

    // The home body: below the app bar, inside the safe area; every offset is from its top.
    Item {
        id: body
        objectName: "home_body"
        anchors.top: parent.top
        anchors.topMargin: appBar.height
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        SvgIcon {
            objectName: "home_map"
            width: 480
            height: 320
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Korvix/Home/assets/images/home_container_map.svg"
            opacity: root.dark ? 0.35 : 0.45
        }

        RadarItem {
            id: radar
            objectName: "home_radar"
            width: 300
            height: 300
            y: 0
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.vm.radarRunning
            // Steps round its 6-second sweep while connected and shown; stopped it rests at 0.
            running: root.vm.radarRunning && radar.visible
        }

        ConnectPanel {
            objectName: "home_connect_panel"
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
            y: 4
            width: parent.width - 40
        }
    }

    PremiumBar {
        id: premiumBar
        vm: root.vm
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    HomeAppBar {
        id: appBar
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

    // Qt.callLater is declared as a script value, which the linter's type check cannot call.
    Component.onCompleted: Qt.callLater(root.vm.firstFrame) // qmllint disable type
}
