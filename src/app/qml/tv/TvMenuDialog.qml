import QtQuick
import "../home"

// The TV account menu: "Мой профиль" (takes the focus), "Настройки", "Выйти из аккаунта". It
// closes with "profile", "settings" or "logout", or with nothing when dismissed.
TvDialog {
    id: menu
    objectName: "tv-menu"
    title: "Меню"

    actions: [profileRow, settingsRow, logoutRow]

    TvDialogAction {
        id: profileRow
        objectName: "tv-menu-profile"
        width: parent.width
        s: menu.s
        ui: menu.ui
        iconName: "person"
        label: "Мой профиль"
        autofocus: true
        onTriggered: menu.finish("profile")
    }
    TvDialogAction {
        id: settingsRow
        objectName: "tv-menu-settings"
        width: parent.width
        s: menu.s
        ui: menu.ui
        iconName: "gear"
        label: "Настройки"
        onTriggered: menu.finish("settings")
    }
    TvDialogAction {
        id: logoutRow
        objectName: "tv-menu-logout"
        width: parent.width
        s: menu.s
        ui: menu.ui
        iconName: "logout"
        label: "Выйти из аккаунта"
        onTriggered: menu.finish("logout")
    }
}
