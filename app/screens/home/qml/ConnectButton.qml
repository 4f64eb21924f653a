import QtQuick
import Korvix.Widgets

// The circular connect button, 158 x 158: the picture of the phase ("default", "pause" or
// "connected").
SvgIcon {
    id: root
    property string picture: "default"
    width: 158
    height: 158
    source: "qrc:/Korvix/Home/assets/images/icon_button_" + root.picture + ".svg"
}
