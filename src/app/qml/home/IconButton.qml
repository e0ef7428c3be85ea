import QtQuick
import QtQuick.Controls

// A round icon-only tool button with its tooltip as accessible name.
ToolButton {
    id: button
    property string iconName
    property string tip
    property color iconColor: "white"
    property bool busy: false

    implicitWidth: 40
    implicitHeight: 40
    ToolTip.text: tip
    ToolTip.visible: hovered && tip !== ""
    ToolTip.delay: 500
    Accessible.name: tip
    Accessible.onPressAction: clicked()
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            visible: !button.busy
            name: button.iconName
            size: 20
            color: button.iconColor
            opacity: button.enabled ? 0.9 : 0.35
        }
        BusyIndicator {
            objectName: button.objectName + "-progress"
            anchors.centerIn: parent
            width: 26
            height: 26
            padding: 0
            visible: button.busy
            running: visible
        }
    }
}
