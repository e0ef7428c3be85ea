import QtQuick

// A rounded card with the palette's border.
Rectangle {
    property UiPalette ui
    radius: 16
    color: ui ? ui.surface : "transparent"
    border.width: 1
    border.color: ui ? ui.border : "transparent"
}
