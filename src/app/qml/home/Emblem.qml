import QtQuick

// The brand emblem: a gold shield with blue, red and tan figures, drawn on a 25 × 30 grid.
Image {
    source: "qrc:/assets/emblem.svg"
    sourceSize: Qt.size(25, 30)
    fillMode: Image.PreserveAspectFit
    smooth: true
}
