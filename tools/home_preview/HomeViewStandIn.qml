import QtQuick

// The home screen's view model made of plain properties (what HomeViewModel offers), for
// previews and UI tests.
QtObject {
    property string stateName: "disconnected"
    readonly property var titles: ({
        disconnected: ["Отключено", "ПОДКЛЮЧИТЬ"], connecting: ["Подключение...", "ПОДКЛЮЧЕНИЕ..."],
        connected: ["Подключено", "ОТКЛЮЧИТЬ"], stopping: ["Отключение...", "ОТКЛЮЧЕНИЕ..."],
        error: ["Ошибка", "ПОВТОРИТЬ"]
    })
    property string stateTitle: titles[stateName][0]
    property string connectCaption: titles[stateName][1]
    property bool isConnected: stateName === "connected"
    property string statusLine: "Подключение"
    property string tvStatusLine: stateName === "connected" ? "Соединение защищено" : "Нажмите OK, чтобы подключиться"
    property var servers: [
        { id: "srv-fi", title: "Helsinki-1 · Финляндия", flag: "qrc:/assets/flags/fi.svg" },
        { id: "srv-nl", title: "Amsterdam-2 · Нидерланды", flag: "qrc:/assets/flags/nl.svg" },
        { id: "srv-x", title: "Unknown · Где-то", flag: "" }
    ]
    property string selectedServerId: "srv-fi"
    property var protocols: [{ id: "acc-hy", label: "Hysteria 2" }, { id: "acc-vl", label: "VLESS" }]
    property string selectedAccessId: "acc-hy"
    property bool selectionLocked: stateName === "connecting" || stateName === "connected" || stateName === "stopping"
    property string serversEmptyText: "Нет доступных серверов"
    property string protocolsEmptyText: "Нет доступных протоколов"
    property string server: "Helsinki-1"
    property string protocol: "hysteria2"
    property string pingText: stateName === "connected" ? "38 ms" : "--"
    property int pingRevision: 0
    property string ipLine: "IP: —"
    property string financeState: "hidden"
    property string financeTarget: ""
    property string financeTotal: ""
    property string financeMine: ""
    property string profileName: ""
    property bool hasProfile: profileName !== ""
    property bool refreshingAccesses: false
    property bool loggingOut: false
}
