import QtQuick

// A home-screen controller made of plain properties, for previews and UI tests. It records the
// calls the screen makes so a test can check them.
QtObject {
    id: home

    // What the page shows.
    readonly property HomeViewStandIn view: HomeViewStandIn {}

    signal messageBarRequested(string text)

    // Calls the screen made, newest last.
    property var calls: []
    function record(call) { calls = calls.concat([call]) }

    function toggleConnection() { record("toggleConnection") }
    function changeServer(id) { record("changeServer:" + id) }
    function changeProtocol(id) { record("changeProtocol:" + id) }
    function refreshAccesses() { record("refreshAccesses") }
    function logout() { record("logout") }
    function onPingCardBuilt() { record("onPingCardBuilt") }
}
