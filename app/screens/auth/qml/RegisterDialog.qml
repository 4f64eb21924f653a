import QtQuick
import Korvix.Texts

// The registration dialog.
AuthDialogFrame {
    id: dialog
    title: Texts.account.createAccount
    closeObjectName: "register_close"
    EmailCodeDialogBody {
        vm: dialog.vm
        dark: dialog.dark
        prefix: "register"
        passwordLabel: Texts.account.password
        confirmationLabel: Texts.account.confirmPassword
        withInvitation: true
    }
}
