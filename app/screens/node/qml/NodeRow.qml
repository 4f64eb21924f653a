import QtQuick
import Korvix.Widgets as Widgets

// One node: signal, flag, title (and dots while its pick is being decided), latency and, for the
// node selected when the sheet opened, a check mark.
Rectangle {
    id: row
    required property string rowId
    required property string title
    required property int rate
    required property bool vip
    required property string nationIcon
    required property string latencyKind
    required property int latencyMs
    required property bool latencyCapped
    required property bool selected
    required property bool pending
    property KxPalette kx: KxPalette {}
    signal tapped()

    objectName: rowId
    height: 50
    radius: 12
    color: kx.card
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selectable: true
    Accessible.selected: selected

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        SignalIcon {
            rate: row.rate
            anchors.verticalCenter: parent.verticalCenter
        }
        NodeFlag {
            iconUrl: row.nationIcon
            crown: row.vip
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: row.title
            textFormat: Text.PlainText
            color: row.kx.text
            font.pixelSize: 14
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 180)
            anchors.verticalCenter: parent.verticalCenter
        }
        // Made only for the row whose pick is being decided.
        Loader {
            active: row.pending
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: DotsIndicator { color: row.kx.accent }
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        LatencyLabel {
            kind: row.latencyKind
            ms: row.latencyMs
            capped: row.latencyCapped
            color: row.kx.muted
            anchors.verticalCenter: parent.verticalCenter
        }
        Widgets.SvgIcon {
            visible: row.selected
            width: 24
            height: 24
            source: "qrc:/Korvix/Widgets/assets/images/icon_check.svg"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.tapped()
    }
}
