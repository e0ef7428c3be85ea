import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ovrin
import Ovrin.Home
import "../home"
import "TvKeys.js" as TvKeys

// The home screen for a remote control: everything scaled to the screen height (TvScale), every
// action a focusable tile, the connect button focused when the screen is first shown, and the
// account menu as a dialog. Focus order (Tab / Backtab): header tiles, connect button, server
// selector, protocol selector; arrows move to the nearest control in their direction. All state
// comes from `home`; every action calls it.
FocusScope {
    id: page
    objectName: "tv-home-page"

    required property var home     // HomeController: the operations
    readonly property var view: home.view   // HomeViewModel: what is shown
    required property var theme    // AppTheme: isDark, _toggleTheme()
    property string trafficAdapterName: "OvrinVPN"

    // The same hooks as the desktop layout; the conditions are already applied.
    signal profileRequested()
    signal settingsRequested()
    signal notificationsRequested()

    readonly property real s: TvScale.forHeight(height)
    readonly property bool connected: view.stateName === "connected"
    readonly property color accent: connected ? colors.green : colors.indigo
    // The focus moves automatically once per home screen.
    property bool _tvInitialFocusDone: false

    Material.theme: theme.isDark ? Material.Dark : Material.Light
    Material.accent: colors.indigo

    // One finance column: the grey label, a blank, then the amount (with " ₽"), on one line.
    component FinanceColumn: Label {
        property string label
        property string value
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: "<font color=\"" + colors.muted + "\">" + label + "</font> <b>" + value + "</b>"
        textFormat: Text.StyledText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 14 * page.s
    }

    UiPalette {
        id: colors
        dark: page.theme.isDark
    }
    TrafficMeter {
        id: traffic
        active: page.connected
        adapterName: page.trafficAdapterName
    }

    // ---- operations ---------------------------------------------------------------------------
    function openProfile() {
        if (!view.selectionLocked && view.profileName !== "") profileRequested()
    }
    function openSettings() {
        if (!view.selectionLocked) settingsRequested()
    }
    function openNotifications() {
        if (!view.selectionLocked) notificationsRequested()
    }
    function confirmLogout() {
        if (!view.loggingOut) logoutDialog.open()
    }
    function _showTvMenu() {
        menu.open()
    }
    function _onMenuClosed(result) {
        if (result === "") {
            restoreFocus(menuTile)
            return
        }
        restoreFocus(menuTile)
        if (result === "profile") openProfile()
        else if (result === "settings") openSettings()
        else if (result === "logout") confirmLogout()
    }
    function restoreFocus(item) {
        if (!logoutDialog.opened && !menu.opened) item.forceActiveFocus()
    }

    // The controls arrows can reach, in focus order.
    readonly property var focusables: [refreshTile, themeTile, notificationsTile, menuTile, connectButton,
                                       serverCard.selector, protocolCard.selector]
    function moveFocus(from, dir) {
        const target = TvKeys.nearest(from, focusables, dir)
        if (target) target.forceActiveFocus()
    }

    Component.onCompleted: {
        if (_tvInitialFocusDone) return
        _tvInitialFocusDone = true
        // After this frame, if the screen is still there.
        Qt.callLater(() => { if (page && connectButton) connectButton.forceActiveFocus() })
    }

    // Arrows that no control handled: move from the focused control (or from the page itself,
    // when the focused tile went busy) to the nearest one in that direction.
    Keys.onPressed: (event) => {
        const dir = TvKeys.direction(event)
        if (dir === "") return
        event.accepted = true
        const from = page.Window.activeFocusItem
        moveFocus(from && from !== page ? from : connectButton, dir)
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 32 * page.s
        anchors.rightMargin: 32 * page.s
        anchors.topMargin: 14 * page.s
        anchors.bottomMargin: 10 * page.s
        spacing: 10 * page.s

        // ---- header ---------------------------------------------------------------------------
        RowLayout {
            objectName: "tv-header"
            Layout.fillWidth: true
            Layout.preferredHeight: 48 * page.s
            spacing: 8 * page.s

            Rectangle {
                objectName: "tv-emblem-tile"
                Layout.preferredWidth: 44 * page.s
                Layout.preferredHeight: 44 * page.s
                radius: 12 * page.s
                color: colors.dark ? "#1A2030" : "#E6EAF6"
                border.width: 1
                border.color: colors.border
                Emblem {
                    anchors.centerIn: parent
                    width: 25 * page.s
                    height: 30 * page.s
                }
            }
            Label {
                objectName: "tv-title"
                Layout.leftMargin: 6 * page.s
                text: "OvrinVPN"
                maximumLineCount: 1
                font.pixelSize: 22 * page.s
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "tv-header-profile"
                visible: page.view.profileName !== ""
                Layout.leftMargin: 6 * page.s
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 30 * page.s
                text: "@" + page.view.profileName
                elide: Text.ElideRight
                maximumLineCount: 1
                color: colors.muted
                font.pixelSize: 15 * page.s
            }
            Item { Layout.fillWidth: true }
            TvIconAction {
                id: refreshTile
                objectName: "tv-refresh"
                s: page.s
                ui: colors
                label: "Обновить доступы"
                iconName: "refresh"
                busy: page.view.refreshingAccesses
                available: !page.view.refreshingAccesses
                onTriggered: page.home.refreshAccesses()
            }
            TvIconAction {
                id: themeTile
                objectName: "tv-theme"
                s: page.s
                ui: colors
                label: page.theme.isDark ? "Светлая тема" : "Тёмная тема"
                iconName: page.theme.isDark ? "sun" : "moon"
                onTriggered: page.theme._toggleTheme()
            }
            TvIconAction {
                id: notificationsTile
                objectName: "tv-notifications"
                s: page.s
                ui: colors
                label: "Уведомления"
                iconName: "bell"
                available: !page.view.selectionLocked
                onTriggered: page.openNotifications()
            }
            TvIconAction {
                id: menuTile
                objectName: "tv-menu-button"
                s: page.s
                ui: colors
                label: "Меню"
                iconName: "person"
                onTriggered: page._showTvMenu()
            }
        }

        // ---- finance strip --------------------------------------------------------------------
        Card {
            objectName: "tv-finance-strip"
            ui: colors
            Layout.fillWidth: true
            Layout.preferredHeight: 38 * page.s
            visible: page.view.financeState !== "hidden"
            Label {
                objectName: "tv-finance-note"
                visible: page.view.financeState === "unavailable"
                anchors.fill: parent
                anchors.leftMargin: 16 * page.s
                anchors.rightMargin: 16 * page.s
                verticalAlignment: Text.AlignVCenter
                text: "Финансы: публикация ещё не выполнена"
                elide: Text.ElideRight
                color: colors.muted
                font.pixelSize: 13 * page.s
            }
            RowLayout {
                visible: page.view.financeState === "figures"
                anchors.fill: parent
                anchors.leftMargin: 16 * page.s
                anchors.rightMargin: 16 * page.s
                spacing: 12 * page.s
                FinanceColumn {
                    objectName: "tv-finance-target"
                    label: "БЮДЖЕТ"
                    value: page.view.financeTarget
                }
                FinanceColumn {
                    objectName: "tv-finance-total"
                    label: "СОБРАНО"
                    value: page.view.financeTotal
                }
                FinanceColumn {
                    objectName: "tv-finance-mine"
                    label: "МОЙ ВЗНОС"
                    value: page.view.financeMine
                }
            }
        }

        // ---- body -----------------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 24 * page.s

            // Connection panel.
            Item {
                objectName: "tv-connection-panel"
                Layout.fillWidth: true
                Layout.fillHeight: true
                ColumnLayout {
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 6 * page.s

                    Label {
                        id: stateTitle
                        objectName: "tv-state-title"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: page.view.stateTitle
                        font.pixelSize: 36 * page.s
                        font.weight: Font.DemiBold
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        NumberAnimation {
                            id: titleFade
                            target: stateTitle
                            property: "opacity"
                            from: 0
                            to: 1
                            duration: 300
                        }
                        Connections {
                            target: page.view
                            function onStateNameChanged() { titleFade.restart() }
                        }
                    }
                    Label {
                        objectName: "tv-status-line"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: page.view.tvStatusLine
                        color: colors.muted
                        font.pixelSize: 15 * page.s
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    TvConnectButton {
                        id: connectButton
                        objectName: "tv-connect-button"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 232 * page.s
                        Layout.preferredHeight: 232 * page.s
                        Layout.minimumHeight: 232 * page.s
                        s: page.s
                        focus: true
                        connected: page.connected
                        inert: page.view.stateName === "stopping"
                        accent: page.accent
                        innerColor: colors.surface
                        onTriggered: page.home.toggleConnection()
                        // The server selector, or the nearest control below or to the right when
                        // the selectors are locked.
                        onLeaveRequested: {
                            if (serverCard.selector.enabled) serverCard.selector.forceActiveFocus()
                            else page.moveFocus(connectButton, "right")
                        }
                    }
                    Label {
                        objectName: "tv-connect-caption"
                        Layout.alignment: Qt.AlignHCenter
                        text: page.view.connectCaption
                        color: page.accent
                        font.pixelSize: 13 * page.s
                        font.weight: Font.Bold
                        font.letterSpacing: 1.5
                    }
                    Label {
                        objectName: "tv-connect-hint"
                        Layout.alignment: Qt.AlignHCenter
                        text: "OK — подключить / отключить"
                        color: colors.muted
                        font.pixelSize: 12 * page.s
                        opacity: connectButton.activeFocus ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 160 } }
                    }
                }
            }

            // Connection-parameters panel.
            ColumnLayout {
                id: parameters
                objectName: "tv-parameters-panel"
                Layout.preferredWidth: 360 * page.s
                Layout.maximumWidth: 360 * page.s
                Layout.alignment: Qt.AlignVCenter
                spacing: 8 * page.s

                Label {
                    text: "ПАРАМЕТРЫ СОЕДИНЕНИЯ"
                    color: colors.muted
                    font.pixelSize: 11 * page.s
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.2
                }
                RowLayout {
                    spacing: 8 * page.s
                    Icon {
                        name: "globe"
                        size: 16 * page.s
                        color: colors.muted
                    }
                    Label {
                        objectName: "tv-ip-line"
                        Layout.fillWidth: true
                        text: page.view.ipLine
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 14 * page.s
                    }
                }
                TvSelectorCard {
                    id: serverCard
                    objectName: "tv-server-selector"
                    Layout.fillWidth: true
                    s: page.s
                    ui: colors
                    iconName: "globe"
                    label: "Сервер"
                    model: page.view.servers
                    textRole: "title"
                    selectedId: page.view.selectedServerId
                    emptyText: page.view.serversEmptyText
                    selectable: !page.view.selectionLocked && page.view.servers.length > 0
                    onChosen: (id) => page.home.changeServer(id)
                    onNavigate: (dir) => page.moveFocus(serverCard.selector, dir)
                    onFocusDropped: page.restoreFocus(connectButton)
                }
                TvSelectorCard {
                    id: protocolCard
                    objectName: "tv-protocol-selector"
                    Layout.fillWidth: true
                    s: page.s
                    ui: colors
                    iconName: "lock"
                    label: "Протокол"
                    model: page.view.protocols
                    textRole: "label"
                    selectedId: page.view.selectedAccessId
                    emptyText: page.view.protocolsEmptyText
                    selectable: !page.view.selectionLocked && page.view.protocols.length > 0
                    onChosen: (id) => page.home.changeProtocol(id)
                    onNavigate: (dir) => page.moveFocus(protocolCard.selector, dir)
                    onFocusDropped: page.restoreFocus(connectButton)
                }
                RowLayout {
                    spacing: 10 * page.s
                    InfoCard {
                        objectName: "tv-state-card"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 76 * page.s
                        ui: colors
                        label: "СОСТОЯНИЕ"
                        value: page.view.stateTitle
                        iconName: page.connected ? "shield-check" : "shield"
                        accent: page.accent
                    }
                    InfoCard {
                        objectName: "tv-ping-card"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 76 * page.s
                        ui: colors
                        label: "PING"
                        value: page.view.pingText
                        iconName: "bolt"
                        accent: page.accent
                    }
                }
                TrafficCard {
                    objectName: "tv-traffic-card"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 76 * page.s
                    ui: colors
                    downloadText: traffic.downloadText
                    uploadText: traffic.uploadText
                }
            }
        }

        Label {
            objectName: "tv-version-line"
            Layout.alignment: Qt.AlignHCenter
            text: "OvrinVPN 0.7.3 · build 58"
            color: colors.muted
            font.pixelSize: 11 * page.s
        }
    }

    // ---- transient message bar ----------------------------------------------------------------
    Rectangle {
        id: messageBar
        objectName: "tv-message-bar"
        property alias text: messageText.text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 36 * page.s
        width: Math.min(page.width - 64 * page.s, 640 * page.s)
        height: messageText.implicitHeight + 24 * page.s
        radius: 10 * page.s
        color: colors.dark ? "#E3E5EE" : "#1F2430"
        visible: opacity > 0
        opacity: 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Label {
            id: messageText
            anchors.fill: parent
            anchors.margins: 12 * page.s
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignVCenter
            color: colors.dark ? "#12151D" : "#F3F5FA"
            font.pixelSize: 15 * page.s
        }
        Timer {
            id: messageTimer
            interval: 4000
            onTriggered: messageBar.opacity = 0
        }
        Connections {
            target: page.home
            function onMessageBarRequested(text) {
                messageBar.text = text
                messageBar.opacity = 1
                messageTimer.restart()
            }
        }
    }

    TvMenuDialog {
        id: menu
        s: page.s
        ui: colors
        Material.theme: page.Material.theme
        onFinished: (result) => page._onMenuClosed(result)
    }
    TvLogoutDialog {
        id: logoutDialog
        s: page.s
        ui: colors
        Material.theme: page.Material.theme
        onFinished: (result) => {
            page.restoreFocus(menuTile)
            if (result === "logout") page.home.logout()
        }
    }
}
