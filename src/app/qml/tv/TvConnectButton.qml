import QtQuick
import "../home"
import "TvKeys.js" as TvKeys

// The TV connect button: outer circle 232 × s, inner 144 × s (154 × s while connected). While it
// has the focus its ring is the full accent, 3.5 wide, with a stronger glow. Down and right ask
// for the server selector; OK triggers it except while `inert` (stopping), and is swallowed then.
// Releases, repeats and other keys pass on.
Item {
    id: button
    property bool connected: false
    property bool inert: false
    property color accent: "#8B9CFF"
    property color innerColor: "#12151D"
    property real s: 1
    readonly property Item focusRing: ring
    signal triggered()
    signal leaveRequested()     // down or right: to the server selector

    implicitWidth: 232 * s
    implicitHeight: 232 * s
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: connected ? "Отключить" : "Подключить"
    Accessible.focusable: true
    Accessible.onPressAction: activate()

    function activate() {
        if (!inert) triggered()
    }

    Keys.onPressed: (event) => {
        if (event.isAutoRepeat) {
            event.accepted = false
            return
        }
        if (event.key === Qt.Key_Down || event.key === Qt.Key_Right) {
            event.accepted = true
            leaveRequested()
        } else if (TvKeys.isActivationKey(event)) {
            event.accepted = true
            activate()
        } else {
            event.accepted = false
        }
    }

    Image {
        objectName: "tv-connect-glow"
        property real radius: (button.connected ? 116 : 100) * (button.activeFocus ? 1.0 : 0.9)
        Behavior on radius { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
        anchors.centerIn: parent
        width: 232 * button.s
        height: 232 * button.s
        sourceSize: Qt.size(232, 232)
        source: "image://ovrin/glow/" + button.accent.toString().substring(1)
        scale: radius / 116
        opacity: button.activeFocus ? 1 : 0.6
        Behavior on opacity { NumberAnimation { duration: 200 } }
        smooth: true
    }
    // The ring: thin and translucent, full accent and thicker while focused.
    Rectangle {
        id: ring
        objectName: "tv-connect-ring"
        readonly property bool focused: button.activeFocus
        anchors.centerIn: parent
        width: 194 * button.s
        height: width
        radius: width / 2
        color: "transparent"
        border.width: focused ? 3.5 : 1.5
        border.color: focused ? button.accent : Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.55)
        Behavior on border.width { NumberAnimation { duration: 160 } }
    }
    Rectangle {
        objectName: "tv-connect-inner"
        anchors.centerIn: parent
        width: (button.connected ? 154 : 144) * button.s
        height: width
        radius: width / 2
        color: button.innerColor
        border.width: 1
        border.color: Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.5)
        Behavior on width { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
        Icon {
            anchors.centerIn: parent
            name: "power"
            size: 58 * button.s
            color: button.accent
            opacity: button.connected ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 220 } }
        }
        Icon {
            anchors.centerIn: parent
            name: "shield-check"
            size: 58 * button.s
            color: button.accent
            opacity: button.connected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 220 } }
        }
    }
    MouseArea {
        anchors.centerIn: parent
        width: 194 * button.s
        height: width
        onClicked: {
            button.forceActiveFocus()
            button.activate()
        }
    }
}
