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
        view.stateName: root.settings.state
        view.statusLine: root.settings.status
        view.ipLine: root.settings.ip
        view.financeState: root.settings.finance
        view.financeTarget: "150000 ₽"
        view.financeTotal: "98250.50 ₽"
        view.financeMine: "1500 ₽"
        view.profileName: root.settings.profile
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
