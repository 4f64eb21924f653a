import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Texts
import Korvix.Screens.Node
import Korvix.Widgets as W
import Korvix.Screens.Routing

// The rule editor: name, mode, target, connection method and the Enabled switch; Save only while
// the target is one the core can use. Tapping outside does not close it.
Popup {
    id: dialog
    property RuleEditorVm editor: null
    property KxPalette kx: KxPalette {}

    objectName: "rule_editor"
    parent: T.Overlay.overlay
    anchors.centerIn: T.Overlay.overlay
    width: 320
    height: Math.min(implicitHeight, parent ? parent.height - 24 : implicitHeight)
    modal: true
    closePolicy: Popup.NoAutoClose
    visible: editor !== null
    padding: 18
    background: Rectangle { radius: 16; color: dialog.kx.sheet }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        color: dialog.kx.muted
        font.pixelSize: 12
    }
    component Field: W.KxTextField {
        width: parent.width
        dark: dialog.kx.dark
    }
    // A drop-down in the theme's colours, its list included.
    component Choice: ComboBox {
        id: choice
        width: parent.width
        height: 44
        font.pixelSize: 14
        background: Rectangle { radius: 8; color: "#1A9280FF" }
        contentItem: Text {
            leftPadding: 12
            text: choice.displayText
            textFormat: Text.PlainText
            color: dialog.kx.text
            font: choice.font
            verticalAlignment: Text.AlignVCenter
        }
        indicator: W.Chevron {
            x: choice.width - width - 12
            anchors.verticalCenter: parent.verticalCenter
            color: dialog.kx.muted
            size: 14
        }
        delegate: ItemDelegate {
            id: item
            required property int index
            required property string modelData
            objectName: choice.objectName + "_item:" + index
            width: choice.width
            height: 40
            highlighted: choice.highlightedIndex === index
            contentItem: Text {
                text: item.modelData
                textFormat: Text.PlainText
                color: dialog.kx.text
                font: choice.font
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: item.highlighted || choice.currentIndex === item.index ? "#337864F6"
                                                                               : "transparent"
            }
        }
        popup: Popup {
            y: choice.height + 4
            width: choice.width
            implicitHeight: contentItem.implicitHeight + 8
            padding: 4
            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: choice.popup.visible ? choice.delegateModel : null
                currentIndex: choice.highlightedIndex
            }
            background: Rectangle {
                radius: 8
                color: dialog.kx.sheet
                border.width: 1
                border.color: "#337864F6"
            }
        }
    }

    contentItem: Flickable {
        implicitHeight: form.implicitHeight
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: form
            width: parent.width
            spacing: 10

            Item {
                width: parent.width
                height: 32
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.editor && dialog.editor.editing ? Texts.routingRules.editRule
                                                                 : Texts.routingRules.addRule
                    textFormat: Text.PlainText
                    color: dialog.kx.text
                    font.pixelSize: 18
                    font.bold: true
                }
                KxTextButton {
                    objectName: "rule_editor_close"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "icon_close"
                    iconColor: dialog.kx.muted
                    accessibleName: Texts.drawer.recoverNetworkClose
                    kx: dialog.kx
                    onClicked: dialog.editor.close()
                }
            }

            Field {
                objectName: "rule_editor_name"
                label: Texts.routingRules.optionalName
                text: dialog.editor ? dialog.editor.name : ""
                onTextEdited: dialog.editor.name = text
            }

            FieldLabel { text: Texts.routingRules.target }
            Choice {
                objectName: "rule_editor_mode"
                Accessible.name: Texts.routingRules.target
                model: [Texts.routingRules.modes.domainExact, Texts.routingRules.modes.domainSuffix,
                        Texts.routingRules.modes.ipCidr, Texts.routingRules.modes.processName]
                currentIndex: dialog.editor ? dialog.editor.mode : 0
                onActivated: index => dialog.editor.mode = index
            }

            Field {
                objectName: "rule_editor_target"
                label: !dialog.editor ? "" : dialog.editor.modeName === "ipCidr" ? Texts.routingRules.ipCidr
                    : dialog.editor.modeName === "processName" ? Texts.routingRules.processName
                    : Texts.routingRules.websiteAddress
                text: dialog.editor ? dialog.editor.target : ""
                onTextEdited: dialog.editor.target = text
            }

            FieldLabel { text: Texts.routingRules.connectionMethod }
            Choice {
                objectName: "rule_editor_outbound"
                Accessible.name: Texts.routingRules.connectionMethod
                model: [Texts.routingRules.actions.proxy, Texts.routingRules.actions.direct,
                        Texts.routingRules.actions.block]
                currentIndex: dialog.editor ? dialog.editor.outbound : 0
                onActivated: index => dialog.editor.outbound = index
            }

            Item {
                width: parent.width
                height: 32
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.routingRules.enabled
                    textFormat: Text.PlainText
                    color: dialog.kx.text
                    font.pixelSize: 14
                }
                KxSwitch {
                    objectName: "rule_editor_enabled"
                    accessibleName: Texts.routingRules.enabled
                    kx: dialog.kx
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: dialog.editor ? dialog.editor.enabled : true
                    onToggled: value => dialog.editor.enabled = value
                }
            }

            KxButton {
                objectName: "rule_editor_save"
                width: parent.width
                text: Texts.routingRules.save
                kx: dialog.kx
                enabledState: dialog.editor ? dialog.editor.canSave : false
                onClicked: dialog.editor.save()
            }
        }
    }
}
