import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

Page {
    Material.theme: Material.Dark
    Label {
        anchors.centerIn: parent
        text: "bare window"
        font.pixelSize: 24
    }
}
