import QtQuick
import Korvix.Texts

// The password reset dialog.
AuthDialogFrame {
    id: dialog
    title: Texts.account.forgetPassword
    closeObjectName: "forget_password_close"
    EmailCodeDialogBody {
        vm: dialog.vm
        dark: dialog.dark
        prefix: "forget_password"
        passwordLabel: Texts.account.newPassword
        confirmationLabel: Texts.account.confirmNewPassword
    }
}
