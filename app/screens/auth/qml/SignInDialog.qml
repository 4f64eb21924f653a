import QtQuick
import Korvix.Texts
import Korvix.Auth

// The sign-in dialog: e-mail, password, Sign In, and the links to password reset and
// registration.
AuthDialogFrame {
    id: dialog
    readonly property SignInDialogVm dialogVm: dialog.vm as SignInDialogVm
    title: Texts.account.signIn
    closeObjectName: "sign_in_close"

    AuthEmailField {
        id: email
        objectName: "sign_in_email"
        width: 300
        dark: dialog.dark
        label: Texts.account.email
        showPrefixIcon: true
        focus: true
        text: dialog.dialogVm.email
        onTextEdited: dialog.dialogVm.email = email.text
        onSubmitted: password.forceActiveFocus()
    }
    AuthPasswordField {
        id: password
        objectName: "sign_in_password"
        width: 300
        dark: dialog.dark
        label: Texts.account.password
        showPrefixIcon: true
        text: dialog.dialogVm.password
        onTextEdited: dialog.dialogVm.password = password.text
        onSubmitted: dialog.dialogVm.submit()
    }
    AuthPrimaryButton {
        objectName: "sign_in_submit"
        width: 300
        label: Texts.account.signIn
        busyFlag: dialog.dialogVm.busyFlag
        allowed: dialog.dialogVm.formComplete
        onClicked: dialog.dialogVm.submit()
    }
    Item {
        width: 300
        height: 24
        AuthTextLink {
            objectName: "sign_in_forgot_password"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.account.forgetPassword
            color: "#7864F6"
            onClicked: dialog.dialogVm.forgotPassword()
        }
        AuthTextLink {
            objectName: "sign_in_create_account"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.account.createAccount
            color: "#8E8AA6"
            onClicked: dialog.dialogVm.createAccount()
        }
    }
}
