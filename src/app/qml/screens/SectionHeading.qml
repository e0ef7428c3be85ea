import QtQuick
import QtQuick.Controls

// A small bold heading in capitals, muted, with widened letter spacing.
Label {
    property real scale_: 1.0
    font.pixelSize: 12 * scale_
    font.weight: Font.Bold
    font.letterSpacing: 1.4
    font.capitalization: Font.AllUppercase
    topPadding: 12 * scale_
    Accessible.role: Accessible.Heading
}
