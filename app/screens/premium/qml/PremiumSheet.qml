import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Texts
import Korvix.Widgets
import Korvix.Premium

// The premium sheet: a modal sheet at the bottom of the window, no wider than 480, holding a
// 480 x 480 box: the picture and title, the plans, the selected plan's pay ways, its
// description and "Pay". Shown through the dialog host with a PremiumSheetVm.
Popup {
    id: root
    required property PremiumSheetVm vm
    property bool dark: false
    property DialogHostVm host: null
    readonly property KxPalette kx: KxPalette { dark: root.dark }

    objectName: "premium_sheet"
    parent: T.Overlay.overlay
    modal: true
    // The escape key reaches a popup only while it has the focus.
    focus: true
    padding: 0
    width: Math.min(480, parent ? parent.width : 480)
    height: 480
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    closePolicy: (root.vm && root.vm.escapeCloses ? Popup.CloseOnEscape : Popup.NoAutoClose)
                 | (root.vm && root.vm.barrierDismissible ? Popup.CloseOnPressOutside : Popup.NoAutoClose)
    T.Overlay.modal: Rectangle { color: "#66000000" }
    background: Rectangle {
        color: root.kx.dialog
        radius: 16
        // Square corners at the bottom edge of the window.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 16
            color: parent.color
        }
    }
    onClosed: if (root.vm) root.vm.close()
    Component.onCompleted: open()
    // The plans load once the sheet is on screen.
    onOpened: if (root.vm) root.vm.start()

    contentItem: Item {
        Image {
            id: picture
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            width: 40
            height: 40
            sourceSize.width: 80
            sourceSize.height: 80
            source: "qrc:/Korvix/Widgets/assets/images/icon_node_high_speed.svg"
        }
        Text {
            id: title
            anchors.top: picture.bottom
            anchors.topMargin: 10
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.subscription
            textFormat: Text.PlainText
            color: root.kx.text
            font.pixelSize: 17
            font.bold: true
        }

        // The plans: busy, failed with its refresh, empty, or one card per plan.
        Item {
            id: planArea
            anchors.top: title.bottom
            anchors.topMargin: 14
            anchors.bottom: lower.top
            anchors.bottomMargin: 10
            x: 16
            width: parent.width - 32
            ShellLoading {
                anchors.centerIn: parent
                visible: root.vm.loading
                color: root.kx.accent
            }
            Text {
                objectName: "premium_refresh"
                anchors.centerIn: parent
                visible: !root.vm.loading && root.vm.failed
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.networkError
                textFormat: Text.PlainText
                color: root.kx.accent
                font.pixelSize: 14
                Accessible.role: Accessible.Button
                Accessible.name: Texts.networkError
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.vm.reload()
                }
            }
            Text {
                objectName: "premium_no_data"
                anchors.centerIn: parent
                visible: !root.vm.loading && !root.vm.failed && root.vm.plans.length === 0
                text: Texts.noData
                textFormat: Text.PlainText
                color: root.kx.text
                font.pixelSize: 16
            }
            ListView {
                anchors.fill: parent
                visible: !root.vm.loading && !root.vm.failed && root.vm.plans.length > 0
                clip: true
                spacing: 8
                model: root.vm.plans
                delegate: PlanCard {
                    required property var modelData
                    width: ListView.view.width
                    plan: modelData
                    kx: root.kx
                    onTapped: root.vm.selectPlan(modelData.key)
                }
            }
        }

        // The pay ways of the selected plan, its description and "Pay".
        Column {
            id: lower
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            x: 16
            width: parent.width - 32
            spacing: 10
            Rectangle {
                width: parent.width
                height: 1
                color: root.kx.grey
                opacity: 0.3
            }
            ListView {
                objectName: "premium_payways"
                width: parent.width
                height: 40
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                model: root.vm.payWays
                delegate: PayWayChip {
                    required property var modelData
                    payWay: modelData
                    kx: root.kx
                    onTapped: root.vm.selectPayWay(modelData.key)
                }
            }
            Text {
                objectName: "premium_desc"
                visible: root.vm.desc !== ""
                width: parent.width
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                text: root.vm.desc
                textFormat: Text.PlainText
                color: root.kx.text
                opacity: 0.75
                font.pixelSize: 12
            }
            KxButton {
                objectName: "premium_pay"
                width: parent.width
                text: Texts.pay
                kx: root.kx
                enabledState: root.vm.payEnabled
                onClicked: root.vm.pay()
            }
        }
    }
}
