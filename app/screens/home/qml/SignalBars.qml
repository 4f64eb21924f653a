import QtQuick

// The signal picture of a node's rate (1..4), 20 x 20: rate 1 lights three bars, 2 two, 3 one,
// 4 (unknown) none.
Item {
    id: root
    property int picture: 4
    property color lit: "#2EAD6B"
    property color unlit: "#8E8AA6"
    width: 20
    height: 20
    Row {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 3
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 2
        Repeater {
            model: 3
            Rectangle {
                required property int index
                anchors.bottom: parent.bottom
                width: 4
                height: 5 + index * 4
                radius: 1
                color: index < 4 - root.picture ? root.lit : root.unlit
                opacity: index < 4 - root.picture ? 1 : 0.5
            }
        }
    }
}
