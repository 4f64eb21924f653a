import QtQuick
import Korvix.Texts
import Korvix.Auth

// The text button of the code row: "Send Code", or "Resend(<seconds>)" while the countdown runs;
// unusable while counting or while a code request runs. `sendState` is an EmailCodeSendVm.
Item {
    id: root
    property EmailCodeSendVm sendState: null
    readonly property bool active: root.sendState ? root.sendState.enabled : false
    readonly property string label: root.sendState && root.sendState.counting
                                    ? Texts.account.resendVerificationCode + "(" + root.sendState.seconds + ")"
                                    : Texts.account.sendVerificationCode
    signal clicked()

    implicitWidth: Math.max(84, text.implicitWidth + 20)
    implicitHeight: 48
    enabled: root.active
    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.onPressAction: if (root.active) root.clicked()

    Text {
        id: text
        anchors.centerIn: parent
        text: root.label
        textFormat: Text.PlainText
        color: root.active ? "#7864F6" : "#8E8AA6"
        font.pixelSize: 14
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.active
        onClicked: root.clicked()
    }
}
