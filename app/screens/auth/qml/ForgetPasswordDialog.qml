import QtQuick
import Korvix.Texts
import Korvix.Auth

// The password reset dialog.
AuthDialogFrame {
    id: dialog
    readonly property ForgetPasswordDialogVm dialogVm: dialog.vm as ForgetPasswordDialogVm
    title: Texts.account.forgetPassword
    closeObjectName: "forget_password_close"
    EmailCodeDialogBody {
        vm: dialog.dialogVm
        dark: dialog.dark
        prefix: "forget_password"
        passwordLabel: Texts.account.newPassword
        confirmationLabel: Texts.account.confirmNewPassword
    }
}
