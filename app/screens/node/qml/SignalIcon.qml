import QtQuick

// The signal picture of a node's rate, 20 x 20: rates 1, 2 and 3 have one each, any other rate
// shows the fourth. The node chip and the picker's rows both draw it.
Image {
    property int rate: 4
    readonly property int picture: rate >= 1 && rate <= 3 ? rate : 4
    width: 20
    height: 20
    sourceSize.width: 20
    sourceSize.height: 20
    source: "qrc:/Korvix/Screens/Node/assets/images/icon_signal_rate_" + picture + ".svg"
}
