import QtQuick
import Korvix.Texts
import Korvix.Screens.Node

// One of the user's rules: name, switch, edit and delete; mode and target; connection method.
// A delegate of the page's rule list: the rule's fields are the list's roles.
Rectangle {
    id: card
    required property string ruleId
    required property string ruleName
    required property bool ruleEnabled
    required property string ruleMode
    required property string ruleTarget
    required property string ruleOutbound
    property KxPalette kx: KxPalette {}
    property string modeText: ""
    property string actionText: ""
    signal toggle()
    signal edit()
    signal remove()

    objectName: "routing_rule_card:" + ruleId
    height: body.implicitHeight + 20
    radius: 12
    color: kx.card

    Column {
        id: body
        x: 14
        y: 10
        width: parent.width - 28
        spacing: 4
        Item {
            width: parent.width
            height: 30
            Text {
                width: parent.width - actions.width - 8
                anchors.verticalCenter: parent.verticalCenter
                text: card.ruleName !== "" ? card.ruleName : Texts.routingRules.unnamedRule
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: card.ruleEnabled ? card.kx.text : card.kx.muted
                font.pixelSize: 15
                font.bold: true
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                KxSwitch {
                    objectName: "routing_rule_toggle:" + card.ruleId
                    accessibleName: Texts.routingRules.enabled
                    kx: card.kx
                    checked: card.ruleEnabled
                    anchors.verticalCenter: parent.verticalCenter
                    onToggled: card.toggle()
                }
                KxTextButton {
                    objectName: "routing_rule_edit:" + card.ruleId
                    icon: "icon_edit"
                    accessibleName: Texts.routingRules.edit
                    kx: card.kx
                    onClicked: card.edit()
                }
                KxTextButton {
                    objectName: "routing_rule_delete:" + card.ruleId
                    icon: "icon_delete"
                    accessibleName: Texts.routingRules.delete_
                    kx: card.kx
                    onClicked: card.remove()
                }
            }
        }
        Text {
            width: parent.width
            text: card.modeText + ": " + card.ruleTarget
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: card.kx.text
            font.pixelSize: 13
        }
        Text {
            text: Texts.routingRules.connectionMethod + ": " + card.actionText
            textFormat: Text.PlainText
            color: card.kx.accent
            font.pixelSize: 13
        }
    }
}
