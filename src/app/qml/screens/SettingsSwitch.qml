import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ovrin

// A settings row with a switch: text, an optional subtitle, and the switch on the right. The whole
// row toggles; the TV layout frames it while it has the focus.
SwitchDelegate {
    id: row
    property string subtitle: ""
    property color mutedColor: "#8C93A6"
    property real scale_: 1.0

    Layout.fillWidth: true
    font.pixelSize: 15 * scale_
    Accessible.name: text
    Accessible.description: subtitle
    Accessible.onToggleAction: { toggle(); toggled() }
    Accessible.onPressAction: { toggle(); toggled() }

    contentItem: ColumnLayout {
        spacing: 2
        Label {
            Layout.fillWidth: true
            Layout.rightMargin: row.indicator.width + 8
            text: row.text
            font: row.font
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.fillWidth: true
            Layout.rightMargin: row.indicator.width + 8
            visible: row.subtitle !== ""
            text: row.subtitle
            color: row.mutedColor
            font.pixelSize: 13 * row.scale_
            wrapMode: Text.WordWrap
        }
    }
    TvFocusFrame { target: row }
}
