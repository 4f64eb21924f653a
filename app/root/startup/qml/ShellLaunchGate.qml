import QtQuick
import Korvix.App

// The navigator's first screen: the home page once ready, else a thin spinning ring.
Item {
    id: gate
    objectName: "shell_launch_gate"
    required property StartupVm vm

    Loader {
        objectName: "home_page_loader"
        anchors.fill: parent
        active: gate.vm.gateReady
        source: gate.vm.homePage
    }

    Canvas {
        id: ring
        objectName: "shell_launch_gate_waiting"
        visible: !gate.vm.gateReady
        width: 36
        height: 36
        anchors.centerIn: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = 2;
            ctx.strokeStyle = gate.vm.primary;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, width / 2 - 2, 0, Math.PI * 1.5);
            ctx.stroke();
        }
        RotationAnimation on rotation {
            running: ring.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }

    Component.onCompleted: frameHook.start()
    Timer {
        id: frameHook
        interval: 0
        onTriggered: gate.vm.gateShown()
    }
}
