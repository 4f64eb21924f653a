import QtQuick
import QtQuick.Controls.Basic
import Korvix.Texts
import Korvix.Widgets as Widgets
import Korvix.Screens.Node

// The node picker's content (480 x 480): the Global switch and Test button, then the list with
// its loading, empty and error bodies and its paging footer.
Rectangle {
    id: sheet
    required property NodePickerVm vm
    property KxPalette kx: KxPalette { dark: sheet.vm.dark }
    // Tells the shell to show the generic error toast / the VIP toast.
    signal errorToast(string text)

    objectName: "node_group_sheet"
    implicitWidth: 480
    implicitHeight: 480
    color: kx.sheet

    Connections {
        target: sheet.vm
        function onVipRefused() { sheet.errorToast(Texts.vipNodeCanNotConnect) }
        function onFailed() { sheet.errorToast(Texts.genericError) }
    }

    Column {
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        spacing: 12

        Rectangle {
            id: header
            width: parent.width
            height: 48
            radius: 24
            color: sheet.kx.bar
            Text {
                text: Texts.proxyMode.global
                textFormat: Text.PlainText
                color: sheet.kx.text
                font.pixelSize: 15
                font.bold: true
                anchors.left: parent.left
                anchors.leftMargin: 18
                anchors.verticalCenter: parent.verticalCenter
            }
            KxSwitch {
                objectName: "proxy_mode_global"
                accessibleName: Texts.proxyMode.global
                kx: sheet.kx
                checked: sheet.vm.globalMode
                enabledState: !sheet.vm.recovering
                anchors.left: parent.left
                anchors.leftMargin: 90
                anchors.verticalCenter: parent.verticalCenter
                onToggled: value => sheet.vm.toggleProxy(value)
            }
            // A control, so that assistive technology sees it disabled while a reset runs.
            AbstractButton {
                id: testButton
                objectName: "node_latency_refresh"
                width: 36
                height: 36
                enabled: !sheet.vm.recovering
                opacity: enabled ? 1 : 0.4
                hoverEnabled: true
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: Texts.latency.test
                ToolTip.visible: hovered
                ToolTip.text: Texts.latency.test
                background: Item {}
                contentItem: Item {
                    Widgets.SvgIcon {
                        id: refreshGlyph
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        source: "qrc:/Korvix/Widgets/assets/images/icon_refresh.svg"
                        color: sheet.kx.accent
                        RotationAnimator on rotation {
                            from: 0
                            to: 360
                            duration: 1400
                            loops: Animation.Infinite
                            running: sheet.vm.spinning
                            onRunningChanged: if (!running) refreshGlyph.rotation = 0
                        }
                    }
                }
                onClicked: sheet.vm.manualRefresh()
            }
        }

        Item {
            width: parent.width
            height: parent.height - header.height - parent.spacing

            // Loading: no rows yet.
            Item {
                objectName: "node_list_loading"
                anchors.fill: parent
                visible: sheet.vm.bodyKind === "loading"
                Widgets.ShellLoading {
                    anchors.centerIn: parent
                    color: sheet.kx.accent
                }
            }

            Text {
                objectName: "node_list_empty"
                anchors.centerIn: parent
                visible: sheet.vm.bodyKind === "empty"
                text: Texts.noData
                textFormat: Text.PlainText
                color: sheet.kx.muted
                font.pixelSize: 14
            }

            Column {
                objectName: "node_list_error"
                anchors.centerIn: parent
                width: parent.width
                spacing: 14
                visible: sheet.vm.bodyKind === "error"
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: sheet.vm.errorGeneric ? Texts.networkError : sheet.vm.errorText
                    textFormat: Text.PlainText
                    color: sheet.kx.text
                    font.pixelSize: 14
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12
                    KxButton {
                        objectName: "node_list_reload"
                        text: Texts.reload
                        kx: sheet.kx
                        onClicked: sheet.vm.reload()
                    }
                    KxButton {
                        objectName: "node_list_recover_network"
                        visible: sheet.vm.showResetNetwork
                        text: Texts.drawer.recoverNetwork
                        outlined: true
                        enabledState: !sheet.vm.recovering
                        kx: sheet.kx
                        onClicked: sheet.vm.resetNetwork()
                    }
                }
            }

            ListView {
                id: list
                objectName: "node_list"
                anchors.fill: parent
                visible: sheet.vm.bodyKind === "rows"
                clip: true
                spacing: 8
                model: sheet.vm.rows
                boundsBehavior: Flickable.StopAtBounds
                function report() {
                    sheet.vm.reportScroll(contentY - originY, contentHeight - height)
                }
                onContentYChanged: report()
                onContentHeightChanged: report()
                onHeightChanged: report()
                delegate: NodeRow {
                    required property int index
                    width: ListView.view.width
                    kx: sheet.kx
                    onTapped: sheet.vm.select(index)
                }
                footer: Item {
                    width: ListView.view.width
                    height: sheet.vm.footerKind === "none" ? 0 : 44
                    BusyIndicator {
                        objectName: "node_list_loading_more"
                        visible: sheet.vm.footerKind === "loading"
                        running: visible
                        width: 28
                        height: 28
                        anchors.centerIn: parent
                    }
                    Row {
                        visible: sheet.vm.footerKind === "error"
                        anchors.centerIn: parent
                        spacing: 0
                        Text {
                            text: (sheet.vm.footerGeneric ? Texts.networkError : sheet.vm.footerText) + " · "
                            textFormat: Text.PlainText
                            color: sheet.kx.muted
                            font.pixelSize: 12
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "node_list_load_more_retry"
                            text: Texts.reload
                            textFormat: Text.PlainText
                            color: sheet.kx.accent
                            opacity: sheet.vm.recovering ? 0.4 : 1
                            font.pixelSize: 12
                            font.bold: true
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.role: Accessible.Button
                            Accessible.name: Texts.reload
                            MouseArea {
                                anchors.fill: parent
                                enabled: !sheet.vm.recovering
                                onClicked: sheet.vm.loadMoreRetry()
                            }
                        }
                    }
                }
            }
        }
    }
}
