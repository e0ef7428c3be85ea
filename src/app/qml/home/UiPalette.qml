import QtQuick

// Colours the home screen's cards share, from the theme's brightness.
QtObject {
    property bool dark: true
    property color surface: dark ? "#12151D" : "white"
    readonly property color border: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0x17 / 255, 0x20 / 255, 0x33 / 255, 0.10)
    readonly property color muted: dark ? "#8C93A6" : "#6A7286"
    readonly property color text: dark ? "#E3E5EE" : "#1A1C22"
    readonly property color green: "#62D6A5"
    readonly property color indigo: "#8B9CFF"
}
