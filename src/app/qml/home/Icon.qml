import QtQuick

// A vector icon on a 24 × 24 grid, tinted with one colour. The client draws it once per name,
// colour and size (home_images), so the scene holds a plain texture.
Item {
    id: icon
    property string name
    property real size: 20
    property color color: "white"

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(Math.ceil(icon.size), Math.ceil(icon.size))
        // QML writes a colour as "#rrggbb" or "#aarrggbb"; the "#" would end the address.
        source: icon.name === "" ? "" : "image://ovrin/icon/" + icon.name + "/" + icon.color.toString().substring(1)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
