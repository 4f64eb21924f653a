import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Texts
import Korvix.Widgets
import Korvix.PayWeb

// The payment page: a header with the title, "Open in system browser" and the close icon, a thin
// progress bar, and the body (loading, the failure view, or the browser). Neither a tap outside
// nor the escape key closes it by itself: both ask the close question.
Popup {
    id: root
    required property PayWebViewVm vm
    property bool dark: false
    property DialogHostVm host: null
    readonly property KxPalette kx: KxPalette { dark: root.dark }
    readonly property real windowWidth: parent ? parent.width : 0
    readonly property real windowHeight: parent ? parent.height : 0

    objectName: "pay_web_dialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(280, Math.min(880, windowWidth - 56))
    height: Math.max(320, Math.min(720, windowHeight - 48))
    modal: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    T.Overlay.modal: Rectangle { color: "#66000000" }
    background: Rectangle {
        objectName: "pay_web_frame"
        readonly property PayWebViewVm pageVm: root.vm
        color: root.kx.dialog
        radius: 16
    }
    Component.onCompleted: open()

    contentItem: Item {
        Shortcut {
            sequences: ["Esc", "Back"]
            onActivated: root.vm.requestClose()
        }

        Item {
            id: header
            // The title, the button and the close icon on one line when the button's whole label
            // fits beside the title; otherwise the button takes a line of its own below the
            // title, so that neither text is ever cut.
            readonly property bool oneLine: 20 + title.implicitWidth + 8 + openBrowser.implicitWidth
                                            + 40 + 8 <= width
            width: parent.width
            height: oneLine ? 52 : 88
            Text {
                id: title
                objectName: "pay_web_title"
                anchors.left: parent.left
                anchors.leftMargin: 20
                y: (52 - height) / 2
                width: Math.min(implicitWidth, header.width - 20 - 8 - 40 - 8)
                elide: Text.ElideRight
                text: Texts.orderCheck.embeddedPayTitle
                textFormat: Text.PlainText
                color: root.kx.text
                font.pixelSize: 16
                font.bold: true
            }
            PayTextButton {
                id: openBrowser
                objectName: "pay_web_open_browser"
                // Its label starts under the title's when it has a line of its own.
                x: header.oneLine ? header.width - 8 - 40 - width : 8
                y: header.oneLine ? (52 - height) / 2 : 46
                width: Math.min(implicitWidth, header.width - 16)
                fontSize: 13
                text: Texts.orderCheck.openInSystemBrowser
                onClicked: root.vm.openInSystemBrowser(true)
            }
            Item {
                objectName: "pay_web_close"
                anchors.right: parent.right
                anchors.rightMargin: 8
                y: 6
                width: 40
                height: 40
                Accessible.role: Accessible.Button
                Accessible.name: Texts.drawer.recoverNetworkClose
                SvgIcon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    source: "qrc:/Korvix/Widgets/assets/images/icon_close.svg"
                    color: root.kx.grey
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.vm.requestClose()
                }
            }
        }

        Item {
            id: progressBar
            objectName: "pay_web_progress"
            anchors.top: header.bottom
            width: parent.width
            height: 2
            clip: true
            visible: root.vm.progressVisible
            Rectangle {
                visible: root.vm.progressDeterminate
                height: parent.height
                width: parent.width * root.vm.progress / 100
                color: root.kx.accent
            }
            Rectangle {
                id: sweep
                visible: !root.vm.progressDeterminate
                height: parent.height
                width: parent.width / 3
                color: root.kx.accent
                NumberAnimation on x {
                    from: -sweep.width
                    to: progressBar.width
                    duration: 1200
                    loops: Animation.Infinite
                    running: sweep.visible && progressBar.visible
                }
            }
        }

        Item {
            id: body
            anchors.top: progressBar.bottom
            anchors.bottom: parent.bottom
            width: parent.width

            PayLoadingPlaceholder {
                objectName: "pay_web_preparing"
                anchors.fill: parent
                anchors.bottomMargin: 6
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 12
                dark: root.dark
                visible: root.vm.preparing
                text: Texts.orderCheck.loadingPayPage
            }

            Column {
                objectName: "pay_web_failed"
                anchors.centerIn: parent
                spacing: 8
                visible: root.vm.failed
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.orderCheck.openBrowserFailed
                    textFormat: Text.PlainText
                    color: root.kx.text
                    font.pixelSize: 14
                }
                PayTextButton {
                    objectName: "pay_web_failed_open"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.orderCheck.openInSystemBrowser
                    onClicked: root.vm.openInSystemBrowser(false)
                }
            }

            // The browser on white, its square corners inside the dialog's rounded ones; while its
            // page loads, the loading view and its margin take the dialog's colour of the theme.
            Rectangle {
                anchors.fill: parent
                visible: root.vm.ready && !root.vm.failed
                color: root.vm.pageLoading ? root.kx.dialog : "#FFFFFF"
                radius: 16
                Rectangle {
                    width: parent.width
                    height: parent.radius
                    color: parent.color
                }
                Loader {
                    id: browser
                    objectName: "pay_web_browser_slot"
                    anchors.fill: parent
                    anchors.leftMargin: 5
                    anchors.rightMargin: 5
                    anchors.bottomMargin: 5
                    active: root.vm.ready && String(root.vm.browserComponent) !== ""
                    Component.onCompleted: browser.load()
                    onActiveChanged: browser.load()
                    function load() {
                        if (!browser.active || browser.item)
                            return
                        browser.setSource(root.vm.browserComponent, {
                            "vm": root.vm,
                            "browserProfile": root.vm.browserProfile,
                            "startUrl": root.vm.pageUrl
                        })
                    }
                }
                PayLoadingPlaceholder {
                    objectName: "pay_web_loading"
                    anchors.fill: browser
                    dark: root.dark
                    visible: root.vm.pageLoading
                    text: Texts.orderCheck.loadingPayPage
                }
            }
        }
    }
}
