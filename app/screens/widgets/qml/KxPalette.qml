import QtQuick

// The colours of the screens in the light and dark theme (the app theme's values).
QtObject {
    property bool dark: true
    readonly property color accent: "#7864F6"
    readonly property color accentInk: "#FDFCFF"
    readonly property color text: dark ? "#FDFCFF" : "#261C4E"
    readonly property color background: dark ? "#1B1536" : "#F4F1FC"
    readonly property color dialog: dark ? "#2A2250" : "#FFFFFF"
    readonly property color lilac: "#1A9280FF"
    readonly property color grey: "#8E8AA6"
    readonly property color errorFill: "#E5484D"
    readonly property color successFill: "#2EAD6B"
    readonly property color infoFill: "#4C6FFF"
}
