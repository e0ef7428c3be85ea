import QtQuick
import QtQuick.Controls
import "../home"
import "TvKeys.js" as TvKeys

// A row of the TV menu and dialogs: icon and label; while focused a filled background, an accent
// frame and a semi-bold label. A tap or OK runs `triggered` and the key counts as handled.
Item {
    id: row
    property string iconName
    property string label
    property real s: 1
    property UiPalette ui
    property bool autofocus: false
    readonly property Item focusRing: ring
    signal triggered()

    implicitWidth: 200 * s
    height: 56 * s
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: triggered()

    Keys.onPressed: (event) => {
        if (TvKeys.activates(event)) {
            event.accepted = true
            row.triggered()
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 12 * row.s
        color: row.ui && !row.ui.dark ? "#E6EAF6" : "#1A2030"
        opacity: row.activeFocus ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 160 } }
    }
    TvFocusRing {
        id: ring
        objectName: row.objectName + "-focus-ring"
        radius: 12 * row.s
        shown: row.activeFocus
        accent: row.ui ? row.ui.indigo : "#8B9CFF"
    }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 16 * row.s
        spacing: 14 * row.s
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: row.iconName !== ""
            name: row.iconName
            size: 24 * row.s
            color: row.activeFocus && row.ui ? row.ui.indigo : (row.ui ? row.ui.text : "white")
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 70 * row.s
            text: row.label
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 19 * row.s
            font.weight: row.activeFocus ? Font.DemiBold : Font.Normal
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: {
            row.forceActiveFocus()
            row.triggered()
        }
    }
}
