import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ovrin
import "../home"

// "Настройки": the application's options (placeholder switches), logout, the version and the
// manual update check.
Page {
    id: page
    objectName: "settings-page"

    required property var screen   // SettingsPageController
    required property var theme    // AppTheme

    focus: true
    Keys.onEscapePressed: screen.dismiss()
    Keys.onBackPressed: screen.dismiss()
    // The TV layout: larger type by the TV scale factor × 1.18, a narrower list.
    readonly property bool tv: TvMode.enabled
    readonly property real tvScale: TvScale.forHeight(Window.height)
    readonly property real entryScale: tv ? tvScale * 1.18 : 1.0
    background: Rectangle { color: page.theme.background }

    UiPalette {
        id: colors
        dark: page.theme.isDark
    }

    header: ScreenTitleBar {
        ui: colors
        scale_: page.tv ? 24 / 20 * page.tvScale : 1.0
        title: "Настройки"
        onBack: page.screen.dismiss()
    }

    Connections {
        target: page.screen
        function onMessageRequested(text) { message.show(text) }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 48, page.tv ? 780 : 1200)
            x: (flick.width - width) / 2
            y: 8
            spacing: 4

            SectionHeading {
                objectName: "settings-section-app"
                text: "ПРИЛОЖЕНИЕ"
                color: colors.muted
            }
            SettingsSwitch {
                scale_: page.entryScale
                objectName: "settings-launch-at-startup"
                text: "Запускать OvrinVPN вместе с Windows"
                subtitle: "Заготовка: автозапуск будет включён позже"
                mutedColor: colors.muted
                checked: page.screen.launchAtStartup
                onToggled: page.screen.launchAtStartup = checked
            }
            SettingsSwitch {
                scale_: page.entryScale
                objectName: "settings-minimize-to-tray"
                text: "Сворачивать в трей при закрытии"
                subtitle: "Заготовка: поведение трея появится позже"
                mutedColor: colors.muted
                checked: page.screen.minimizeToTray
                onToggled: page.screen.minimizeToTray = checked
            }
            SectionHeading {
                objectName: "settings-section-notifications"
                text: "УВЕДОМЛЕНИЯ"
                color: colors.muted
            }
            SettingsSwitch {
                scale_: page.entryScale
                objectName: "settings-connection-notifications"
                text: "Показывать уведомления о подключении"
                mutedColor: colors.muted
                checked: page.screen.showConnectionNotifications
                onToggled: page.screen.showConnectionNotifications = checked
                Component.onCompleted: if (TvMode.enabled) forceActiveFocus()
            }
            SectionHeading {
                objectName: "settings-section-account"
                text: "АККАУНТ"
                color: colors.muted
            }
            SettingsEntry {
                scale_: page.entryScale
                objectName: "settings-logout"
                iconName: "logout"
                iconColor: colors.text
                text: "Выйти из аккаунта"
                subtitle: "Отключить VPN и удалить локальную сессию. Устройство на сервере не отзывается."
                mutedColor: colors.muted
                onClicked: page.screen.logout()
            }
            SectionHeading {
                objectName: "settings-section-about"
                text: "О ПРИЛОЖЕНИИ"
                color: colors.muted
            }
            // Not interactive: the program's name and version.
            ColumnLayout {
                objectName: "settings-version"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 2
                Accessible.role: Accessible.StaticText
                Accessible.name: "OvrinVPN " + page.screen.versionText
                Label {
                    text: "OvrinVPN"
                    font.pixelSize: 15
                }
                Label {
                    objectName: "settings-version-subtitle"
                    text: page.screen.versionText
                    color: colors.muted
                    font.pixelSize: 13
                }
            }
            SettingsEntry {
                scale_: page.entryScale
                objectName: "settings-check-updates"
                iconName: "system-update"
                iconColor: colors.text
                text: "Проверить обновления"
                subtitle: "Проверить наличие новой версии OvrinVPN"
                mutedColor: colors.muted
                onClicked: page.screen.checkUpdates()
            }
            Label {
                objectName: "settings-note"
                Layout.fillWidth: true
                Layout.topMargin: 12
                wrapMode: Text.WordWrap
                color: colors.muted
                font.pixelSize: 12
                text: "Сервер, протокол и доступы назначает администратор OvrinVPN — в клиенте они не настраиваются."
            }
        }
    }

    TransientMessage {
        id: message
        objectName: "settings-message"
        dark: colors.dark
    }
}
