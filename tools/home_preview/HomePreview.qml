import QtQuick
import "qrc:/qml/home"

// The home screen on the page background, driven by the stand-in controller.
Rectangle {
    id: root
    required property var theme
    required property var settings   // state, finance, profile, status, ip, adapter
    color: theme.background
    readonly property alias page: page

    HomeStandIn {
        id: standIn
        stateName: root.settings.state
        statusLine: root.settings.status
        ipLine: root.settings.ip
        financeState: root.settings.finance
        financeTarget: "150000 ₽"
        financeTotal: "98250.50 ₽"
        financeMine: "1500 ₽"
        profileName: root.settings.profile
    }

    HomePage {
        id: page
        anchors.fill: parent
        home: standIn
        theme: root.theme
        trafficAdapterName: root.settings.adapter
        font.family: root.theme.fontFamily
    }
}
