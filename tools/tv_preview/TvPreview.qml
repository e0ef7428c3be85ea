import QtQuick
import Ovrin
import "qrc:/qml/tv"

// The TV home screen on the page background, driven by the stand-in controller.
Rectangle {
    id: root
    required property var theme
    required property var settings   // state, finance, profile, ip
    color: theme.background
    TvMode.enabled: true
    readonly property alias page: page

    HomeStandIn {
        id: standIn
        view.stateName: root.settings.state
        view.ipLine: root.settings.ip
        view.financeState: root.settings.finance
        view.financeTarget: "150000 ₽"
        view.financeTotal: "98250.50 ₽"
        view.financeMine: "1500 ₽"
        view.profileName: root.settings.profile
    }

    TvHomePage {
        id: page
        anchors.fill: parent
        home: standIn
        theme: root.theme
        trafficAdapterName: "lo"
    }
}
