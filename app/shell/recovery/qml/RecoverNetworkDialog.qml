// The network recovery dialog. Presentation only: every text, flag and action is the view
// model's.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvix.Recovery

Item {
    id: root
    objectName: "network_recovery_dialog"
    required property RecoverNetworkDialogModel vm
    property bool dark: false
    readonly property color accent: "#7864F6"
    readonly property color textColor: dark ? "#FDFCFF" : "#261C4E"
    readonly property color cardColor: dark ? "#2A2440" : "#FFFFFF"
    // The quiet buttons (cancel, close) beside the accent one.
    readonly property color quietButton: dark ? "#3D3559" : "#ECE8FA"

    Accessible.role: Accessible.Dialog
    Accessible.name: root.vm.title

    Keys.onEscapePressed: root.vm.requestClose()
    Keys.onBackPressed: root.vm.requestClose()

    // Taps outside the card do not close the dialog.
    Rectangle {
        anchors.fill: parent
        color: "#66000000"
        MouseArea { anchors.fill: parent }
    }

    // The card grows upwards from a fixed bottom edge, where its buttons sit: the proxy settings
    // arrive a moment after the dialog opens, and a tap aimed at a button must still find it there.
    Rectangle {
        id: card
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        // Where the bottom edge of the tallest card would be, centred.
        anchors.bottomMargin: Math.max(16, (root.height - 500) / 2)
        width: Math.min(350, root.width - 32)
        height: Math.min(500, content.implicitHeight + actions.implicitHeight + 52, root.height - 32)
        radius: 16
        color: root.cardColor

        Flickable {
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: actions.top
            anchors.margins: 20
            anchors.bottomMargin: 12
            contentHeight: content.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: content
                width: parent.width
                spacing: 12

                Rectangle {
                    objectName: "network_recovery_icon"
                    Layout.alignment: Qt.AlignHCenter
                    width: 48; height: 48; radius: 24
                    color: root.vm.icon === "error" ? "#E5484D" : root.accent
                    Image {
                        anchors.centerIn: parent
                        width: 24; height: 24
                        sourceSize.width: 48
                        sourceSize.height: 48
                        source: "assets/images/recovery_" + (root.vm.icon === "check" ? "check"
                            : root.vm.icon === "error" ? "error" : "refresh") + ".svg"
                    }
                }

                Text {
                    objectName: "network_recovery_title"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 17
                    font.bold: true
                    color: root.textColor
                    textFormat: Text.PlainText
                    text: root.vm.title
                }

                Text {
                    objectName: "network_recovery_body"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: root.textColor
                    textFormat: Text.PlainText
                    text: root.vm.body
                }

                ColumnLayout {
                    objectName: "network_recovery_proxy_section"
                    visible: root.vm.proxySectionVisible
                    Layout.fillWidth: true
                    spacing: 8

                    ProgressBar {
                        visible: root.vm.proxyBusy
                        indeterminate: true
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "network_recovery_proxy_inspect_failed"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: root.textColor
                        textFormat: Text.PlainText
                        text: root.vm.inspectFailedText
                    }
                    Text {
                        visible: root.vm.proxyVisible
                        font.pixelSize: 14
                        font.bold: true
                        color: root.textColor
                        textFormat: Text.PlainText
                        text: root.vm.proxyHeading
                    }
                    ScrollView {
                        visible: root.vm.proxyVisible
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(90, proxyText.implicitHeight + 12)
                        TextEdit {
                            id: proxyText
                            objectName: "network_recovery_proxy_text"
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 12
                            color: root.textColor
                            textFormat: TextEdit.PlainText
                            text: root.vm.proxyText
                        }
                    }
                    Button {
                        objectName: "network_recovery_clear_proxy"
                        visible: root.vm.proxyVisible
                        enabled: root.vm.buttonsEnabled
                        flat: true
                        // A flat button draws its text in the window text colour.
                        palette.windowText: root.accent
                        text: root.vm.clearLabel
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        onClicked: root.vm.clearProxy()
                    }
                    TextEdit {
                        objectName: "network_recovery_proxy_backup"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 12
                        color: root.textColor
                        textFormat: TextEdit.PlainText
                        text: root.vm.backupText
                    }
                    Text {
                        objectName: "network_recovery_proxy_failed"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: "#E5484D"
                        textFormat: Text.PlainText
                        text: root.vm.clearFailedText
                    }
                }
            }
        }

        ColumnLayout {
            id: actions
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            spacing: 12

            ProgressBar {
                visible: root.vm.step === "running"
                indeterminate: true
                Layout.fillWidth: true
            }
            Text {
                visible: root.vm.step === "running"
                Layout.alignment: Qt.AlignHCenter
                font.pixelSize: 11
                color: root.textColor
                textFormat: Text.PlainText
                text: root.vm.runningText
            }

            RowLayout {
                visible: root.vm.step !== "running"
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    objectName: "network_recovery_cancel"
                    visible: root.vm.step === "confirm"
                    enabled: root.vm.buttonsEnabled
                    text: root.vm.cancelLabel
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    palette.button: root.quietButton
                    palette.buttonText: root.textColor
                    onClicked: root.vm.requestClose()
                }
                Button {
                    objectName: "network_recovery_close"
                    visible: root.vm.step === "done" || root.vm.step === "failed"
                    enabled: root.vm.buttonsEnabled
                    text: root.vm.closeLabel
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    palette.button: root.quietButton
                    palette.buttonText: root.textColor
                    onClicked: root.vm.requestClose()
                }
                Button {
                    objectName: root.vm.step === "failed" ? "network_recovery_retry"
                                                     : "network_recovery_reset"
                    visible: root.vm.step === "confirm" || root.vm.step === "failed"
                    enabled: root.vm.buttonsEnabled
                    text: root.vm.step === "failed" ? root.vm.retryLabel : root.vm.resetLabel
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    palette.button: root.accent
                    palette.buttonText: "white"
                    onClicked: root.vm.reset()
                }
            }
        }
    }

    // The second confirmation before the proxy settings are cleared.
    Rectangle {
        objectName: "network_recovery_proxy_confirm"
        visible: root.vm.confirmOpen
        anchors.fill: parent
        color: "#66000000"
        Accessible.role: Accessible.Dialog
        Accessible.name: root.vm.confirmTitle
        MouseArea { anchors.fill: parent }

        Rectangle {
            anchors.centerIn: parent
            width: Math.min(320, root.width - 48)
            height: confirmColumn.implicitHeight + 32
            radius: 14
            color: root.cardColor

            ColumnLayout {
                id: confirmColumn
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                Text {
                    font.pixelSize: 15
                    font.bold: true
                    color: root.textColor
                    textFormat: Text.PlainText
                    text: root.vm.confirmTitle
                }
                Text {
                    objectName: "network_recovery_proxy_confirm_body"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: root.textColor
                    textFormat: Text.PlainText
                    text: root.vm.confirmBody
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Button {
                        objectName: "network_recovery_proxy_confirm_cancel"
                        text: root.vm.confirmCancelLabel
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        palette.button: root.quietButton
                        palette.buttonText: root.textColor
                        onClicked: root.vm.answerConfirm(false)
                    }
                    Button {
                        objectName: "network_recovery_proxy_confirm_clear"
                        text: root.vm.confirmClearLabel
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        palette.button: root.accent
                        palette.buttonText: "white"
                        onClicked: root.vm.answerConfirm(true)
                    }
                }
            }
        }
    }
}
