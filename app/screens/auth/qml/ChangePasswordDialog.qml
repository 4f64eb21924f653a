import QtQuick
import Korvix.Texts

// The change password dialog: the signed-in user's e-mail (not editable), the code row, the new
// password twice and Submit.
AuthDialogFrame {
    id: dialog
    title: Texts.changePassword
    closeObjectName: "change_password_close"

    Text {
        objectName: "change_password_email"
        width: 300
        elide: Text.ElideRight
        text: dialog.vm.email
        textFormat: Text.PlainText
        color: dialog.kx.text
        font.pixelSize: 14
    }
    AuthVerificationCodeRow {
        width: 300
        dark: dialog.dark
        code: dialog.vm.code
        sendState: dialog.vm.codeSend
        fieldObjectName: "change_password_code"
        sendObjectName: "change_password_send_code"
        onCodeEdited: code => dialog.vm.code = code
        onSendClicked: dialog.vm.sendCode()
    }
    AuthPasswordField {
        id: password
        objectName: "change_password_password"
        width: 300
        dark: dialog.dark
        label: Texts.account.newPassword
        text: dialog.vm.password
        onTextEdited: dialog.vm.password = password.text
    }
    AuthPasswordField {
        id: confirmation
        objectName: "change_password_confirm_password"
        width: 300
        dark: dialog.dark
        label: Texts.account.confirmNewPassword
        text: dialog.vm.confirmation
        onTextEdited: dialog.vm.confirmation = confirmation.text
    }
    AuthPrimaryButton {
        objectName: "change_password_submit"
        width: 300
        label: Texts.account.submit
        busyFlag: dialog.vm.submitFlag
        onClicked: dialog.vm.submit()
    }
}
