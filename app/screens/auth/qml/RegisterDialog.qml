import QtQuick
import Korvix.Texts
import Korvix.Auth

// The registration dialog.
AuthDialogFrame {
    id: dialog
    readonly property RegisterDialogVm dialogVm: dialog.vm as RegisterDialogVm
    title: Texts.account.createAccount
    closeObjectName: "register_close"
    EmailCodeDialogBody {
        vm: dialog.dialogVm
        dark: dialog.dark
        prefix: "register"
        passwordLabel: Texts.account.password
        confirmationLabel: Texts.account.confirmPassword
        withInvitation: true
    }
}
