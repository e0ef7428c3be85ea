import QtQuick
import QtQuick.Controls
import Ovrin

// The update button: shown only while the update controller has something to do (an update to
// fetch, a download running, an installer ready, a failure to retry). Everything it shows comes
// from UpdateButtonState; a press goes back to it.
Item {
    id: root
    // The UpdateController (or null: nothing is shown).
    property QtObject controller: null
    property color accent: "#8B9CFF"
    property color textColor: "white"
    property string fontFamily: ""
    // A new failure text for the screen's transient message bar (shown for `durationMs`).
    signal messageRequested(string text, int durationMs)

    readonly property alias state_: buttonState
    readonly property bool hovered: button.hovered

    visible: buttonState.shown
    implicitWidth: visible ? button.implicitWidth : 0
    implicitHeight: visible ? button.implicitHeight : 0

    UpdateButtonState {
        id: buttonState
        controller: root.controller
        onFailureReported: text => root.messageRequested(text, 8000)
    }

    // The glow: dim normally, bright while the pointer is over the button.
    Rectangle {
        objectName: "update-button-glow"
        anchors.fill: button
        anchors.margins: -6
        radius: height / 2
        color: "transparent"
        border.width: 6
        border.color: root.accent
        opacity: button.hovered ? 0.45 : 0.12
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    Button {
        id: button
        objectName: "update-button"
        enabled: buttonState.enabled
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        padding: 10
        leftPadding: 14
        rightPadding: 16
        background: Rectangle {
            radius: height / 2
            color: root.accent
            opacity: button.enabled ? (button.down ? 0.8 : 1.0) : 0.55
            border.width: button.visualFocus ? 2 : 0
            border.color: root.textColor
        }
        contentItem: Row {
            spacing: 8
            Image {
                objectName: "update-button-icon"
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                sourceSize: Qt.size(36, 36)
                source: buttonState.icon === "install" ? "qrc:/assets/icons/update_install.svg"
                                                       : "qrc:/assets/icons/update_download.svg"
                property string iconName: buttonState.icon
            }
            Label {
                objectName: "update-button-label"
                anchors.verticalCenter: parent.verticalCenter
                text: buttonState.label
                color: root.textColor
                font.family: root.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
        ToolTip.text: buttonState.tooltip
        ToolTip.visible: hovered && buttonState.tooltip !== ""
        ToolTip.delay: 300
        Accessible.role: Accessible.Button
        Accessible.name: buttonState.label
        Accessible.description: buttonState.tooltip
        Accessible.onPressAction: clicked()
        onClicked: buttonState.press()
    }
}
