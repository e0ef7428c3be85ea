import QtQuick

// The big round connect button: accent ring and glow around an inner circle with a power icon,
// which turns into a shield while connected. Tap, Select, Enter, Return, Space and gamepad A
// trigger it, except while the connection is stopping.
Item {
    id: button
    property bool connected: false
    property bool inert: false          // true while stopping: taps and keys do nothing
    property color accent: "#8B9CFF"
    property color innerColor: "#12151D"
    signal triggered()

    width: 226
    height: 226
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: connected ? "Отключить" : "Подключить"
    Accessible.onPressAction: activate()

    // VK_GAMEPAD_A as Windows reports it; other systems give no key for it.
    readonly property int gamepadAVirtualKey: 0xC3

    function activate() {
        if (!inert) triggered()
    }

    function isActivationKey(event) {
        switch (event.key) {
        case Qt.Key_Select:
        case Qt.Key_Enter:
        case Qt.Key_Return:
        case Qt.Key_Space:
            return true
        }
        return Qt.platform.os === "windows" && event.nativeVirtualKey === gamepadAVirtualKey
    }

    Keys.onPressed: (event) => {
        if (event.isAutoRepeat || !isActivationKey(event)) {
            event.accepted = false
            return
        }
        event.accepted = true
        activate()
    }

    // Soft glow, larger while connected: a radial fade of the accent, drawn once per colour at
    // full size and scaled to its radius.
    Image {
        id: glow
        objectName: "connect-button-glow"
        property real radius: button.connected ? 113 : 96
        Behavior on radius { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
        anchors.centerIn: parent
        width: 226
        height: 226
        sourceSize: Qt.size(226, 226)
        source: "image://ovrin/glow/" + button.accent.toString().substring(1)
        scale: radius / 113
        smooth: true
    }

    // Accent ring.
    Rectangle {
        anchors.centerIn: parent
        width: 186
        height: 186
        radius: width / 2
        color: "transparent"
        border.width: 3
        border.color: button.accent
        opacity: button.activeFocus ? 1 : 0.8
    }
    Rectangle {  // keyboard focus mark
        anchors.centerIn: parent
        width: 200
        height: 200
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: button.accent
        visible: button.activeFocus
        opacity: 0.5
    }

    Rectangle {
        id: inner
        objectName: "connect-button-inner"
        anchors.centerIn: parent
        width: button.connected ? 148 : 138
        height: width
        radius: width / 2
        color: button.innerColor
        border.width: 1
        border.color: Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.5)
        Behavior on width { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }

        Icon {
            objectName: "connect-button-power"
            anchors.centerIn: parent
            name: "power"
            size: 56
            color: button.accent
            opacity: button.connected ? 0 : 1
            scale: button.connected ? 0.8 : 1
            Behavior on opacity { NumberAnimation { duration: 220 } }
            Behavior on scale { NumberAnimation { duration: 220 } }
        }
        Icon {
            objectName: "connect-button-shield"
            anchors.centerIn: parent
            name: "shield-check"
            size: 56
            color: button.accent
            opacity: button.connected ? 1 : 0
            scale: button.connected ? 1 : 0.8
            Behavior on opacity { NumberAnimation { duration: 220 } }
            Behavior on scale { NumberAnimation { duration: 220 } }
        }
    }

    MouseArea {
        anchors.centerIn: parent
        width: 186
        height: 186
        cursorShape: button.inert ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: {
            button.forceActiveFocus()
            button.activate()
        }
    }
}
