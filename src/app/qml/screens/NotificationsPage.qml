import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../home"

// "Уведомления": nothing to show yet.
Page {
    id: page
    objectName: "notifications-page"

    required property var screen   // Screen
    required property var theme    // AppTheme

    focus: true
    Keys.onEscapePressed: screen.dismiss()
    background: Rectangle { color: page.theme.background }

    UiPalette {
        id: colors
        dark: page.theme.isDark
    }

    header: ScreenTitleBar {
        ui: colors
        title: "Уведомления"
        onBack: page.screen.dismiss()
    }

    ColumnLayout {
        width: Math.min(page.width - 48, 900)
        anchors.centerIn: parent
        spacing: 12

        Icon {
            objectName: "notifications-icon"
            Layout.alignment: Qt.AlignHCenter
            name: "bell-outline"
            size: 56
            color: colors.muted
        }
        Label {
            objectName: "notifications-heading"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Нет новых уведомлений"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "notifications-note"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Здесь появятся сообщения от администратора OvrinVPN: недоступность сервера, новые доступы, обновления."
            color: colors.muted
            font.pixelSize: 14
            wrapMode: Text.WordWrap
        }
    }
}
