// The application root: theme, TV flag for every screen below, and the session gate.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ovrin

Page {
    id: root
    objectName: "vyr-vpn-app"

    required property AppTheme theme
    required property bool tvMode
    readonly property string appTitle: "OvrinVPN"

    // Colours follow the theme over the same 200 ms.
    property color backgroundColor: theme.background
    property color surfaceColor: theme.surface
    property color foregroundColor: theme.foreground
    Behavior on backgroundColor { ColorAnimation { duration: root.theme.animationMs } }
    Behavior on surfaceColor { ColorAnimation { duration: root.theme.animationMs } }
    Behavior on foregroundColor { ColorAnimation { duration: root.theme.animationMs } }

    Material.theme: theme.isDark ? Material.Dark : Material.Light
    Material.primary: theme.seed
    Material.accent: theme.seed
    Material.background: backgroundColor
    Material.foreground: foregroundColor
    font.family: theme.fontFamily
    TvMode.enabled: tvMode

    background: Rectangle { color: root.backgroundColor }

    // Until the session controller exists the gate shows its loading page.
    SessionBoot {
        anchors.fill: parent
    }
}
