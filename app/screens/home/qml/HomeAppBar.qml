import QtQuick
import Korvix.Texts
import Korvix.Widgets
import Korvix.Home

// The 44-high bar: the menu button of the side drawer, the wordmark (a long press opens the
// device headers), the theme switch and the language popup.
Item {
    id: root
    required property HomeVm vm
    required property PopupPlacer placer
    readonly property color ink: vm.dark ? "#FDFCFF" : "#261C4E"
    height: 44

    Item {
        id: menu
        objectName: "home_menu"
        x: 6
        width: 40
        height: 40
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: Texts.setting
        Column {
            anchors.centerIn: parent
            spacing: 4
            Repeater {
                model: 3
                Rectangle { width: 18; height: 2; radius: 1; color: root.ink }
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.vm.openDrawer()
        }
    }

    Item {
        id: wordmark
        objectName: "home_wordmark"
        x: 50
        width: 96
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: Texts.appName
        SvgIcon {
            anchors.fill: parent
            source: "qrc:/Korvix/Home/assets/images/character_logo_" + (root.vm.dark ? "dark" : "light") + ".svg"
        }
        MouseArea {
            anchors.fill: parent
            onPressAndHold: root.vm.openDeviceHeaders()
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        ThemeSwitcher {
            objectName: "home_theme_switch"
            selectedIndex: root.vm.dark ? 0 : 1
            items: [moon, sun]
            names: [Texts.theme.dark, Texts.theme.light]
            onChanged: (index) => root.vm.chooseTheme(index)
        }
        AnchoredPopup {
            id: language
            objectName: "home_language"
            placer: root.placer
            width: 66
            height: 28
            popupObjectName: "home_language_popup"
            contentWidth: 116
            contentHeight: 72
            boxColor: root.vm.dark ? "#2A2250" : "#FFFFFF"
            boxRadius: 10
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: root.vm.languageLabel
            LanguageSelector {
                label: root.vm.languageLabel
                dark: root.vm.dark
            }
            content: Column {
                topPadding: 4
                Repeater {
                    model: [{code: "en", name: Texts.language.english},
                            {code: "zhCn", name: Texts.language.chinese}]
                    Rectangle {
                        id: row
                        required property var modelData
                        readonly property bool current: (modelData.code === "zhCn") === root.vm.chinese
                        objectName: "home_language_" + modelData.code
                        width: 116
                        height: 32
                        color: current ? Qt.rgba(0.47, 0.39, 0.96, 0.12) : "transparent"
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: modelData.name
                        Text {
                            anchors.left: parent.left
                            anchors.leftMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.name
                            color: root.ink
                            font.pixelSize: 14
                        }
                        SvgIcon {
                            visible: row.current
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            height: 20
                            source: "qrc:/Korvix/Widgets/assets/images/icon_check.svg"
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.vm.chooseLanguage(row.modelData.code)
                        }
                    }
                }
            }
            Connections {
                target: root.vm
                function onLanguageChosen() { language.close() }
            }
        }
    }

    Component {
        id: moon
        SvgIcon {
            width: 20; height: 20
            source: "qrc:/Korvix/Home/assets/images/theme_dark.svg"
            color: root.vm.dark ? "white" : "#8E8AA6"
        }
    }
    Component {
        id: sun
        SvgIcon {
            width: 20; height: 20
            source: "qrc:/Korvix/Home/assets/images/theme_light.svg"
            color: root.vm.dark ? "#8E8AA6" : "white"
        }
    }
}
