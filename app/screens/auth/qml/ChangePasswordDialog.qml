import QtQuick
import Korvix.Texts
import Korvix.Auth

// The change password dialog: the signed-in user's e-mail (not editable), the code row, the new
// password twice and Submit.
AuthDialogFrame {
    id: dialog
    readonly property ChangePasswordDialogVm dialogVm: dialog.vm as ChangePasswordDialogVm
    title: Texts.changePassword
    closeObjectName: "change_password_close"

    Text {
        objectName: "change_password_email"
        width: 300
        elide: Text.ElideRight
        text: dialog.dialogVm.email
        textFormat: Text.PlainText
        color: dialog.kx.text
        font.pixelSize: 14
    }
    AuthVerificationCodeRow {
        width: 300
        dark: dialog.dark
        code: dialog.dialogVm.code
        sendState: dialog.dialogVm.codeSend
        fieldObjectName: "change_password_code"
        sendObjectName: "change_password_send_code"
        onCodeEdited: code => dialog.dialogVm.code = code
        onSendClicked: dialog.dialogVm.sendCode()
    }
    AuthPasswordField {
        id: password
        objectName: "change_password_password"
        width: 300
        dark: dialog.dark
        label: Texts.account.newPassword
        text: dialog.dialogVm.password
        onTextEdited: dialog.dialogVm.password = password.text
    }
    AuthPasswordField {
        id: confirmation
        objectName: "change_password_confirm_password"
        width: 300
        dark: dialog.dark
        label: Texts.account.confirmNewPassword
        text: dialog.dialogVm.confirmation
        onTextEdited: dialog.dialogVm.confirmation = confirmation.text
    }
    AuthPrimaryButton {
        objectName: "change_password_submit"
        width: 300
        label: Texts.account.submit
        busyFlag: dialog.dialogVm.submitFlag
        onClicked: dialog.dialogVm.submit()
    }
}
