import QtQuick
import QtQuick.Controls

// A message bar at the bottom of the screen that fades out after a few seconds.
Rectangle {
    id: bar
    property bool dark: true
    property int duration: 4000
    readonly property alias text: label.text

    function show(message) {
        label.text = message
        opacity = 1
        timer.restart()
    }

    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 32, 560)
    height: label.implicitHeight + 24
    radius: 10
    color: dark ? "#E3E5EE" : "#1F2430"
    visible: opacity > 0
    opacity: 0
    Behavior on opacity { NumberAnimation { duration: 200 } }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Label {
        id: label
        objectName: bar.objectName + "-text"
        anchors.fill: parent
        anchors.margins: 12
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        color: bar.dark ? "#12151D" : "#F3F5FA"
        font.pixelSize: 14
    }
    Timer {
        id: timer
        interval: bar.duration
        onTriggered: bar.opacity = 0
    }
}
