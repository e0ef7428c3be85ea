import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// "Выйти из аккаунта?": opens when `confirmation` (LogoutConfirmation) asks and reports the
// answer; "Выйти" answers true, "Отмена" and any other way of closing answer false.
Dialog {
    id: dialog
    objectName: "logout-dialog"

    property var confirmation: null
    property bool dark: true
    property bool confirmed: false

    modal: true
    Material.theme: dark ? Material.Dark : Material.Light
    Material.accent: "#8B9CFF"
    Material.background: dark ? "#12151D" : "white"
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }
    anchors.centerIn: Overlay.overlay
    readonly property real boxWidth: Math.max(280, Math.min(460, (parent ? parent.width : 460) - 48))
    width: boxWidth
    title: "Выйти из аккаунта?"

    Connections {
        target: dialog.confirmation
        function onRequested() {
            dialog.confirmed = false
            dialog.open()
        }
    }
    onAccepted: confirmed = true
    onClosed: if (confirmation) confirmation.answer(confirmed)

    // The wrapped text sits in a box of no implicit width, so the dialog's size stays its own.
    Item {
        width: dialog.boxWidth - dialog.leftPadding - dialog.rightPadding
        implicitHeight: question.implicitHeight
        Label {
            id: question
            objectName: "logout-dialog-text"
            width: parent.width
            wrapMode: Text.WordWrap
            text: "VPN будет отключён, локальная сессия и сохранённый ключ устройства будут удалены. Устройство на сервере не отзывается — это отдельное действие администратора. Для повторного входа потребуется новый код."
        }
    }
    footer: DialogButtonBox {
        Button {
            objectName: "logout-cancel"
            text: "Отмена"
            font.capitalization: Font.MixedCase
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Accessible.name: text
            Accessible.onPressAction: clicked()
        }
        Button {
            objectName: "logout-confirm"
            text: "Выйти"
            font.capitalization: Font.MixedCase
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Accessible.name: text
            Accessible.onPressAction: clicked()
        }
    }
}
