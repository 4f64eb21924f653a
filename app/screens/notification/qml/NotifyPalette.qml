import QtQuick

// The notification dialogs' text colours in the light and the dark theme.
QtObject {
    property bool dark: false
    readonly property color title: dark ? "#FFFFFF" : "#000000"
    readonly property color secondary: dark ? "#80BBBBBB" : "#80666666"
    readonly property color body: dark ? "#FDFCFF" : "#000000"
    readonly property color busy: dark ? "#FDFCFF" : "#261C4E"
}
