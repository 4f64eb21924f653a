import QtQuick
import Korvix.Home
import Korvix.Screens.Node
import Korvix.Widgets
import Korvix.Drawer
import Korvix.App

// The home page over the root's view models, the node picker sheet above it while it is open,
// and the toasts above both. Loaded by the launch gate, whose view model carries the page's.
Item {
    id: homeRoot
    // The launch gate that loaded this page.
    readonly property StartupVm appVm: gate.vm // qmllint disable unqualified
    readonly property NodePickerHost pickerHost: appVm.homePicker

    HomePage {
        id: homePage
        anchors.fill: parent
        vm: homeRoot.appVm.home
        placer: homeRoot.appVm.homePlacer
        confirmVm: homeRoot.appVm.homeConfirm
    }

    // The node picker: a modal sheet at the bottom, at most 480 wide and 480 high; a tap above
    // it or the escape key dismisses it.
    Loader {
        id: pickerLoader
        objectName: "node_picker_host"
        anchors.fill: parent
        active: homeRoot.pickerHost !== null && homeRoot.pickerHost.sheet !== null
        sourceComponent: Item {
            id: overlay
            focus: true
            Keys.onEscapePressed: homeRoot.pickerHost.dismiss()
            Component.onCompleted: {
                forceActiveFocus();
                // Qt.callLater is declared as a script value, which the linter's type check cannot call.
                Qt.callLater(homeRoot.pickerHost.sheet.open); // qmllint disable type
            }
            Rectangle {
                objectName: "node_picker_scrim"
                anchors.fill: parent
                color: "#80000000"
                MouseArea {
                    anchors.fill: parent
                    onClicked: homeRoot.pickerHost.dismiss()
                }
            }
            Item {
                width: Math.min(480, parent.width)
                height: Math.min(480, parent.height)
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                // Square bottom corners under the sheet's rounded ones.
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 24
                    color: sheet.color
                }
                NodePickerSheet {
                    id: sheet
                    anchors.fill: parent
                    radius: 20
                    vm: homeRoot.pickerHost.sheet
                    onErrorToast: text => homeRoot.pickerHost.toast(text)
                    // Taps on the sheet stay on the sheet.
                    MouseArea {
                        anchors.fill: parent
                        z: -1
                    }
                }
                Binding {
                    target: homeRoot.pickerHost.sheet
                    property: "dark"
                    value: homeRoot.appVm.dark
                }
            }
        }
    }

    // The side drawer, opened by the bar's menu button.
    Loader {
        active: homeRoot.appVm.homeDrawer !== null
        sourceComponent: AppDrawer {
            parent: homeRoot
            vm: homeRoot.appVm.homeDrawer
        }
    }

    ToastHost {
        vm: homeRoot.appVm.homeToasts
        bottomInset: homePage.toastBottomInset
    }
}
