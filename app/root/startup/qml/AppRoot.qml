import QtQuick
import QtQuick.Controls.Basic
import Korvix.Texts
import Korvix.Recovery
import Korvix.Widgets
import Korvix.Screens.Payment
import Korvix.Screens.Routing
import Korvix.App

// The root: the desktop shell host around the app's one navigator; every screen of the
// navigator sits inside the session-expiry host and the payment notice host.
Item {
    id: rootItem
    objectName: "desktop_shell_host"
    required property StartupVm vm

    Binding {
        target: Texts
        property: "locale"
        value: rootItem.vm.locale
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: rootItem.vm.quit()
    }

    Rectangle {
        anchors.fill: parent
        color: rootItem.vm.background
        Behavior on color {
            ColorAnimation { duration: 200 }
        }
    }

    StackView {
        id: navigator
        objectName: "app_navigator"
        property string title: "Korvix"
        anchors.fill: parent
        initialItem: hosted
    }

    // The routing rules page, pushed by the drawer's entry and popped by its back arrow.
    Connections {
        target: rootItem.vm
        function onRoutingPageChanged() {
            if (rootItem.vm.routingPage !== null && navigator.depth === 1)
                navigator.push(routingPage, {"vm": rootItem.vm.routingPage})
        }
    }
    Component {
        id: routingPage
        RoutingRulesPage {
            onBackRequested: navigator.pop()
            StackView.onRemoved: rootItem.vm.routingPageClosed()
        }
    }

    // The dialogs that flows open above every screen (sign-in, the store, the drawer's screens).
    DialogLayer {
        objectName: "dialog_layer"
        host: rootItem.vm.dialogs
        visible: rootItem.vm.dialogs !== null
    }

    // The network recovery dialog, above every screen, opened from the tray or the node picker.
    Loader {
        objectName: "network_recovery_host"
        anchors.fill: parent
        active: rootItem.vm.recovery !== null && rootItem.vm.recovery.dialog !== null
        sourceComponent: RecoverNetworkDialog {
            vm: rootItem.vm.recovery.dialog
            dark: rootItem.vm.dark
            focus: true
            Component.onCompleted: forceActiveFocus()
        }
    }

    Component {
        id: hosted
        // Every screen sits inside the session-expiry host (its dialog is hosted above every
        // screen) and the payment notice host.
        Item {
            objectName: "auth_session_host"
            PaymentNoticeHost {
                anchors.fill: parent
                vm: rootItem.vm.paymentNotices
                ShellLaunchGate {
                    anchors.fill: parent
                    vm: rootItem.vm
                }
            }
        }
    }
}
