import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Icon, a small bold capital label and the value below it, shrunk to fit the card.
Card {
    id: card
    property string label
    property string value
    property string iconName
    property color accent: ui ? ui.indigo : "gray"

    implicitHeight: 84

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 4
        RowLayout {
            spacing: 6
            Icon {
                name: card.iconName
                size: 16
                color: card.accent
            }
            Label {
                text: card.label
                Layout.fillWidth: true
                elide: Text.ElideRight
                font.pixelSize: 11
                font.weight: Font.Bold
                font.letterSpacing: 0.8
                color: card.ui ? card.ui.muted : "gray"
            }
        }
        Label {
            objectName: card.objectName + "-value"
            text: card.value
            Layout.fillWidth: true
            Layout.preferredHeight: 26
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10
            font.pixelSize: 20
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
        }
    }
}
