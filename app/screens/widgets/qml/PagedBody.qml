import QtQuick
import Korvix.Texts
import Korvix.Widgets

// A paged list's body over a PagedBodyVm: busy, error with "Reload", "No data yet" or the rows,
// and the page bar below when there is somewhere to go.
Item {
    id: root
    required property PagedBodyVm vm
    property var rows: []
    property Component rowDelegate
    property color textColor: "#261C4E"
    property color busyColor: "#7864F6"
    property real barGap: 12

    ShellLoading {
        anchors.centerIn: list
        visible: root.vm.bodyKind === "loading"
        color: root.busyColor
    }
    Column {
        anchors.centerIn: list
        visible: root.vm.bodyKind === "error"
        spacing: 8
        Text {
            objectName: "shell_paged_error"
            width: root.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.vm.errorText
            textFormat: Text.PlainText
            color: root.textColor
            opacity: 0.7
        }
        KxButton {
            objectName: "shell_paged_reload"
            anchors.horizontalCenter: parent.horizontalCenter
            outlined: true
            text: Texts.reload
            onClicked: root.vm.reload()
        }
    }
    Text {
        objectName: "shell_paged_empty"
        anchors.centerIn: list
        visible: root.vm.bodyKind === "empty"
        text: Texts.noData
        font.pixelSize: 18
        color: root.textColor
    }
    ListView {
        id: list
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bar.visible ? bar.top : parent.bottom
        anchors.bottomMargin: bar.visible ? root.barGap : 0
        clip: true
        visible: root.vm.bodyKind === "rows"
        model: root.rows
        delegate: root.rowDelegate
    }
    PageBar {
        id: bar
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: root.vm.barVisible
        prevEnabled: root.vm.prevEnabled
        nextEnabled: root.vm.nextEnabled
        onPrevious: root.vm.previous()
        onNext: root.vm.next()
    }
}
