import QtQuick
import Korvix.Texts
import Korvix.Widgets
import QtQuick.Controls.Basic

// The window's toasts, stacked in the bottom-left corner, oldest at the bottom. Each closes on
// its own timer (kept by the toast queue) or through its close button. They are drawn in a
// popup of their own above every dialog, so that a dialog's own failures are seen; the popup
// covers only the toasts, and takes no focus.
Item {
    id: root
    required property ToastHostVm vm
    // The height at the window's bottom that the toasts leave free (the home page's premium bar).
    property real bottomInset: 0
    anchors.fill: parent
    readonly property int count: root.vm ? root.vm.toasts.length : 0

    Popup {
        id: layer
        z: 1000
        x: 12
        y: root.height - root.bottomInset - 12 - height
        padding: 0
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        background: null
        visible: root.count > 0

        contentItem: Column {
            spacing: 8
            // Newest on top: the column lists them in reverse.
            Repeater {
                model: root.vm ? Array.from(root.vm.toasts).reverse() : []
                Rectangle {
                    id: toast
                    required property var modelData
                    objectName: "toast_" + modelData.kind
                    width: Math.min(root.width - 24, 360)
                    height: Math.max(44, message.implicitHeight + 20)
                    radius: 10
                    color: modelData.kind === "error" ? "#E5484D"
                         : modelData.kind === "success" ? "#2EAD6B" : "#4C6FFF"
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: modelData.message
                    opacity: 0
                    Component.onCompleted: opacity = 1
                    Behavior on opacity { NumberAnimation { duration: 150 } }

                    SvgIcon {
                        id: icon
                        width: 22; height: 22
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        source: "qrc:/Korvix/Widgets/assets/images/icon_" + (toast.modelData.kind === "error" ? "error"
                            : toast.modelData.kind === "success" ? "success" : "info") + ".svg"
                        color: "white"
                    }
                    Text {
                        id: message
                        anchors.left: icon.right
                        anchors.leftMargin: 10
                        anchors.right: close.left
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        text: toast.modelData.message
                        textFormat: Text.PlainText
                        // Long names (a file's) break at their hyphens, never inside a word.
                        wrapMode: Text.WordWrap
                        color: "white"
                        font.pixelSize: 14
                        font.bold: true
                    }
                    Item {
                        id: close
                        objectName: "toast_close"
                        width: 28; height: 28
                        anchors.right: parent.right
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.role: Accessible.Button
                        Accessible.name: Texts.drawer.recoverNetworkClose
                        SvgIcon {
                            anchors.centerIn: parent
                            width: 18; height: 18
                            source: "qrc:/Korvix/Widgets/assets/images/icon_close.svg"
                            color: "white"
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.vm.close(toast.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
