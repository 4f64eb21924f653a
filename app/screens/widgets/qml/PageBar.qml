import QtQuick
import Korvix.Texts

// "Previous" and "Next", right-aligned; a disabled button does nothing.
Row {
    id: root
    property bool prevEnabled: false
    property bool nextEnabled: false
    signal previous()
    signal next()
    spacing: 8
    layoutDirection: Qt.RightToLeft
    KxButton {
        objectName: "shell_page_next"
        text: Texts.nextPage
        enabledState: root.nextEnabled
        onClicked: root.next()
    }
    KxButton {
        objectName: "shell_page_prev"
        text: Texts.previousPage
        enabledState: root.prevEnabled
        onClicked: root.previous()
    }
}
