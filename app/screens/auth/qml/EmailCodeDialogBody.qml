import QtQuick
import Korvix.Texts
import Korvix.Auth

// The fields of the registration and reset dialogs: e-mail, code row, the two passwords, the
// invitation code (registration only) and Submit. Semantic ids are `prefix` + "_" + the field.
Column {
    id: body
    required property EmailCodeDialogVm vm
    property bool dark: false
    property string prefix: ""
    property string passwordLabel: ""
    property string confirmationLabel: ""
    property bool withInvitation: false
    width: 300
    spacing: 12

    AuthEmailField {
        id: email
        objectName: body.prefix + "_email"
        width: 300
        dark: body.dark
        label: Texts.account.email
        text: body.vm.email
        onTextEdited: body.vm.email = email.text
    }
    AuthVerificationCodeRow {
        width: 300
        dark: body.dark
        code: body.vm.code
        sendState: body.vm.codeSend
        fieldObjectName: body.prefix + "_code"
        sendObjectName: body.prefix + "_send_code"
        onCodeEdited: code => body.vm.code = code
        onSendClicked: body.vm.sendCode()
    }
    AuthPasswordField {
        id: password
        objectName: body.prefix + "_password"
        width: 300
        dark: body.dark
        label: body.passwordLabel
        text: body.vm.password
        onTextEdited: body.vm.password = password.text
    }
    AuthPasswordField {
        id: confirmation
        objectName: body.prefix + "_confirm_password"
        width: 300
        dark: body.dark
        label: body.confirmationLabel
        text: body.vm.confirmation
        onTextEdited: body.vm.confirmation = confirmation.text
    }
    AuthTextField {
        id: invitation
        objectName: body.prefix + "_invitation_code"
        visible: body.withInvitation
        width: 300
        dark: body.dark
        label: Texts.account.invitationCode
        text: body.vm.invitationCode
        onTextEdited: body.vm.invitationCode = invitation.text
    }
    AuthPrimaryButton {
        objectName: body.prefix + "_submit"
        width: 300
        label: Texts.account.submit
        busyFlag: body.vm.submitFlag
        onClicked: body.vm.submit()
    }
}
