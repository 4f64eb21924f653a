import QtQuick

// Signal bars by the node's rate: 1 to 3 bars lit, 4 for any other rate.
Item {
    id: root
    property int rate: 4
    property color color: "#7864F6"
    property color dim: "#807BA8"
    readonly property int lit: rate >= 1 && rate <= 3 ? rate : 4
    implicitWidth: 20
    implicitHeight: 20
    Row {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 2
        spacing: 2
        Repeater {
            model: 4
            Rectangle {
                required property int index
                width: 3
                height: 4 + index * 4
                anchors.bottom: parent.bottom
                radius: 1
                color: index < root.lit ? root.color : root.dim
            }
        }
    }
}
