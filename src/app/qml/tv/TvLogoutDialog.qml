import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../home"

// The logout question for the remote: "Отмена" takes the focus, "Выйти" confirms. It closes with
// "logout" when confirmed; anything else counts as no.
TvDialog {
    id: dialog
    objectName: "tv-logout-dialog"
    title: "Выйти из аккаунта?"

    actions: [cancelRow, confirmRow]

    Label {
        objectName: "tv-logout-dialog-text"
        width: parent.width
        wrapMode: Text.WordWrap
        color: dialog.ui ? dialog.ui.muted : "gray"
        font.pixelSize: 15 * dialog.s
        bottomPadding: 8 * dialog.s
        text: "VPN будет отключён, локальная сессия и сохранённый ключ устройства будут удалены. Устройство на сервере не отзывается — это отдельное действие администратора. Для повторного входа потребуется новый код."
    }
    Row {
        width: parent.width
        spacing: 10 * dialog.s
        TvDialogAction {
            id: cancelRow
            objectName: "tv-logout-cancel"
            width: (parent.width - parent.spacing) / 2
            s: dialog.s
            ui: dialog.ui
            label: "Отмена"
            autofocus: true
            onTriggered: dialog.finish("")
        }
        TvDialogAction {
            id: confirmRow
            objectName: "tv-logout-confirm"
            width: (parent.width - parent.spacing) / 2
            s: dialog.s
            ui: dialog.ui
            iconName: "logout"
            label: "Выйти"
            onTriggered: dialog.finish("logout")
        }
    }
}
