import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ovrin.Home

// The home screen on a desktop window: header, finance strip, the connection panel with the
// connect button, the connection parameters, and the version line. All state comes from `home`;
// every action calls it.
Page {
    id: page
    objectName: "home-page"

    required property var home     // HomeController: the operations
    readonly property var view: home.view   // HomeViewModel: what is shown
    required property var theme    // AppTheme: isDark, _toggleTheme()
    property string trafficAdapterName: "OvrinVPN"

    // Screens that arrive later hook onto these; the conditions are already applied.
    signal profileRequested()
    signal settingsRequested()
    signal notificationsRequested()

    readonly property bool wide: width >= 850
    readonly property bool connected: view.stateName === "connected"
    readonly property color accent: connected ? colors.green : colors.indigo

    Material.theme: theme.isDark ? Material.Dark : Material.Light
    Material.accent: colors.indigo
    background: Rectangle { color: "transparent" }

    UiPalette {
        id: colors
        dark: page.theme.isDark
    }

    TrafficMeter {
        id: traffic
        active: page.connected
        adapterName: page.trafficAdapterName
    }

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

    // ---- connection panel -------------------------------------------------------------------
    Component {
        id: connectionPanel
        ColumnLayout {
            spacing: 12

            Label {
                id: stateTitle
                objectName: "state-title"
                Layout.alignment: Qt.AlignHCenter
                text: page.view.stateTitle
                font.pixelSize: 34
                font.weight: Font.DemiBold
                transformOrigin: Item.Center

                ParallelAnimation {
                    id: titleIn
                    NumberAnimation { target: stateTitle; property: "opacity"; from: 0; to: 1; duration: 350; easing.type: Easing.OutCubic }
                    NumberAnimation { target: stateTitle; property: "scale"; from: 0.92; to: 1; duration: 350; easing.type: Easing.OutCubic }
                }
                Connections {
                    target: page.view
                    function onStateNameChanged() { titleIn.restart() }
                }
            }
            Label {
                objectName: "status-line"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 420
                text: page.view.statusLine
                color: colors.muted
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            ConnectButton {
                objectName: "connect-button"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                Layout.preferredWidth: 226
                Layout.preferredHeight: 226
                focus: true
                connected: page.connected
                inert: page.view.stateName === "stopping"
                accent: page.accent
                innerColor: colors.surface
                onTriggered: page.home.toggleConnection()
                Component.onCompleted: forceActiveFocus()
            }
            Label {
                objectName: "connect-caption"
                Layout.alignment: Qt.AlignHCenter
                text: page.view.connectCaption
                color: page.accent
                font.pixelSize: 13
                font.weight: Font.Bold
                font.letterSpacing: 1.5
                font.capitalization: Font.AllUppercase
            }
        }
    }

    // ---- connection-parameters panel --------------------------------------------------------
    Component {
        id: parametersPanel
        ColumnLayout {
            id: panel
            spacing: 12

            function reportPingCard() { page.home.onPingCardBuilt() }
            Component.onCompleted: Qt.callLater(reportPingCard)
            Connections {
                target: page.view
                function onPingTextChanged() { Qt.callLater(panel.reportPingCard) }
                function onPingRevisionChanged() { Qt.callLater(panel.reportPingCard) }
                function onStateNameChanged() { Qt.callLater(panel.reportPingCard) }
            }

            Label {
                objectName: "parameters-heading"
                text: "ПАРАМЕТРЫ СОЕДИНЕНИЯ"
                color: colors.muted
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 1.2
            }
            RowLayout {
                spacing: 8
                Icon {
                    name: "globe"
                    size: 16
                    color: colors.muted
                }
                Label {
                    objectName: "ip-line"
                    Layout.fillWidth: true
                    text: page.view.ipLine
                    elide: Text.ElideRight
                    font.pixelSize: 14
                }
            }
            SelectorCard {
                Layout.fillWidth: true
                ui: colors
                iconName: "globe"
                label: "Сервер"
                Selector {
                    objectName: "server-selector"
                    anchors.fill: parent
                    anchors.topMargin: 2
                    anchors.bottomMargin: 2
                    ui: colors
                    model: page.view.servers
                    textRole: "title"
                    selectedId: page.view.selectedServerId
                    emptyText: page.view.serversEmptyText
                    enabled: !page.view.selectionLocked && page.view.servers.length > 0
                    onChosen: (id) => page.home.changeServer(id)
                }
            }
            SelectorCard {
                Layout.fillWidth: true
                ui: colors
                iconName: "lock"
                label: "Протокол"
                Selector {
                    objectName: "protocol-selector"
                    anchors.fill: parent
                    anchors.topMargin: 2
                    anchors.bottomMargin: 2
                    ui: colors
                    model: page.view.protocols
                    textRole: "label"
                    selectedId: page.view.selectedAccessId
                    emptyText: page.view.protocolsEmptyText
                    enabled: !page.view.selectionLocked && page.view.protocols.length > 0
                    onChosen: (id) => page.home.changeProtocol(id)
                }
            }
            RowLayout {
                spacing: 12
                InfoCard {
                    objectName: "state-card"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    ui: colors
                    label: "СОСТОЯНИЕ"
                    value: page.view.stateTitle
                    iconName: page.connected ? "shield-check" : "shield"
                    accent: page.accent
                }
                InfoCard {
                    objectName: "ping-card"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    ui: colors
                    label: "PING"
                    value: page.view.pingText
                    iconName: "bolt"
                    accent: page.accent
                }
            }
            TrafficCard {
                objectName: "traffic-card"
                Layout.fillWidth: true
                ui: colors
                downloadText: traffic.downloadText
                uploadText: traffic.uploadText
            }
        }
    }

    // ---- the two body layouts ---------------------------------------------------------------
    Component {
        id: wideBody
        Item {
            objectName: "home-wide-body"
            RowLayout {
                id: wideRow
                anchors.horizontalCenter: parent.horizontalCenter
                // One third of the free height above, two thirds below.
                y: Math.max(0, (parent.height - height) / 3)
                spacing: 72
                Loader {
                    sourceComponent: connectionPanel
                    Layout.alignment: Qt.AlignVCenter
                }
                Loader {
                    sourceComponent: parametersPanel
                    Layout.preferredWidth: 360
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }
    }
    Component {
        id: narrowBody
        Flickable {
            id: flick
            objectName: "home-narrow-body"
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, narrowColumn.implicitHeight + 16)
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: narrowColumn
                width: Math.min(flick.width - 16, 420)
                x: (flick.width - width) / 2
                y: Math.max(8, (flick.height - implicitHeight) / 2)
                spacing: 40
                Loader {
                    sourceComponent: connectionPanel
                    Layout.alignment: Qt.AlignHCenter
                }
                Loader {
                    sourceComponent: parametersPanel
                    Layout.fillWidth: true
                    Layout.maximumWidth: 360
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }
    }

    // ---- the page ---------------------------------------------------------------------------
    ColumnLayout {
        id: column
        width: Math.min(page.width - 32, 1060)
        x: (page.width - width) / 2
        y: 16
        height: page.height - 24
        spacing: 14

        RowLayout {
            objectName: "home-header"
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                objectName: "emblem-tile"
                Layout.preferredWidth: 42
                Layout.preferredHeight: 42
                radius: 12
                color: colors.dark ? "#1A2030" : "#E6EAF6"
                border.width: 1
                border.color: colors.border
                Emblem {
                    anchors.centerIn: parent
                    width: 25
                    height: 30
                }
            }
            Label {
                objectName: "home-title"
                text: "OvrinVPN"
                Layout.leftMargin: 4
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 40
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            IconButton {
                objectName: "refresh-accesses"
                iconName: "refresh"
                iconColor: colors.text
                tip: "Обновить доступы"
                busy: page.view.refreshingAccesses
                enabled: !page.view.refreshingAccesses
                onClicked: page.home.refreshAccesses()
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "header-profile"
                visible: page.view.profileName !== ""
                text: "@" + page.view.profileName
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 30
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                maximumLineCount: 1
                color: colors.muted
                font.pixelSize: 14
            }
            Rectangle {
                objectName: "status-pill"
                Layout.preferredHeight: 30
                Layout.preferredWidth: pillRow.implicitWidth + 24
                radius: 15
                color: "transparent"
                border.width: 1
                border.color: colors.border
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 8
                    Rectangle {
                        objectName: "status-dot"
                        width: 8
                        height: 8
                        radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: page.connected ? colors.green : "#8A8F9C"
                    }
                    Label {
                        text: "Статус"
                        font.pixelSize: 13
                    }
                }
            }
            IconButton {
                objectName: "theme-toggle"
                iconName: page.theme.isDark ? "sun" : "moon"
                iconColor: colors.text
                tip: page.theme.isDark ? "Светлая тема" : "Тёмная тема"
                onClicked: page.theme._toggleTheme()
            }
            IconButton {
                objectName: "home-menu-button"
                iconName: "person"
                iconColor: colors.text
                tip: "Меню"
                onClicked: homeMenu.open()
                Menu {
                    id: homeMenu
                    objectName: "home-menu"
                    Material.theme: page.Material.theme
                    Material.accent: colors.indigo
                    Material.background: colors.surface
                    y: parent.height
                    x: parent.width - width
                    MenuItem {
                        objectName: "menu-profile"
                        text: "Мой профиль"
                        onTriggered: page.openProfile()
                    }
                    MenuItem {
                        objectName: "menu-settings"
                        text: "Настройки"
                        onTriggered: page.openSettings()
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "menu-logout"
                        text: "Выйти из аккаунта"
                        onTriggered: page.confirmLogout()
                    }
                }
            }
            IconButton {
                objectName: "notifications-button"
                iconName: "bell"
                iconColor: colors.text
                tip: "Уведомления"
                enabled: !page.view.selectionLocked
                onClicked: page.openNotifications()
            }
        }

        Card {
            objectName: "finance-strip"
            ui: colors
            Layout.fillWidth: true
            visible: page.view.financeState !== "hidden"
            Layout.preferredHeight: page.view.financeState === "figures" ? 64 : 44

            Label {
                objectName: "finance-note"
                visible: page.view.financeState === "unavailable"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                verticalAlignment: Text.AlignVCenter
                text: "Финансы: публикация ещё не выполнена"
                elide: Text.ElideRight
                color: colors.muted
                font.pixelSize: 13
            }
            RowLayout {
                visible: page.view.financeState === "figures"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                FinanceFigure {
                    objectName: "finance-target"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "БЮДЖЕТ"
                    value: page.view.financeTarget
                    labelColor: colors.muted
                }
                FinanceFigure {
                    objectName: "finance-total"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "СОБРАНО"
                    value: page.view.financeTotal
                    labelColor: colors.muted
                }
                FinanceFigure {
                    objectName: "finance-mine"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "МОЙ ВЗНОС"
                    value: page.view.financeMine
                    labelColor: colors.muted
                }
            }
        }

        Loader {
            objectName: "home-body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: page.wide ? wideBody : narrowBody
        }

        Label {
            objectName: "version-line"
            Layout.alignment: Qt.AlignHCenter
            text: "OvrinVPN 0.7.3 · build 58"
            color: colors.muted
            font.pixelSize: 11
        }
    }

    // ---- transient message bar --------------------------------------------------------------
    Rectangle {
        id: messageBar
        objectName: "message-bar"
        property alias text: messageText.text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 36
        width: Math.min(page.width - 32, 560)
        height: messageText.implicitHeight + 24
        radius: 10
        color: colors.dark ? "#E3E5EE" : "#1F2430"
        visible: opacity > 0
        opacity: 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Label {
            id: messageText
            objectName: "message-bar-text"
            anchors.fill: parent
            anchors.margins: 12
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignVCenter
            color: colors.dark ? "#12151D" : "#F3F5FA"
            font.pixelSize: 14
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

    // ---- logout confirmation ----------------------------------------------------------------
    Dialog {
        id: logoutDialog
        objectName: "logout-dialog"
        modal: true
        // Popups live on the window's overlay: they take the page's appearance explicitly.
        Material.theme: page.Material.theme
        Material.accent: colors.indigo
        Material.background: colors.surface
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }
        anchors.centerIn: Overlay.overlay
        readonly property real boxWidth: Math.max(280, Math.min(460, page.Window.width - 48))
        width: boxWidth
        title: "Выйти из аккаунта?"
        // The wrapped text sits in a box of no implicit width, so the dialog's size stays its own.
        Item {
            width: logoutDialog.boxWidth - logoutDialog.leftPadding - logoutDialog.rightPadding
            implicitHeight: logoutText.implicitHeight
            Label {
                id: logoutText
                objectName: "logout-dialog-text"
                width: parent.width
                wrapMode: Text.WordWrap
                text: "VPN будет отключён, локальная сессия и сохранённый ключ устройства будут удалены. Устройство на сервере не отзывается — это отдельное действие администратора. Для повторного входа потребуется новый код."
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "logout-cancel"
                text: "Отмена"
                font.capitalization: Font.MixedCase
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "logout-confirm"
                text: "Выйти"
                font.capitalization: Font.MixedCase
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: page.home.logout()
    }
}
