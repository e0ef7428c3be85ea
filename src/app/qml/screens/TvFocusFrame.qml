import QtQuick
import Ovrin

// In the TV layout: a rounded 2-pixel accent frame around `target` while it has the focus.
Rectangle {
    property Item target
    anchors.fill: target
    visible: target && target.TvMode.enabled
    radius: 13
    color: "transparent"
    border.width: 2
    border.color: target && target.activeFocus ? "#8B9CFF" : "transparent"
}
