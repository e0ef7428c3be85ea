import QtQuick

// A country's flag in a 22 × 17.6 box; the box stays empty without an image or when it fails.
Item {
    id: flag
    property string source   // "qrc:/assets/flags/<code>.svg" or ""

    implicitWidth: 22
    implicitHeight: 17.6
    width: 22
    height: 17.6

    Image {
        objectName: "country-flag-image"
        anchors.fill: parent
        source: flag.source
        sourceSize: Qt.size(44, 36)
        fillMode: Image.PreserveAspectFit
        visible: status === Image.Ready
        asynchronous: false
    }
}
