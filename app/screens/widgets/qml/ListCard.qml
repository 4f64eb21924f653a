import QtQuick

// One row of a paged list: the content in a rounded box tinted with the accent colour; a tap
// anywhere on it runs the tap action.
Item {
    id: root
    default property alias content: inner.data
    property bool tappable: false
    signal tapped()
    width: parent ? parent.width : 300
    height: inner.childrenRect.height + 24 + 8
    Rectangle {
        y: 4
        width: parent.width
        height: parent.height - 8
        radius: 10
        color: "#1A7864F6"
        Item {
            id: inner
            x: 12; y: 12
            width: parent.width - 24
            height: childrenRect.height
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.tappable
            onClicked: root.tapped()
        }
    }
}
