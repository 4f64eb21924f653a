import QtQuick

// The password field: hidden at creation and drawn with "•"; the eye at the right shows and hides
// it. The lock icon at the left when `showPrefixIcon`.
AuthTextField {
    id: root
    property bool showPrefixIcon: false
    property bool hidden: true
    prefixIcon: root.showPrefixIcon ? "lock" : ""
    suffixWidth: 28
    echoMode: root.hidden ? TextInput.Password : TextInput.Normal
    passwordCharacter: "\u2022"
    inputMethodHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                      | Qt.ImhSensitiveData

    Item {
        objectName: root.objectName !== "" ? root.objectName + "_toggle" : ""
        width: 32
        height: 32
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: root.label
        Accessible.onPressAction: root.hidden = !root.hidden
        AuthIcon {
            anchors.centerIn: parent
            kind: root.hidden ? "eyeOff" : "eye"
            color: root.kx.grey
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.hidden = !root.hidden
        }
    }
}
