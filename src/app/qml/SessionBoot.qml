// The gate's loading page: a centred circular progress indicator and nothing else.
import QtQuick
import QtQuick.Controls

Item {
    objectName: "session-boot"

    BusyIndicator {
        objectName: "session-boot-spinner"
        anchors.centerIn: parent
        running: true
    }
}
