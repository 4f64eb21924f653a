import QtQuick
import Korvix.Auth

// A yes/no question: the message in the text colour at 60 %, then two centred text buttons
// divided by a thin line. Semantic ids: the guard name + "_close", "_cancel", "_confirm".
AuthDialogFrame {
    id: dialog
    readonly property AuthBinaryConfirmDialogVm dialogVm: dialog.vm as AuthBinaryConfirmDialogVm
    title: dialog.dialogVm.title
    closeObjectName: dialog.dialogVm.objectPrefix + "_close"

    Text {
        width: 300
        wrapMode: Text.Wrap
        text: dialog.dialogVm.message
        textFormat: Text.PlainText
        color: dialog.dialogVm.textColor
        opacity: 0.6
        font.pixelSize: 14
        lineHeight: 1.4
    }
    Item {
        width: 300
        height: 44
        component ChoiceButton: Item {
            id: choice
            property string label: ""
            signal clicked()
            width: 150
            height: 44
            Accessible.role: Accessible.Button
            Accessible.name: choice.label
            Accessible.onPressAction: choice.clicked()
            Text {
                anchors.centerIn: parent
                text: choice.label
                textFormat: Text.PlainText
                color: dialog.dialogVm.textColor
                font.pixelSize: 14
            }
            MouseArea {
                anchors.fill: parent
                onClicked: choice.clicked()
            }
        }
        ChoiceButton {
            objectName: dialog.dialogVm.objectPrefix + "_cancel"
            anchors.left: parent.left
            label: dialog.dialogVm.cancelLabel
            onClicked: dialog.dialogVm.cancel()
        }
        Rectangle {
            anchors.centerIn: parent
            width: 1
            height: 20
            color: "#8E8AA6"
            opacity: 0.5
        }
        ChoiceButton {
            objectName: dialog.dialogVm.objectPrefix + "_confirm"
            anchors.right: parent.right
            label: dialog.dialogVm.confirmLabel
            onClicked: dialog.dialogVm.confirm()
        }
    }
}
