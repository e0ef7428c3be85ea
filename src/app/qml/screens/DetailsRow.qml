import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label on the left in a muted colour and its value on the right in semi-bold.
RowLayout {
    id: row
    property string label
    property string value
    property color mutedColor: "#8C93A6"
    property real scale_: 1.0
    spacing: 16
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value

    Label {
        text: row.label
        color: row.mutedColor
        font.pixelSize: 15 * row.scale_
    }
    Label {
        objectName: row.objectName + "-value"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: row.value
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 15 * row.scale_
        font.weight: Font.DemiBold
    }
}
