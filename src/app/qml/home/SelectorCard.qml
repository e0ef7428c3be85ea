import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Icon, label in a 72-unit column, and the selector filling the rest.
Card {
    id: card
    property string iconName
    property string label
    default property alias selector: slot.data

    implicitHeight: 60

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        spacing: 10
        Icon {
            name: card.iconName
            size: 18
            color: card.ui ? card.ui.indigo : "gray"
        }
        Label {
            text: card.label
            Layout.preferredWidth: 72
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: card.ui ? card.ui.muted : "gray"
        }
        Item {
            id: slot
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
