import QtQuick
import Korvix.Widgets

// A delegate reading the document's id and a typed view model: nothing to report.
Item {
    id: root
    required property PagedBodyVm vm
    Repeater {
        model: 3
        Text {
            required property int index
            text: root.vm.errorText + index
        }
    }
}
