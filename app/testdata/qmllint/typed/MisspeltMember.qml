import QtQuick
import Korvix.Widgets

// A member that the view model does not have: the lint must name it.
Item {
    id: root
    required property PagedBodyVm vm
    visible: root.vm.bodyKind === "rows"
    Text { text: root.vm.errorTxt }
}
