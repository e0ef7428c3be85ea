import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ovrin
import "../home"

// "Уведомления": nothing to show yet.
Page {
    id: page
    objectName: "notifications-page"

    required property var screen   // Screen
    required property var theme    // AppTheme

    focus: true
    Keys.onEscapePressed: screen.dismiss()
    Keys.onBackPressed: screen.dismiss()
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
        readonly property real s: page.TvMode.enabled ? TvScale.forHeight(page.Window.height) : 1.0
        width: Math.min(page.width - 48, page.TvMode.enabled ? 680 : 900)
        anchors.centerIn: parent
        spacing: 12

        Icon {
            objectName: "notifications-icon"
            Layout.alignment: Qt.AlignHCenter
            name: "bell-outline"
            size: (page.TvMode.enabled ? 72 : 56) * parent.s
            color: colors.muted
        }
        Label {
            objectName: "notifications-heading"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Нет новых уведомлений"
            font.pixelSize: (page.TvMode.enabled ? 26 : 20) * parent.s
            font.weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "notifications-note"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Здесь появятся сообщения от администратора OvrinVPN: недоступность сервера, новые доступы, обновления."
            color: colors.muted
            font.pixelSize: (page.TvMode.enabled ? 17 : 14) * parent.s
            wrapMode: Text.WordWrap
        }
    }
}
