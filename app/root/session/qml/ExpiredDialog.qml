import QtQuick
import QtQuick.Controls.Basic
import Korvix.Texts
import Korvix.Widgets
import Korvix.Auth
import Korvix.Session

// The session-expired dialog: the message, a progress bar while the press runs, the failure line
// after a press that failed, and one button (Confirm, then Retry after a failure). It has no
// close icon and ignores a tap outside and the escape key: only a press that recovered the
// session closes it.
HostedDialog {
    id: dialog
    readonly property ExpiredDialogVm dialogVm: dialog.vm as ExpiredDialogVm
    readonly property string phase: dialog.dialogVm ? dialog.dialogVm.phase : "initial"
    readonly property bool failed: dialog.phase === "stopFailed" || dialog.phase === "failed"

    closable: false
    bodyWidth: 300
    bodyHeight: body.implicitHeight

    Column {
        id: body
        objectName: "session_expired_dialog"
        width: 300
        spacing: 12

        Text {
            objectName: "session_expired_message"
            width: parent.width
            topPadding: 4
            wrapMode: Text.Wrap
            text: Texts.sessionExpired
            textFormat: Text.PlainText
            color: dialog.kx.text
            font.pixelSize: 15
            lineHeight: 1.3
        }
        ProgressBar {
            objectName: "session_expired_progress"
            width: parent.width
            height: 4
            visible: dialog.phase === "busy"
            indeterminate: true
            background: Rectangle {
                implicitHeight: 4
                radius: 2
                color: dialog.kx.lilac
            }
            contentItem: Item {
                implicitHeight: 4
                clip: true
                Rectangle {
                    id: bar
                    width: parent.width * 0.3
                    height: parent.height
                    radius: 2
                    color: dialog.kx.accent
                    NumberAnimation on x {
                        from: -bar.width
                        to: 300
                        duration: 1200
                        loops: Animation.Infinite
                        running: dialog.phase === "busy"
                    }
                }
            }
        }
        Text {
            objectName: "session_expired_failure"
            width: parent.width
            visible: dialog.failed
            wrapMode: Text.Wrap
            text: dialog.phase === "stopFailed" ? Texts.sessionRecoveryStopError : Texts.genericError
            textFormat: Text.PlainText
            color: dialog.kx.errorFill
            font.pixelSize: 13
            lineHeight: 1.3
        }
        Item { width: 1; height: 4 }
        AuthPrimaryButton {
            objectName: "session_expired_confirm"
            width: parent.width
            label: dialog.failed ? Texts.drawer.recoverNetworkRetry : Texts.confirm
            allowed: dialog.phase !== "busy"
            onClicked: dialog.dialogVm.press()
        }
    }
}
