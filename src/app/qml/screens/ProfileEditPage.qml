import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ovrin
import "../home"

// "Редактирование профиля": the avatar chips, the name field and "Сохранить" (in the title bar
// and as a button). Leaving any other way hands nothing back.
Page {
    id: page
    objectName: "profile-edit-page"

    required property var screen   // ProfileEditController
    required property var theme    // AppTheme

    function save() { screen.save(nameField.text) }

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
        title: "Редактирование профиля"
        actionText: "Сохранить"
        onBack: page.screen.dismiss()
        onAction: page.save()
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
            width: Math.min(flick.width - 48, 1200)
            x: (flick.width - width) / 2
            y: 16
            spacing: 14

            SectionHeading {
                text: "Аватар"
                font.capitalization: Font.MixedCase
                color: colors.muted
            }
            Flow {
                objectName: "avatar-chips"
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: page.screen.chips
                    delegate: AvatarChip {
                        required property string modelData
                        required property int index
                        objectName: "avatar-chip-" + index
                        ui: colors
                        accent: page.theme.seed
                        emoji: index < 6
                        text: modelData
                        selected: page.screen.selectedChip === modelData
                        Accessible.name: emoji ? "Аватар " + modelData : modelData
                        onClicked: page.screen.choose(modelData)
                    }
                }
            }
            Label {
                Layout.topMargin: 8
                text: "Отображаемое имя"
                color: colors.muted
                font.pixelSize: 13
            }
            TextField {
                id: nameField
                objectName: "profile-name-field"
                Layout.fillWidth: true
                text: page.screen.displayName
                selectByMouse: true
                Accessible.name: "Отображаемое имя"
                Component.onCompleted: if (page.TvMode.enabled) forceActiveFocus()
                onAccepted: page.save()
            }
            Button {
                objectName: "profile-save"
                Layout.fillWidth: page.TvMode.enabled
                Layout.alignment: Qt.AlignLeft
                text: "Сохранить"
                font.capitalization: Font.MixedCase
                highlighted: true
                onClicked: page.save()
                Accessible.name: text
                Accessible.onPressAction: clicked()
            }
            Label {
                objectName: "profile-edit-note"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: colors.muted
                font.pixelSize: 13
                text: "Имя и аватар — единственные данные профиля, которые можно менять. Сервер, протокол и доступы назначает администратор."
            }
        }
    }
}
