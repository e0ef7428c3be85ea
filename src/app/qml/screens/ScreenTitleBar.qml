import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../home"

// A secondary screen's title bar: the back arrow, the title and an optional text action.
ToolBar {
    id: bar
    property string title
    property string actionText: ""
    property UiPalette ui
    property real scale_: 1.0
    signal back()
    signal action()

    background: Rectangle { color: "transparent" }
    implicitHeight: 56 * scale_

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 4
        IconButton {
            objectName: "screen-back"
            iconName: "arrow-back"
            iconColor: bar.ui ? bar.ui.text : "white"
            tip: "Назад"
            onClicked: bar.back()
        }
        Label {
            objectName: "screen-title"
            Layout.fillWidth: true
            text: bar.title
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 20 * bar.scale_
            font.weight: Font.DemiBold
            Accessible.role: Accessible.TitleBar
        }
        Button {
            objectName: "screen-action"
            visible: bar.actionText !== ""
            text: bar.actionText
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: bar.action()
            Accessible.name: text
            Accessible.onPressAction: clicked()
        }
    }
}
