import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One finance column: a small grey capital label over the bold amount.
ColumnLayout {
    id: figure
    property string label
    property string value
    property color labelColor: "gray"
    spacing: 2
    Label {
        text: figure.label
        color: figure.labelColor
        font.pixelSize: 11
        font.weight: Font.DemiBold
        font.letterSpacing: 1
    }
    Label {
        objectName: figure.objectName + "-value"
        Layout.fillWidth: true
        text: figure.value
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 16
        font.weight: Font.Bold
    }
}
