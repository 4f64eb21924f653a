import QtQuick

// A yes/no question: the message in the text colour at 60 %, then two centred text buttons
// divided by a thin line. Semantic ids: the guard name + "_close", "_cancel", "_confirm".
AuthDialogFrame {
    id: dialog
    title: dialog.vm.title
    closeObjectName: dialog.vm.objectPrefix + "_close"

    Text {
        width: 300
        wrapMode: Text.Wrap
        text: dialog.vm.message
        textFormat: Text.PlainText
        color: dialog.vm.textColor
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
                color: dialog.vm.textColor
                font.pixelSize: 14
            }
            MouseArea {
                anchors.fill: parent
                onClicked: choice.clicked()
            }
        }
        ChoiceButton {
            objectName: dialog.vm.objectPrefix + "_cancel"
            anchors.left: parent.left
            label: dialog.vm.cancelLabel
            onClicked: dialog.vm.cancel()
        }
        Rectangle {
            anchors.centerIn: parent
            width: 1
            height: 20
            color: "#8E8AA6"
            opacity: 0.5
        }
        ChoiceButton {
            objectName: dialog.vm.objectPrefix + "_confirm"
            anchors.right: parent.right
            label: dialog.vm.confirmLabel
            onClicked: dialog.vm.confirm()
        }
    }
}
