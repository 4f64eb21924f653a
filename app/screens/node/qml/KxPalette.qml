import QtQuick

// The colours of the screens in the light and dark theme (the app theme's values).
QtObject {
    property bool dark: true
    readonly property color accent: "#7864F6"
    readonly property color onAccent: "#FDFCFF"
    readonly property color text: dark ? "#FDFCFF" : "#261C4E"
    readonly property color background: dark ? "#261C4E" : "#FDFCFF"
    readonly property color sheet: dark ? "#343363" : "#F6F2F9"
    readonly property color card: dark ? "#403E75" : "#FFFFFF"
    readonly property color bar: dark ? "#4A4785" : "#ECE6F7"
    readonly property color muted: dark ? "#B3AED6" : "#7A7396"
    readonly property color trackOff: dark ? "#6B6896" : "#CFC9E0"
}
