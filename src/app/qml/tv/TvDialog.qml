import QtQuick
import QtQuick.Controls
import "../home"
import "TvKeys.js" as TvKeys

// A modal dialog for the remote: at most 460 × s wide, margins 92 × s at the sides and 48 × s at
// the top and bottom, rounded, with a title. It closes with `result` set by `finish`, or with
// an empty result when dismissed (Back, Escape). Items go into `content`.
Popup {
    id: dialog
    property string title
    property real s: 1
    property UiPalette ui
    property string result: ""
    // The rows arrows move between.
    property var actions: []
    default property alias content: column.data
    signal finished(string result)

    function finish(value) {
        result = value
        close()
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(460 * s, (parent ? parent.width : 960) - 2 * 92 * s)
    topMargin: 48 * s
    bottomMargin: 48 * s
    padding: 24 * s
    // The row marked `autofocus` takes the focus as the dialog opens.
    onAboutToShow: {
        result = ""
        for (let i = 0; i < actions.length; ++i) {
            if (actions[i].autofocus) actions[i].focus = true
        }
    }
    onClosed: finished(result)
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }

    background: Rectangle {
        radius: 20 * dialog.s
        color: dialog.ui ? dialog.ui.surface : "#12151D"
        border.width: 1
        border.color: dialog.ui ? dialog.ui.border : "transparent"
    }
    contentItem: FocusScope {
        id: scope
        focus: true
        implicitHeight: column.implicitHeight
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Back && !event.isAutoRepeat) {
                event.accepted = true
                dialog.close()
                return
            }
            const dir = TvKeys.direction(event)
            if (dir === "") return
            event.accepted = true
            const target = TvKeys.nearest(scope.Window.activeFocusItem, dialog.actions, dir)
            if (target) target.forceActiveFocus()
        }
        Column {
            id: column
            width: parent.width
            spacing: 10 * dialog.s
            Label {
                objectName: dialog.objectName + "-title"
                width: parent.width
                text: dialog.title
                wrapMode: Text.WordWrap
                color: dialog.ui ? dialog.ui.text : "white"
                font.pixelSize: 24 * dialog.s
                font.weight: Font.DemiBold
                bottomPadding: 6 * dialog.s
            }
        }
    }
}
