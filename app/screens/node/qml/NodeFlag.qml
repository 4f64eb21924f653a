import QtQuick

// The flag of a row: 38 x 38, the icon in a 24 px circle, the crown for VIP-only nodes.
NationIcon {
    implicitWidth: 38
    implicitHeight: 38
    circle: 24
    crownSize: 14
    dotsSize: 20
}
