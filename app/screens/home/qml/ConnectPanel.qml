import QtQuick
import Korvix.Texts
import Korvix.Home

// The connect button with the status under it, the free-time note, the waiting dots and the
// connected time, following the effective phase.
Column {
    id: root
    required property HomeVm vm
    readonly property color ink: vm.dark ? "#FFFFFF" : "#3D2FA8"
    readonly property string label: vm.phase === "connecting" ? Texts.connection.connecting
        : vm.phase === "connected" ? Texts.connection.connected
        : vm.phase === "disconnecting" ? Texts.connection.disconnecting
        : Texts.connection.tapToConnect
    width: 300
    spacing: 0

    ConnectButton {
        objectName: "home_connect"
        anchors.horizontalCenter: parent.horizontalCenter
        picture: root.vm.phase === "connecting" ? "pause"
               : root.vm.phase === "connected" ? "connected" : "default"
        Accessible.role: Accessible.Button
        Accessible.name: root.label
        // A tap while disconnecting has no effect; the button is disabled for assistive tools.
        enabled: root.vm.phase !== "disconnecting"
        Accessible.onPressAction: root.vm.connectTap()
        MouseArea {
            anchors.fill: parent
            onClicked: root.vm.connectTap()
        }
    }
    Item { width: 1; height: 16 }
    Text {
        objectName: "home_connect_status"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.vm.allowConnect
        text: root.label
        textFormat: Text.PlainText
        color: root.ink
        font.pixelSize: 16
        font.bold: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item { width: 1; height: 8; visible: root.vm.showFreeTime }
    Text {
        objectName: "home_free_time"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.vm.showFreeTime
        width: Math.min(implicitWidth, 300)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.vm.freeTimeLabel
        textFormat: Text.PlainText
        color: root.ink
        opacity: 0.5
        font.pixelSize: 12
    }
    Item { width: 1; height: 8 }
    WaveDots {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.vm.phase === "connecting"
        color: root.ink
    }
    ElapsedLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.vm.phase === "connected"
        text: root.vm.elapsedText
        color: root.ink
    }
}
