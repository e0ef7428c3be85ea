import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ovrin
import "../home"

// "Мой профиль": the profile read-only, with the edit button. The back arrow hands the profile
// back; Escape leaves without an answer.
Page {
    id: page
    objectName: "profile-page"

    required property var screen   // ProfilePageController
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
        title: "Мой профиль"
        onBack: page.screen.leave()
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
            width: Math.min(flick.width - 48, page.TvMode.enabled ? 720 : 1200)
            x: (flick.width - width) / 2
            y: 16
            spacing: 14

            ProfileAvatar {
                objectName: "profile-avatar"
                Layout.alignment: Qt.AlignHCenter
                size: page.TvMode.enabled ? 54 * TvScale.forHeight(page.Window.height) : 40
                avatar: page.screen.avatar
                initials: page.screen.initials
                primary: page.theme.seed
            }
            Label {
                objectName: "profile-name"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.screen.displayName
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                font.pixelSize: 24
                font.weight: Font.DemiBold
            }
            SectionHeading {
                text: "Назначенный доступ"
                font.capitalization: Font.MixedCase
                color: colors.muted
            }
            Card {
                ui: colors
                Layout.fillWidth: true
                Layout.preferredHeight: details.implicitHeight + 24
                ColumnLayout {
                    id: details
                    anchors.fill: parent
                    anchors.margins: 12
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 10
                    DetailsRow {
                        objectName: "profile-server"
                        Layout.fillWidth: true
                        label: "Сервер"
                        value: page.screen.serverText
                        mutedColor: colors.muted
                    }
                    DetailsRow {
                        objectName: "profile-protocol"
                        Layout.fillWidth: true
                        label: "Протокол"
                        value: page.screen.protocolText
                        mutedColor: colors.muted
                    }
                }
            }
            Button {
                id: editButton
                objectName: "profile-edit"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: page.TvMode.enabled
                Layout.preferredHeight: page.TvMode.enabled ? 60 * TvScale.forHeight(page.Window.height) : implicitHeight
                readonly property Item focusRing: editFrame
                TvFocusFrame {
                    id: editFrame
                    target: editButton
                }
                text: "Редактировать"
                font.capitalization: Font.MixedCase
                highlighted: true
                icon.source: "image://ovrin/icon/edit/" + (colors.dark ? "12151d" : "ffffff")
                icon.color: "transparent"
                onClicked: page.screen.edit()
                Accessible.name: text
                Accessible.onPressAction: clicked()
            }
            Label {
                objectName: "profile-note"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: colors.muted
                font.pixelSize: 13
                text: "Сервер и протокол назначает администратор OvrinVPN — в клиенте их изменить нельзя."
            }
        }
    }
}
