import QtQuick

// A two-way switch whose knob stands under the selected item. A tap reports its index at once,
// also when it is already selected; the owner sets `selectedIndex` back.
Rectangle {
    id: root
    property int selectedIndex: 0     // set by the owner
    // What the knob shows: the tapped item at once, and the owner's index whenever it changes.
    property int shownIndex: selectedIndex
    property int previousIndex: 0
    onSelectedIndexChanged: shownIndex = selectedIndex
    property var items: []            // components, each drawn in a 24 x 24 cell
    property var names: []            // the items' names for assistive technology
    property color borderColor: "transparent"
    signal changed(int index)

    width: 56
    height: 28
    radius: 24
    color: "#1A9280FF"
    border.width: 1
    border.color: borderColor

    Rectangle {
        id: knob
        width: 24; height: 24; radius: 12
        y: 2
        x: 2 + root.shownIndex * 28
        color: "#7864F6"
        Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
    Row {
        x: 2; y: 2
        spacing: 4
        Repeater {
            model: root.items.length
            Item {
                id: cell
                required property int index
                objectName: "theme_item_" + index
                property bool selected: index === root.shownIndex
                width: 24; height: 24
                Accessible.role: Accessible.Button
                Accessible.name: root.names[index] !== undefined ? root.names[index] : ""
                Loader {
                    anchors.centerIn: parent
                    sourceComponent: root.items[cell.index]
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.previousIndex = root.shownIndex
                        root.shownIndex = cell.index
                        root.changed(cell.index)
                    }
                }
            }
        }
    }
}
