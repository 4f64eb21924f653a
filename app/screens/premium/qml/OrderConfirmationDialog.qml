import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Auth
import Korvix.Texts
import Korvix.Widgets
import Korvix.Premium

// The order confirmation: the chosen plan, pay way and price, the optional eight-character
// discount code and "Pay". Shown through the dialog host with an OrderConfirmationVm; only its
// close control closes it, and not while a check or an order runs.
Popup {
    id: root
    required property OrderConfirmationVm vm
    property bool dark: false
    property DialogHostVm host: null
    readonly property KxPalette kx: KxPalette { dark: root.dark }

    objectName: "order_confirm"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    T.Overlay.modal: Rectangle { color: "#66000000" }
    background: Rectangle { color: root.kx.dialog; radius: 12 }
    onClosed: if (root.vm) root.vm.close()
    Component.onCompleted: open()

    // The title and "Pay" stay in place; the plan's lines and the code scroll between them, so a
    // long text never pushes the button out of the window.
    contentItem: Column {
        id: frame
        readonly property real fixedHeight: heading.height + payButton.height + 2 * spacing + 16
        readonly property real available: root.parent ? root.parent.height - 48 - fixedHeight
                                                      : details.implicitHeight
        topPadding: 0
        bottomPadding: 16
        spacing: 12
        AuthDialogTitle {
            id: heading
            x: 16
            width: 320
            title: Texts.orderConfirm
            textColor: root.dark ? "#FFFFFF" : "#000000"
            closeObjectName: "order_confirm_close"
            onCloseClicked: root.vm.requestClose()
        }
        Flickable {
            id: scroller
            objectName: "order_confirm_scroll"
            width: 352
            height: Math.min(details.implicitHeight, Math.max(frame.available, 120))
            contentWidth: width
            contentHeight: details.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "order_confirm_scrollbar"
                visible: scroller.contentHeight > scroller.height + 1
                policy: ScrollBar.AlwaysOn
            }

            Column {
                id: details
                x: 16
                width: 320
                spacing: 12
                Repeater {
                    model: [
                        { "name": "order_confirm_package", "text": Texts.labeledPackage(root.vm.planTitle) },
                        { "name": "order_confirm_payway", "text": Texts.labeledPayWay(root.vm.payWayTitle) },
                        { "name": "order_confirm_price", "text": Texts.labeledPrice(root.vm.priceLabel) }
                    ]
                    Rectangle {
                        id: detail
                        required property var modelData
                        width: details.width
                        height: line.implicitHeight + 20
                        radius: 8
                        color: root.kx.lilac
                        Text {
                            id: line
                            objectName: detail.modelData.name
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 24
                            wrapMode: Text.Wrap
                            text: detail.modelData.text
                            textFormat: Text.PlainText
                            color: root.kx.text
                            font.pixelSize: 14
                        }
                    }
                }
                Item {
                    width: parent.width
                    height: Math.max(hint.implicitHeight, cancel.implicitHeight)
                    Text {
                        id: hint
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - (cancel.visible ? cancel.width + 8 : 0)
                        wrapMode: Text.Wrap
                        text: Texts.discountCode
                        textFormat: Text.PlainText
                        color: root.kx.text
                        opacity: 0.7
                        font.pixelSize: 12
                    }
                    Text {
                        id: cancel
                        objectName: "order_confirm_cancel"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.vm.accepted
                        enabled: !root.vm.busy
                        opacity: enabled ? 1 : 0.45
                        text: Texts.cancel
                        textFormat: Text.PlainText
                        color: root.kx.accent
                        font.pixelSize: 13
                        font.bold: true
                        Accessible.role: Accessible.Button
                        Accessible.name: Texts.cancel
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -6
                            enabled: cancel.enabled
                            onClicked: root.vm.clearCoupon()
                        }
                    }
                }
                DiscountCodeInput {
                    objectName: "order_confirm_code"
                    width: parent.width
                    length: root.vm.codeLength
                    text: root.vm.code
                    inputEnabled: root.vm.inputEnabled
                    kx: root.kx
                    onEdited: function(text) { root.vm.edit(text) }
                }
            }
        }
        AuthPrimaryButton {
            id: payButton
            objectName: "order_confirm_pay"
            x: 16
            width: 320
            label: Texts.pay
            busyFlag: root.vm.busyFlag
            onClicked: root.vm.pay()
        }
    }
}
