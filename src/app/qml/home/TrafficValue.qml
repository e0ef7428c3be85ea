import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One traffic direction: small icon and label, the rate below in larger type.
ColumnLayout {
    id: value
    property string iconName
    property string label
    property string text
    property color accent
    property color labelColor: "gray"
    spacing: 4
    RowLayout {
        spacing: 6
        Icon {
            name: value.iconName
            size: 16
            color: value.accent
        }
        Label {
            text: value.label
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: 12
            color: value.labelColor
        }
    }
    Label {
        objectName: value.objectName + "-text"
        text: value.text
        Layout.fillWidth: true
        elide: Text.ElideRight
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
}
