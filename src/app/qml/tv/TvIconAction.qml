import QtQuick
import QtQuick.Controls
import "../home"
import "TvKeys.js" as TvKeys

// A square header tile for the remote: icon (or a progress ring while busy), focus frame and
// accent icon while focused. OK runs `triggered` when `available`; otherwise keys pass on.
// A tile that is not available is disabled for accessibility and skipped by arrow moves; if it
// held the focus, the focus comes back to it once it is available again.
Item {
    id: tile
    property string label
    property string iconName
    property bool available: true
    property bool busy: false
    property real s: 1
    property UiPalette ui
    readonly property Item focusRing: ring
    signal triggered()

    width: 46 * s
    height: 46 * s
    enabled: available
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: activate()

    function activate() {
        if (available) triggered()
    }

    Keys.onPressed: (event) => {
        if (available && TvKeys.activates(event)) {
            event.accepted = true
            activate()
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 12 * tile.s
        color: tile.ui && !tile.ui.dark ? "#E6EAF6" : "#1A2030"
        border.width: 1
        border.color: tile.ui ? tile.ui.border : "transparent"
    }
    TvFocusRing {
        id: ring
        objectName: tile.objectName + "-focus-ring"
        radius: 12 * tile.s
        shown: tile.activeFocus
        accent: tile.ui ? tile.ui.indigo : "#8B9CFF"
    }
    Icon {
        anchors.centerIn: parent
        visible: !tile.busy
        name: tile.iconName
        size: 22 * tile.s
        color: tile.activeFocus && tile.ui ? tile.ui.indigo : (tile.ui ? tile.ui.text : "white")
        opacity: tile.available ? 1 : 0.35
    }
    BusyIndicator {
        objectName: tile.objectName + "-progress"
        anchors.centerIn: parent
        width: 28 * tile.s
        height: 28 * tile.s
        padding: 0
        visible: tile.busy
        running: visible
    }
    MouseArea {
        anchors.fill: parent
        onClicked: {
            tile.forceActiveFocus()
            tile.activate()
        }
    }
}
