import QtQuick

// The e-mail field: an e-mail keyboard without corrections; the mail icon when `showPrefixIcon`.
AuthTextField {
    id: root
    property bool showPrefixIcon: false
    prefixIcon: root.showPrefixIcon ? "mail" : ""
    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
}
