import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Premium

// The payment records: "Payment Records" over the paged list of the user's orders, 320 x 400.
// Shown through the dialog host with a PaymentRecordsVm.
HostedDialog {
    id: root
    readonly property PaymentRecordsVm dialogVm: root.vm as PaymentRecordsVm
    objectName: "payment_records"
    title: Texts.paymentRecords
    bodyWidth: 320
    bodyHeight: 400
    closeObjectName: "payment_records_close"
    // The first page loads once the dialog is on screen.
    onOpened: if (root.dialogVm) root.dialogVm.start()

    PagedBody {
        objectName: "payment_records_body"
        anchors.fill: parent
        vm: root.dialogVm.body
        rows: root.dialogVm.rows
        textColor: root.kx.text
        busyColor: root.kx.accent
        barGap: 12
        rowDelegate: PaymentRecordRow {
            required property var modelData
            width: ListView.view ? ListView.view.width : 320
            record: modelData
            anyPaying: root.dialogVm.paying
            kx: root.kx
            onPay: root.dialogVm.pay(modelData.orderCode)
        }
    }
}
