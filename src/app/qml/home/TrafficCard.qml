import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Download and upload, side by side, split by a thin line.
Card {
    id: card
    property string downloadText
    property string uploadText

    implicitHeight: 84

    RowLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 14
        TrafficValue {
            objectName: "traffic-download"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "arrow-down"
            label: "Скачивание"
            text: card.downloadText
            accent: "#62D6A5"
            labelColor: card.ui ? card.ui.muted : "gray"
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: card.ui ? card.ui.border : "gray"
        }
        TrafficValue {
            objectName: "traffic-upload"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "arrow-up"
            label: "Отдача"
            text: card.uploadText
            accent: "#8B9CFF"
            labelColor: card.ui ? card.ui.muted : "gray"
        }
    }
}
