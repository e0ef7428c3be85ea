import QtQuick

// The TV focus frame: an accent border around its parent, faded in while `shown`.
Rectangle {
    property bool shown: false
    property color accent: "#8B9CFF"
    property real animationMs: 160
    anchors.fill: parent
    color: "transparent"
    border.width: 2
    border.color: accent
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: animationMs } }
}
