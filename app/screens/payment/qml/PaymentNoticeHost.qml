import QtQuick
import Korvix.Screens.Payment

// Wraps the app's screens unchanged; its view model shows the queued payment notices as toasts
// over them while it is on screen.
Item {
    id: root
    objectName: "payment_notice_host"
    required property PaymentNoticeHostVm vm
    default property alias content: holder.data

    Item {
        id: holder
        anchors.fill: parent
    }

    Component.onCompleted: if (root.vm) root.vm.attach(root)
    Component.onDestruction: if (root.vm) root.vm.detach()
}
