import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.PayWeb

// The question when the payment page is closed by hand: "Abandon", "Check later" or "I have
// paid"; the close icon and the escape key answer none. Only the first tap counts.
HostedDialog {
    id: root
    readonly property PayCloseConfirmVm dialogVm: root.vm as PayCloseConfirmVm
    objectName: "pay_close_confirm"
    closeObjectName: "pay_close_dismiss"
    title: Texts.orderCheck.closePayConfirmTitle
    bodyWidth: 340
    bodyHeight: content.implicitHeight

    Column {
        id: content
        width: root.bodyWidth
        spacing: 20
        Text {
            width: parent.width
            text: Texts.orderCheck.closePayConfirmBody
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.kx.text
            font.pixelSize: 14
        }
        Row {
            anchors.right: parent.right
            spacing: 4
            PayTextButton {
                objectName: "pay_close_abandon"
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.orderCheck.abandonPay
                onClicked: root.dialogVm.answer(2)
            }
            PayTextButton {
                objectName: "pay_close_later"
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.orderCheck.payLater
                onClicked: root.dialogVm.answer(1)
            }
            KxButton {
                objectName: "pay_close_paid"
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.orderCheck.iHavePaid
                kx: root.kx
                onClicked: root.dialogVm.answer(0)
            }
        }
    }
}
