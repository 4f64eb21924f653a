import QtQuick
import Korvix.Texts
import Korvix.Widgets

// One order of the payment records: the order code and the amount, the status in its colour and
// the time, the payment method, and for a pending order a small "Pay".
ListCard {
    id: root
    required property var record
    property bool anyPaying: false
    property KxPalette kx: KxPalette {}
    signal pay()

    Column {
        width: parent.width
        spacing: 6
        Item {
            width: parent.width
            height: Math.max(code.implicitHeight, amount.implicitHeight)
            Text {
                id: code
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - amount.implicitWidth - 12
                elide: Text.ElideRight
                maximumLineCount: 1
                text: root.record.orderCode
                textFormat: Text.PlainText
                color: root.kx.text
                font.pixelSize: 13
            }
            Text {
                id: amount
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: root.record.amount
                textFormat: Text.PlainText
                color: root.kx.text
                font.pixelSize: 17
                font.bold: true
            }
        }
        Item {
            width: parent.width
            height: Math.max(status.implicitHeight, time.implicitHeight)
            Text {
                id: status
                objectName: "payment_record_status:" + root.record.orderCode
                anchors.left: parent.left
                width: parent.width - time.implicitWidth - 12
                elide: Text.ElideRight
                text: root.record.status
                textFormat: Text.PlainText
                color: root.record.statusColour
                font.pixelSize: 13
            }
            Text {
                id: time
                anchors.right: parent.right
                text: root.record.time
                textFormat: Text.PlainText
                color: root.kx.grey
                font.pixelSize: 12
            }
        }
        Text {
            visible: root.record.payWay !== ""
            width: parent.width
            elide: Text.ElideRight
            text: root.record.payWay
            textFormat: Text.PlainText
            color: root.kx.grey
            font.pixelSize: 12
        }
        Item {
            visible: root.record.payable
            width: parent.width
            height: 28
            Rectangle {
                id: pay
                objectName: "payment_record_pay:" + root.record.orderCode
                readonly property bool active: !root.anyPaying
                anchors.right: parent.right
                width: Math.max(64, payLabel.implicitWidth + 24)
                height: 28
                radius: 14
                color: root.kx.accent
                opacity: pay.active || root.record.paying ? 1 : 0.45
                Accessible.role: Accessible.Button
                Accessible.name: Texts.pay
                Text {
                    id: payLabel
                    anchors.centerIn: parent
                    visible: !root.record.paying
                    text: Texts.pay
                    textFormat: Text.PlainText
                    color: root.kx.accentInk
                    font.pixelSize: 13
                    font.bold: true
                }
                ShellLoading {
                    objectName: "payment_record_busy:" + root.record.orderCode
                    anchors.centerIn: parent
                    visible: root.record.paying
                    color: root.kx.accentInk
                    scale: 0.5
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: pay.active
                    onClicked: root.pay()
                }
            }
        }
    }
}
