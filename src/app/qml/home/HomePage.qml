import QtQuick
import QtQuick.Controls

// Placeholder until the home screen's layout lands.
Page {
    required property var home
    property var theme: null
}
