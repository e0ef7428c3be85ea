import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../home"
import "TvKeys.js" as TvKeys

// A selector card of the TV parameters panel, 58 × s high: icon, label and a compact drop-down.
// While the drop-down has the focus the card's border is the accent, 2 wide, and so is the icon
// (180 ms). With its list closed, arrows ask the page to move the focus (`navigate`) instead of
// stepping through the entries; OK opens the list, and inside it picks the highlighted entry.
Rectangle {
    id: card
    property string iconName
    property string label
    property real s: 1
    property UiPalette ui
    property alias selector: box
    property alias model: box.model
    property alias textRole: box.textRole
    property alias selectedId: box.selectedId
    property alias emptyText: box.emptyText
    property bool selectable: true
    readonly property bool focused: box.activeFocus
    signal chosen(string id)
    signal navigate(string direction)
    // The drop-down held the focus and was locked: the page puts the focus elsewhere, so it never
    // rests where nothing shows it. (Header tiles keep it and get it back when enabled again.)
    signal focusDropped()
    onSelectableChanged: if (!selectable && box.focus) focusDropped()

    implicitHeight: 58 * s
    radius: 16
    color: ui ? ui.surface : "transparent"
    border.width: focused ? 2 : 1
    border.color: focused && ui ? ui.indigo : (ui ? ui.border : "transparent")
    Behavior on border.color { ColorAnimation { duration: 180 } }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14 * card.s
        anchors.rightMargin: 8 * card.s
        spacing: 10 * card.s
        Icon {
            name: card.iconName
            size: 18 * card.s
            color: card.focused && card.ui ? card.ui.indigo : (card.ui ? card.ui.muted : "gray")
        }
        Label {
            text: card.label
            Layout.preferredWidth: 72 * card.s
            elide: Text.ElideRight
            font.pixelSize: 13 * card.s
            font.weight: Font.DemiBold
            color: card.ui ? card.ui.muted : "gray"
        }
        Selector {
            id: box
            objectName: card.objectName + "-box"
            readonly property Item focusRing: ring
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 5 * card.s
            Layout.bottomMargin: 5 * card.s
            ui: card.ui
            font.pixelSize: 14 * card.s
            enabled: card.selectable
            onChosen: (id) => card.chosen(id)
            Accessible.name: card.label

            Keys.onPressed: (event) => {
                if (box.popup.visible) {
                    if (TvKeys.isActivationKey(event) && !event.isAutoRepeat) {
                        event.accepted = true
                        const index = box.highlightedIndex
                        box.popup.close()
                        if (index >= 0) box.activated(index)
                    } else if (event.key === Qt.Key_Back) {
                        event.accepted = true
                        box.popup.close()
                    } else {
                        event.accepted = false
                    }
                    return
                }
                const dir = TvKeys.direction(event)
                if (dir !== "") {
                    event.accepted = true
                    card.navigate(dir)
                } else if (TvKeys.activates(event)) {
                    event.accepted = true
                    box.popup.open()
                } else {
                    event.accepted = false
                }
            }
            // The drop-down's own handling of these releases would close the list again.
            Keys.onReleased: (event) => {
                event.accepted = TvKeys.isActivationKey(event)
            }
        }
    }
    // The frame drawn over the card while its drop-down holds the focus.
    TvFocusRing {
        id: ring
        objectName: card.objectName + "-focus-ring"
        radius: card.radius
        shown: card.focused
        animationMs: 180
        accent: card.ui ? card.ui.indigo : "#8B9CFF"
    }
}
