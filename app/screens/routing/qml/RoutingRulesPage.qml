import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvix.Texts
import Korvix.Screens.Node
import Korvix.Widgets as W
import Korvix.Screens.Routing

// The routing rules page: the Global switch and its hint, the user's rules, the built-in rows.
Rectangle {
    id: page
    required property RoutingRulesVm vm
    property KxPalette kx: KxPalette { dark: page.vm.dark }
    signal errorToast(string text)
    // The bar's back arrow: the navigator takes the page away.
    signal backRequested()

    objectName: "routing_rules_page"
    color: kx.background

    Connections {
        target: page.vm
        function onFailed() { page.errorToast(Texts.genericError) }
    }

    function modeLabel(mode) { return Texts.routingRules.modes[mode] }
    function actionLabel(outbound) { return Texts.routingRules.actions[outbound] }
    function matchLabel(match) {
        const t = Texts.routingRules.matches[match]
        return t === undefined ? match : t
    }
    function builtInOutboundLabel(outbound) {
        if (outbound === "block") return Texts.routingRules.actions.block
        const t = Texts.routingRules.outbounds[outbound]
        return t === undefined ? outbound : t
    }

    Column {
        id: appBar
        width: parent.width
        Rectangle {
            width: parent.width
            height: 52
            color: page.kx.background
            Item {
                objectName: "routing_rules_back"
                width: 44
                height: 44
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.Button
                Accessible.name: Texts.drawer.recoverNetworkClose
                W.SvgIcon {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    source: "qrc:/Korvix/Widgets/assets/images/icon_back.svg"
                    color: page.kx.text
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.backRequested()
                }
            }
            Text {
                text: Texts.routingRules.title
                textFormat: Text.PlainText
                color: page.kx.text
                font.pixelSize: 18
                font.bold: true
                anchors.centerIn: parent
            }
        }
    }

    // One scrolling list: the heading part above the user's rules, the built-in rows below them.
    // Only the rule cards in view (and a screen's worth around them) exist at a time.
    ListView {
        id: scroller
        objectName: "routing_rules_scroll"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        spacing: 10
        model: page.vm.ruleList
        // No current card: a current item would be kept made while scrolled out of view.
        currentIndex: -1
        keyNavigationEnabled: false
        // The heading part sizes its texts after it is made (and again on a change of language
        // or of the notice); while it is in view the list keeps showing it from its top.
        readonly property real headerHeight: headerItem ? headerItem.height : 0
        onHeaderHeightChanged: if (!moving && contentY < 0) positionViewAtBeginning()

        header: Column {
            x: 16
            width: scroller.width - 32
            spacing: 10
            topPadding: 8
            bottomPadding: 10

            Text {
                width: parent.width
                text: Texts.routingRules.subtitle
                textFormat: Text.PlainText
                color: page.kx.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            Rectangle {
                objectName: "routing_rules_notice"
                visible: page.vm.damagedNotice
                width: parent.width
                height: visible ? noticeText.implicitHeight + 20 : 0
                radius: 10
                color: "#33F5B93B"
                Text {
                    id: noticeText
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.routingRules.unreadableKept
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page.kx.text
                    font.pixelSize: 12
                }
                MouseArea { anchors.fill: parent; onClicked: page.vm.dismissNotice() }
            }

            Rectangle {
                width: parent.width
                height: 48
                radius: 24
                color: page.kx.bar
                Text {
                    text: Texts.proxyMode.global
                    textFormat: Text.PlainText
                    color: page.kx.text
                    font.pixelSize: 15
                    font.bold: true
                    anchors.left: parent.left
                    anchors.leftMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                }
                KxSwitch {
                    objectName: "routing_rules_global"
                    accessibleName: Texts.proxyMode.global
                    kx: page.kx
                    checked: page.vm.globalMode
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    onToggled: value => page.vm.setGlobal(value)
                }
            }

            Text {
                width: parent.width
                text: Texts.proxyMode.hint
                textFormat: Text.PlainText
                color: page.kx.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            Item {
                width: parent.width
                height: 36
                Text {
                    text: Texts.routingRules.myRules
                    textFormat: Text.PlainText
                    color: page.kx.text
                    font.pixelSize: 16
                    font.bold: true
                    anchors.verticalCenter: parent.verticalCenter
                }
                KxTextButton {
                    objectName: "routing_rules_add"
                    icon: "icon_add"
                    text: Texts.routingRules.addRule
                    accessibleName: Texts.routingRules.addRule
                    kx: page.kx
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: page.vm.addRule()
                }
            }

            Column {
                visible: page.vm.ruleCount === 0
                width: parent.width
                spacing: 6
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.routingRules.empty
                    textFormat: Text.PlainText
                    color: page.kx.muted
                    font.pixelSize: 13
                }
                KxTextButton {
                    objectName: "routing_rules_add_first"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.routingRules.addFirstRule
                    kx: page.kx
                    onClicked: page.vm.addRule()
                }
            }
        }

        delegate: RuleCard {
            id: ruleCard
            x: 16
            width: scroller.width - 32
            kx: page.kx
            modeText: page.modeLabel(ruleCard.ruleMode)
            actionText: page.actionLabel(ruleCard.ruleOutbound)
            onToggle: page.vm.toggleRule(ruleCard.ruleId)
            onEdit: page.vm.editRule(ruleCard.ruleId)
            onRemove: page.vm.deleteRule(ruleCard.ruleId, Texts.routingRules.delete_)
        }

        footer: Column {
            x: 16
            width: scroller.width - 32
            spacing: 10
            // The list's spacing ends at its last card; the gap before the heading is this one.
            topPadding: page.vm.ruleCount > 0 ? 10 : 0
            bottomPadding: 24

            Text {
                text: Texts.routingRules.priority
                textFormat: Text.PlainText
                color: page.kx.text
                font.pixelSize: 16
                font.bold: true
                topPadding: 8
            }

            Repeater {
                model: page.vm.builtIn
                Rectangle {
                    id: builtInRow
                    required property var modelData
                    objectName: "routing_builtin_row:" + modelData.match
                    width: parent.width
                    height: 44
                    radius: 10
                    color: page.kx.card
                    Rectangle {
                        id: badge
                        width: 22
                        height: 22
                        radius: 11
                        color: page.kx.accent
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            anchors.centerIn: parent
                            text: String(builtInRow.modelData.number)
                            textFormat: Text.PlainText
                            color: page.kx.accentText
                            font.pixelSize: 11
                            font.bold: true
                        }
                    }
                    Text {
                        anchors.left: badge.right
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.matchLabel(builtInRow.modelData.match)
                        textFormat: Text.PlainText
                        color: page.kx.text
                        font.pixelSize: 13
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.builtInOutboundLabel(builtInRow.modelData.outbound)
                        textFormat: Text.PlainText
                        color: page.kx.accent
                        font.pixelSize: 13
                        font.bold: true
                    }
                }
            }
        }
    }

    RuleEditorDialog {
        id: editorDialog
        editor: page.vm.editor
        kx: page.kx
    }

    W.ConfirmDialog {
        vm: page.vm.confirm
        kx: W.KxPalette { dark: page.vm.dark }
    }
}
