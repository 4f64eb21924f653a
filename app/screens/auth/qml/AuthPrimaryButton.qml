import QtQuick
import Korvix.Widgets
import Korvix.Auth

// The main button of an account dialog: full width, 40 high, in the accent colour. It does
// nothing unless allowed and not busy; while busy it shows white loading dots instead of its
// label. `busyFlag` is a BusyFlagVm (or null: never busy).
Rectangle {
    id: root
    property string label: ""
    property BusyFlagVm busyFlag: null
    property bool allowed: true
    readonly property bool busy: root.busyFlag ? root.busyFlag.busy : false
    readonly property bool active: root.allowed && !root.busy
    signal clicked()

    implicitWidth: 300
    implicitHeight: 40
    height: 40
    radius: 20
    color: "#7864F6"
    opacity: root.allowed ? 1 : 0.45
    enabled: root.active
    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.onPressAction: if (root.active) root.clicked()

    Text {
        anchors.centerIn: parent
        visible: !root.busy
        text: root.label
        textFormat: Text.PlainText
        color: "#FFFFFF"
        font.pixelSize: 14
        font.bold: true
    }
    ShellLoading {
        anchors.centerIn: parent
        visible: root.busy
        color: "#FFFFFF"
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.active
        onClicked: root.clicked()
    }
}
