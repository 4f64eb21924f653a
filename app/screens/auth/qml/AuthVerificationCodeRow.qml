import QtQuick
import Korvix.Texts
import Korvix.Auth

// The code row: a "Verification Code" field filling the width, then the send-code button.
Item {
    id: root
    property bool dark: false
    property string code: ""
    property EmailCodeSendVm sendState: null
    property string fieldObjectName: ""
    property string sendObjectName: ""
    signal codeEdited(string code)
    signal sendClicked()

    implicitWidth: 300
    implicitHeight: 48

    AuthTextField {
        id: field
        objectName: root.fieldObjectName
        anchors.left: parent.left
        anchors.right: send.left
        anchors.rightMargin: 8
        dark: root.dark
        label: Texts.account.verificationCode
        text: root.code
        inputMethodHints: Qt.ImhNoPredictiveText
        onTextEdited: root.codeEdited(field.text)
    }
    EmailCodeSendButton {
        id: send
        objectName: root.sendObjectName
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        sendState: root.sendState
        onClicked: root.sendClicked()
    }
}
