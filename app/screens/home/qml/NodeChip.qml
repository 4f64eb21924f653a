import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Screens.Node
import Korvix.Home

// The selected node: its flag, title, latency and signal in a 300-wide pill that opens the
// node picker.
Rectangle {
    id: root
    required property HomeVm vm
    readonly property color ink: vm.dark ? "#FDFCFF" : "#261C4E"
    readonly property bool hasLatency: vm.latencyKind !== "none"
    objectName: "home_node_chip"
    width: 300
    height: 48
    radius: 20
    color: vm.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0.47, 0.39, 0.96, 0.10)
    Accessible.role: Accessible.Button
    Accessible.name: vm.hasNode ? vm.nodeTitle : "node_chip"
    Accessible.onPressAction: vm.pickNode()

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        NationIcon {
            iconUrl: root.vm.nationIconUrl
            crown: root.vm.nodeVip
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            width: root.hasLatency ? 110 : 140
            anchors.verticalCenter: parent.verticalCenter
            text: root.vm.nodeTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: root.ink
            font.pixelSize: 14
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        TabularText {
            objectName: "home_node_latency"
            visible: root.hasLatency
            anchors.verticalCenter: parent.verticalCenter
            text: root.vm.latencyKind === "ms" ? Texts.latency.ms(root.vm.latencyMs)
                : root.vm.latencyKind === "timeout" ? Texts.latency.timeout : Texts.latency.failed
            color: root.ink
            opacity: 0.7
            pixelSize: 12
        }
        Item { width: 6; height: 1; visible: root.hasLatency }
        SignalIcon { rate: root.vm.signalPicture; anchors.verticalCenter: parent.verticalCenter }
        Item { width: 4; height: 1 }
        Chevron { color: "#8E8AA6"; size: 14; anchors.verticalCenter: parent.verticalCenter }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.vm.pickNode()
    }
}
