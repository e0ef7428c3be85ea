import QtQuick
import QtQuick.Controls

// The secondary screens over the home screen: a stack that follows the navigator
// (ScreenNavigator) of `screens` (SecondaryScreens), and the logout question. Transparent and
// out of the way while the stack is empty.
Item {
    id: host
    objectName: "screen-host"

    property var screens: null
    required property var theme    // AppTheme
    readonly property int depth: stack.depth

    function pageFor(screen) {
        for (let i = stack.depth - 1; i >= 0; --i) {
            const page = stack.get(i, StackView.DontLoad)
            if (page && page.screen === screen) return i
        }
        return -1
    }

    StackView {
        id: stack
        objectName: "screen-stack"
        anchors.fill: parent
        visible: depth > 0
        focus: depth > 0
    }

    Connections {
        target: host.screens ? host.screens.navigator : null
        function onPushRequested(pageUrl, screen) {
            stack.push(pageUrl, {screen: screen, theme: host.theme})
            stack.currentItem.forceActiveFocus()
        }
        function onPopRequested(screen) {
            const index = host.pageFor(screen)
            // A destroyed screen leaves its page without one: it goes too.
            const at = index >= 0 ? index : host.pageFor(null)
            if (at < 0) return
            if (at === 0) stack.clear()
            else stack.pop(stack.get(at - 1))
            if (stack.currentItem) stack.currentItem.forceActiveFocus()
        }
    }

    LogoutDialog {
        objectName: "logout-dialog"
        parent: Overlay.overlay
        confirmation: host.screens ? host.screens.logoutConfirmation : null
        dark: host.theme.isDark
    }
}
