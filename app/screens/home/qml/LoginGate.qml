import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Home

// In place of the node chip while sign-in is needed: the free-time note and "Sign In".
Column {
    id: root
    required property HomeVm vm
    spacing: 16
    Text {
        width: 300
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.vm.freeTimeLabel
        textFormat: Text.PlainText
        color: root.vm.dark ? "#FDFCFF" : "#261C4E"
        opacity: 0.5
        font.pixelSize: 12
    }
    KxButton {
        objectName: "home_sign_in"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 280
        height: 48
        radius: 30
        text: Texts.account.signIn
        onClicked: root.vm.signIn()
    }
}
