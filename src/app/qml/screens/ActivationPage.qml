import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The device's enrolment with its one-time activation code.
Page {
    id: page
    objectName: "activation-page"

    required property var controller   // ActivationController
    property bool tvMode: false
    readonly property real scale_: tvMode ? 1.45 : 1.0

    background: Rectangle { color: "transparent" }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: column.y + column.implicitHeight + 24

        ColumnLayout {
            id: column
            width: Math.min(page.width - 48, (page.tvMode ? 620 : 430) * page.scale_)
            x: (page.width - width) / 2
            y: Math.max(24, (page.height - implicitHeight) / 2)
            spacing: 16 * page.scale_

            RowLayout {
                spacing: 12 * page.scale_
                Rectangle {
                    Layout.preferredWidth: 44 * page.scale_
                    Layout.preferredHeight: 44 * page.scale_
                    radius: 12 * page.scale_
                    color: Material.primary
                    Label {
                        anchors.centerIn: parent
                        text: "\u{1F511}"
                        font.pixelSize: 22 * page.scale_
                    }
                }
                Label {
                    text: "OvrinVPN"
                    font.pixelSize: 22 * page.scale_
                    font.weight: Font.DemiBold
                }
            }

            Label {
                objectName: "activation-title"
                text: "Активация устройства"
                font.pixelSize: 26 * page.scale_
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
            }

            Label {
                text: "Введите код активации, выданный администратором. Код действует один раз."
                opacity: 0.75
                font.pixelSize: 15 * page.scale_
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
            }

            Label {
                objectName: "activation-code-label"
                text: "Код активации"
                font.pixelSize: 13 * page.scale_
                opacity: 0.7
                Layout.bottomMargin: -10 * page.scale_
            }

            TextField {
                id: codeField
                objectName: "activation-code-field"
                Layout.fillWidth: true
                placeholderText: "OVRN-XXXX-XXXX-XXXX-XXXX"
                font.family: "Consolas"
                font.letterSpacing: 2 * page.scale_
                font.pixelSize: 18 * page.scale_
                inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText | Qt.ImhPreferUppercase
                // No maximumLength: it would cut pasted text before the formatter sees it. The
                // formatter's result is the field's value, and it never exceeds 24 characters.
                enabled: !page.controller.busy
                focus: true
                leftPadding: 40 * page.scale_
                Accessible.name: "Код активации"

                property string previousText: ""
                property bool formatting: false

                Label {
                    text: "\u{1F511}"
                    anchors.left: parent.left
                    anchors.leftMargin: 10 * page.scale_
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 16 * page.scale_
                    opacity: 0.7
                }

                onTextChanged: {
                    if (formatting) return
                    formatting = true
                    const edit = page.controller.formatEdit(previousText, text, cursorPosition,
                                                            cursorPosition, cursorPosition)
                    if (edit.text !== text) text = edit.text
                    cursorPosition = Math.min(edit.caret, text.length)
                    previousText = text
                    formatting = false
                }
                onAccepted: page.controller.activate(text)
                Component.onCompleted: forceActiveFocus()
            }

            RowLayout {
                visible: page.controller.error !== ""
                Layout.fillWidth: true
                spacing: 8 * page.scale_
                Label {
                    text: "\u26A0"
                    color: Material.color(Material.Red, Material.Shade300)
                    font.pixelSize: 16 * page.scale_
                }
                Label {
                    objectName: "activation-error"
                    text: page.controller.error
                    color: Material.color(Material.Red, Material.Shade300)
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    font.pixelSize: 14 * page.scale_
                }
            }

            Button {
                objectName: "activation-button"
                Layout.fillWidth: true
                Layout.preferredHeight: 52 * page.scale_
                highlighted: true
                enabled: !page.controller.busy
                text: page.controller.busy ? "" : "Активировать"
                font.pixelSize: 16 * page.scale_
                onClicked: page.controller.activate(codeField.text)
                Accessible.name: "Активировать"
                Accessible.onPressAction: clicked()
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: page.controller.busy
                    running: visible
                    width: 24 * page.scale_
                    height: 24 * page.scale_
                }
            }

            Label {
                objectName: "activation-development-note"
                visible: page.controller.developmentNote !== ""
                text: page.controller.developmentNote
                font.pixelSize: 12 * page.scale_
                opacity: 0.6
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
            }

        }
    }
}
