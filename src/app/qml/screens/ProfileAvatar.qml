import QtQuick
import QtQuick.Controls

// The profile's badge: a circle of radius `size` in the primary colour at 16 % opacity with the
// emoji avatar, or the initials when there is none.
Rectangle {
    id: badge
    property string avatar: ""
    property string initials: "?"
    property real size: 40
    property color primary: "#8B9CFF"

    width: size * 2
    height: size * 2
    radius: size
    color: Qt.rgba(primary.r, primary.g, primary.b, 0.16)
    Accessible.role: Accessible.Graphic
    Accessible.name: avatar !== "" ? avatar : initials

    Label {
        objectName: "avatar-text"
        anchors.centerIn: parent
        text: badge.avatar !== "" ? badge.avatar : badge.initials
        color: badge.avatar !== "" ? palette.text : badge.primary
        font.family: badge.avatar !== "" ? "Noto Color Emoji" : font.family
        font.pixelSize: (badge.avatar !== "" ? 0.95 : 0.8) * badge.size
        font.weight: badge.avatar !== "" ? Font.Normal : Font.DemiBold
    }
}
