import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../home"

// A settings row that acts when pressed: an optional icon, the text and a subtitle.
ItemDelegate {
    id: row
    property string iconName: ""
    property color iconColor: "white"
    property string subtitle: ""
    property color mutedColor: "#8C93A6"
    property real scale_: 1.0

    Layout.fillWidth: true
    font.pixelSize: 15 * scale_
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: subtitle
    Accessible.onPressAction: clicked()

    contentItem: RowLayout {
        spacing: 14
        Icon {
            visible: row.iconName !== ""
            name: row.iconName
            size: 22 * row.scale_
            color: row.iconColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: row.text
                font: row.font
                wrapMode: Text.WordWrap
            }
            Label {
                objectName: row.objectName + "-subtitle"
                Layout.fillWidth: true
                visible: row.subtitle !== ""
                text: row.subtitle
                color: row.mutedColor
                font.pixelSize: 13 * row.scale_
                wrapMode: Text.WordWrap
            }
        }
    }
    TvFocusFrame { target: row }
}
