import QtQuick
import QtQuick.Controls
import "../home"

// One choice chip of the avatar picker: a pill with an outline, filled with the accent while
// selected.
AbstractButton {
    id: chip
    property UiPalette ui
    property bool selected: false
    property bool emoji: true
    property color accent: "#8B9CFF"

    implicitHeight: 40
    implicitWidth: Math.max(52, label.implicitWidth + 28)
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: height / 2
        color: chip.selected ? Qt.rgba(chip.accent.r, chip.accent.g, chip.accent.b, 0.22)
             : chip.hovered ? Qt.rgba(chip.accent.r, chip.accent.g, chip.accent.b, 0.08) : "transparent"
        border.width: chip.visualFocus ? 2 : 1
        border.color: chip.selected || chip.visualFocus ? chip.accent : (chip.ui ? chip.ui.border : "#33000000")
    }
    contentItem: Label {
        id: label
        text: chip.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: chip.ui ? chip.ui.text : "white"
        font.family: chip.emoji ? "Noto Color Emoji" : chip.font.family
        font.pixelSize: chip.emoji ? 20 : 14
        font.weight: chip.selected && !chip.emoji ? Font.DemiBold : Font.Normal
    }
}
