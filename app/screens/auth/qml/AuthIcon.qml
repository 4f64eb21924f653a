import QtQuick

// The small line icons of the account forms, drawn so that they follow the text colour: "mail",
// "lock", "eye" (text shown) and "eyeOff" (text hidden).
Canvas {
    id: root
    property string kind: "mail"
    property color color: "#8E8AA6"
    width: 20
    height: 20
    onKindChanged: requestPaint()
    onColorChanged: requestPaint()
    onPaint: {
        const c = getContext("2d");
        c.reset();
        c.strokeStyle = root.color;
        c.fillStyle = root.color;
        c.lineWidth = 1.6;
        c.lineJoin = "round";
        c.lineCap = "round";
        if (root.kind === "mail") {
            c.strokeRect(2.5, 4.5, 15, 11);
            c.beginPath();
            c.moveTo(3, 5.5); c.lineTo(10, 11); c.lineTo(17, 5.5);
            c.stroke();
        } else if (root.kind === "lock") {
            c.strokeRect(4, 9, 12, 8.5);
            c.beginPath();
            c.moveTo(6.5, 9); c.lineTo(6.5, 6.5);
            c.arc(10, 6.5, 3.5, Math.PI, 0, false);
            c.lineTo(13.5, 9);
            c.stroke();
            c.beginPath();
            c.arc(10, 13, 1.2, 0, 2 * Math.PI, false);
            c.fill();
        } else {
            c.beginPath();
            c.moveTo(2, 10);
            c.quadraticCurveTo(10, 2, 18, 10);
            c.quadraticCurveTo(10, 18, 2, 10);
            c.stroke();
            c.beginPath();
            c.arc(10, 10, 2.6, 0, 2 * Math.PI, false);
            c.stroke();
            if (root.kind === "eyeOff") {
                c.beginPath();
                c.moveTo(4, 16); c.lineTo(16, 4);
                c.stroke();
            }
        }
    }
}
