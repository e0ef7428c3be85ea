// The start-up error screen: why the client cannot start, and nothing to press.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ovrin

Page {
    id: root
    objectName: "startup-error-app"

    required property AppTheme theme
    required property string message

    Material.theme: theme.isDark ? Material.Dark : Material.Light
    Material.primary: theme.seed
    Material.accent: theme.seed
    Material.background: theme.background
    Material.foreground: theme.foreground
    font.family: theme.fontFamily

    background: Rectangle { color: root.theme.background }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: Math.min(560, flick.width - 48)
            x: (flick.width - width) / 2
            y: Math.max(24, (flick.height - implicitHeight) / 2)
            spacing: 16

            Image {
                objectName: "startup-config-error-icon"
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/assets/icons/ethernet_settings.svg"
                sourceSize.width: 64
                sourceSize.height: 64
            }
            Label {
                objectName: "startup-config-error"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Control API не настроен"
                font.pixelSize: 24
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "startup-config-error-message"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.message
                opacity: 0.85
            }
        }
    }
}
