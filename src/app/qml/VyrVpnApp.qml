// The application root: theme, TV flag for every screen below, and the session gate.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ovrin
import "screens"
import "home"
import "tv"

Page {
    id: root
    objectName: "vyr-vpn-app"

    required property AppTheme theme
    required property bool tvMode
    // The session gate (SessionGate); absent, the loading page stays.
    property var gate: null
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

    // The gate's screen, swapped in place: loading page, activation screen or home screen.
    Loader {
        id: screen
        objectName: "session-gate"
        anchors.fill: parent
        readonly property string status: root.gate ? root.gate.status : "unknown"
        sourceComponent: status === "unauthenticated" && root.gate.activation ? activationScreen
                       : status === "authenticated" && root.gate.home ? (root.tvMode ? tvHomeScreen : homeScreen)
                       : bootScreen
    }

    Component {
        id: bootScreen
        SessionBoot {}
    }
    Component {
        id: activationScreen
        ActivationPage {
            controller: root.gate.activation
            tvMode: root.tvMode
        }
    }
    // The home screen with its secondary screens (profile, settings, notifications) on top.
    Component {
        id: tvHomeScreen
        FocusScope {
            TvHomePage {
                id: tvHome
                anchors.fill: parent
                focus: true
                home: root.gate.home
                theme: root.theme
                onProfileRequested: root.gate.home.screens.openProfile()
                onSettingsRequested: root.gate.home.screens.openSettings()
                onNotificationsRequested: root.gate.home.screens.openNotifications()
            }
            ScreenHost {
                anchors.fill: parent
                screens: root.gate.home.screens
                theme: root.theme
                // Back from the last secondary screen: the remote's focus returns to where it was.
                onDepthChanged: if (depth === 0) tvHome.forceActiveFocus()
            }
        }
    }
    Component {
        id: homeScreen
        Item {
            HomePage {
                anchors.fill: parent
                home: root.gate.home
                theme: root.theme
                onProfileRequested: root.gate.home.screens.openProfile()
                onSettingsRequested: root.gate.home.screens.openSettings()
                onNotificationsRequested: root.gate.home.screens.openNotifications()
            }
            ScreenHost {
                anchors.fill: parent
                screens: root.gate.home.screens
                theme: root.theme
            }
        }
    }
}
