import QtQuick
import Korvix.Widgets

// A bare name that is no id of the document: the lint must name it.
Item {
    id: root
    required property PagedBodyVm vm
    Text { text: barText }
}
