import QtQuick

// The busy indicator: three dots that stretch in turn, 40 wide.
Item {
    id: root
    property color color: "#7864F6"
    property int phase: 0
    width: 40
    height: 40
    Timer {
        interval: 240
        running: root.visible
        repeat: true
        onTriggered: root.phase = (root.phase + 1) % 3
    }
    Row {
        anchors.centerIn: parent
        spacing: 5
        Repeater {
            model: 3
            Rectangle {
                required property int index
                width: 8
                height: index === root.phase ? 16 : 8
                radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: root.color
                Behavior on height { NumberAnimation { duration: 200 } }
            }
        }
    }
}
