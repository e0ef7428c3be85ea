import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The home screen's drop-down list: a rounded box with the chosen entry, and its flag when the
// entry has one ("flag"). Entries are objects with an "id" and the `textRole` text; the choice
// comes from `selectedId`, and a pick is reported through `chosen` only.
ComboBox {
    id: box
    property UiPalette ui
    property string selectedId
    property string emptyText
    signal chosen(string id)

    function indexOfId(id) {
        for (let i = 0; i < model.length; ++i) {
            if (model[i].id === id) return i
        }
        return -1
    }
    readonly property var current: currentIndex >= 0 && currentIndex < model.length ? model[currentIndex] : null

    // The accessible name is the card's label (set by the user of the box); the value is the
    // shown entry, and a press opens or closes the list.
    Accessible.description: displayText
    Accessible.onPressAction: {
        if (!enabled) return
        if (popup.visible) popup.close()
        else popup.open()
    }

    valueRole: "id"
    currentIndex: indexOfId(selectedId)
    displayText: model.length === 0 ? emptyText : current ? current[textRole] : ""
    onActivated: (index) => {
        chosen(model[index].id)
        currentIndex = Qt.binding(() => indexOfId(selectedId))
    }

    // The list opens below the box. Popups sit in the window's overlay, outside the page, so the
    // theme is handed over and the background is drawn here in the page's colours.
    popup: Popup {
        y: box.height + 4
        width: box.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         box.Window.height - topMargin - bottomMargin)
        topMargin: 12
        bottomMargin: 12
        padding: 4
        Material.theme: box.Material.theme
        Material.accent: box.Material.accent
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 } }
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.delegateModel
            currentIndex: box.highlightedIndex
            highlightMoveDuration: 0
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 10
            color: box.ui ? box.ui.surface : box.Material.background
            border.width: 1
            border.color: box.ui ? box.ui.border : "transparent"
        }
    }

    background: Rectangle {
        implicitHeight: 44
        radius: 10
        color: box.ui && !box.ui.dark ? "#EEF1F8" : "#1A2030"
        border.width: 1
        border.color: box.ui ? box.ui.border : "transparent"
    }
    contentItem: RowLayout {
        spacing: 8
        CountryFlag {
            objectName: box.objectName + "-flag"
            Layout.leftMargin: 8
            visible: box.current !== null && box.current.flag !== undefined
            source: visible ? box.current.flag : ""
        }
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: box.current !== null && box.current.flag !== undefined ? 0 : 12
            text: box.displayText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14
        }
    }
    indicator: Icon {
        x: box.width - width - box.padding
        y: box.topPadding + (box.availableHeight - height) / 2
        name: "drop-down"
        size: 24
        color: box.enabled ? box.Material.foreground : box.Material.hintTextColor
    }
    delegate: ItemDelegate {
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : box.width
        highlighted: box.highlightedIndex === index
        Accessible.name: modelData[box.textRole]
        Accessible.onPressAction: clicked()
        contentItem: RowLayout {
            spacing: 8
            CountryFlag {
                visible: modelData.flag !== undefined
                source: modelData.flag !== undefined ? modelData.flag : ""
            }
            Label {
                Layout.fillWidth: true
                text: modelData[box.textRole]
                elide: Text.ElideRight
                maximumLineCount: 1
                font.weight: box.currentIndex === index ? Font.DemiBold : Font.Normal
            }
        }
    }
}
