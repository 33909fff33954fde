import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The main screen: the feed's status, the offers near the driver, the route form and the matches.
// One column, centred and at most 1120 pixels wide, scrolls as a whole: the list's header holds
// everything above the cards, so only the cards on screen are made, however many matches there are.
Page {
    id: page
    required property SearchScreenState controller
    objectName: "searchScreen"
    Accessible.name: "Поиск грузов"
    background: Rectangle { color: Theme.surface }

    readonly property real columnWidth: Math.max(0, Math.min(width - 2 * Theme.pageMargin, 1120))
    property bool firstFrameDrawn: false
    // Set by the window, whose loader builds this screen over several frames too.
    property bool buildInSteps: false

    Component.onCompleted: controller.start()

    // The profile and the feed are read once the window shows its first frame; a window that never
    // draws (minimised at start) does not keep them waiting.
    function frameShown() {
        if (firstFrameDrawn)
            return
        firstFrameDrawn = true
        controller.firstFrameShown()
    }
    Connections {
        target: page.Window.window
        enabled: !page.firstFrameDrawn
        function onFrameSwapped() { page.frameShown() }
    }
    Timer { interval: 2000; running: true; onTriggered: page.frameShown() }

    // The control that takes the keyboard focus is scrolled into view.
    FocusReveal { flickable: list }

    // The back-haul view stands in for the list; the way back restores where the list was read.
    property real scrollBeforeBackhaul: 0
    function openBackhaul(row) {
        if (!controller.backhaulShown)
            scrollBeforeBackhaul = list.contentY
        controller.showBackhaul(row)
        if (controller.backhaulShown)
            list.positionViewAtBeginning()
    }
    function closeBackhaul() {
        const y = scrollBeforeBackhaul
        controller.endBackhaul()
        Qt.callLater(() => {
            list.contentY = y
            list.returnToBounds() // a report meanwhile may have shortened the list
        })
    }

    // The row of the card last reported. When the report hides that card and the keyboard focus
    // went with it, the focus moves to the offer that takes its place, or to the search button.
    property int reportedRow: -1
    function refocusAfterRemoval() {
        const focused = page.Window.activeFocusItem
        if (focused && focused.parent)
            return
        if (list.count > 0) {
            const row = Math.max(0, Math.min(page.reportedRow, list.count - 1))
            list.positionViewAtIndex(row, ListView.Contain)
            const item = list.itemAtIndex(row)
            if (item) {
                item.children[0].forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        list.headerItem.focusSearchButton()
    }
    Connections {
        target: page.controller.matches
        function onRowsRemoved() { Qt.callLater(page.refocusAfterRemoval) }
    }

    Connections {
        target: page.controller
        function onLocationConsentRequested() { consentDialog.ask() }
        function onReportReasonRequested() { reportDialog.ask() }
        function onTransientMessage(text) { message.show(text) }
        function onAttentionWanted() {
            const window = page.Window.window
            if (window && !window.active)
                window.alert(0)
        }
    }

    // The desktop's keys, while this screen is the one shown.
    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        enabled: page.visible
        onActivated: page.controller.reloadNow()
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: page.visible
        onActivated: list.headerItem.focusFirstField()
    }
    Shortcut {
        sequence: "Ctrl+P"
        enabled: page.visible
        onActivated: page.controller.openAccount()
    }

    ListView {
        id: list
        objectName: "resultList"
        anchors.fill: parent
        model: page.controller.matches
        spacing: Theme.spacing
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        // No current card: a view that makes its first row current hands it the focus of the form
        // being typed in when the first results arrive.
        currentIndex: -1
        activeFocusOnTab: false
        focus: true
        ScrollBar.vertical: ScrollBar { Accessible.name: "Прокрутка списка" }

        // A list read from its top stays at its top while the header above the cards grows or
        // shrinks (made in steps at start, a message shown or gone); the list would otherwise keep
        // its first card in place and push the header out of view. Read further down, it keeps its
        // cards where they are.
        property bool atTop: true
        onContentYChanged: atTop = contentY <= originY + 0.5

        header: Item {
            // A header that shrinks at the top is brought back by the list's own bounds; moving the
            // list on every change would lay it out again as its first cards come in.
            property real grownFrom: 0
            onHeightChanged: {
                if (height > grownFrom && list.atTop)
                    Qt.callLater(list.positionViewAtBeginning)
                grownFrom = height
            }
            function focusSearchButton() { if (headerContent.item) headerContent.item.focusSearchButton() }
            // The focus into the form's first field, which FocusReveal scrolls into view.
            function focusFirstField() { if (headerContent.item) headerContent.item.focusFirstField() }
            width: list.width
            height: headerContent.implicitHeight + Theme.pageMargin + Theme.spacing

            // The list makes its header in one go; in the window it is made over several frames
            // instead, as the form inside it is.
            Loader {
                id: headerContent
                x: (parent.width - width) / 2
                y: Theme.pageMargin
                width: page.columnWidth
                asynchronous: page.buildInSteps
                sourceComponent: ColumnLayout {
                    function focusSearchButton() { if (formLoader.item) formLoader.item.focusSearchButton() }
                    function focusFirstField() { if (formLoader.item) formLoader.item.focusFirstField() }
                    spacing: 16

                    SearchHeader {
                        Layout.fillWidth: true
                        chipText: page.controller.statusChipText
                        failed: page.controller.loadFailed && !page.controller.loadingCargoes
                        dateLine: page.controller.dateLineText
                        loading: page.controller.feedLoadRunning
                        progress: page.controller.loadProgress
                        onAccountRequested: page.controller.openAccount()
                    }

                    BusyButton {
                        objectName: "nearbyButton"
                        Layout.fillWidth: true
                        visible: page.controller.nearbyAvailable
                        text: page.controller.nearbyButtonText
                        busy: page.controller.locating
                        enabled: page.controller.nearbyButtonEnabled
                        iconText: String.fromCharCode(Theme.iconLocation)
                        onClicked: page.controller.suggestNearby()
                    }

                    LocationCard {
                        Layout.fillWidth: true
                        // Its text is about the driver's own list, not a back-haul's.
                        visible: page.controller.nearbyAvailable && page.controller.locationMessage.length > 0
                                 && !page.controller.backhaulShown
                        message: page.controller.locationMessage
                        locating: page.controller.locating
                        nearbyShown: page.controller.nearbyShown
                        onRefreshRequested: page.controller.suggestNearby()
                    }

                    // The form is most of what the screen makes: in the window, made after the rest
                    // of the header.
                    Loader {
                        id: formLoader
                        Layout.fillWidth: true
                        asynchronous: page.buildInSteps
                        sourceComponent: Component {
                        SectionCard {
                            objectName: "form"
                            function focusSearchButton() { searchButton.forceActiveFocus(Qt.TabFocusReason) }
                            function focusFirstField() { nameInput.forceActiveFocus(Qt.ShortcutFocusReason) }
                            background: Rectangle { color: Theme.card; radius: Theme.cardRadius; border.color: Theme.outline }

                            ColumnLayout {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                spacing: 20
                                // Return or Enter in any text field runs the search, as the button does: the
                                // fields leave the keys to their parents (the drop-downs tell it by submitted,
                                // the buttons take the keys as a click).
                                Keys.onReturnPressed: event => runSearchByKey(event)
                                Keys.onEnterPressed: event => runSearchByKey(event)
                                function runSearchByKey(event) {
                                    if (!event.isAutoRepeat)
                                        page.controller.search()
                                }

                                FormSection {
                                    Layout.fillWidth: true
                                    iconCode: Theme.iconPerson
                                    title: "Водитель"
                                    Column {
                                        readonly property bool formField: true
                                        objectName: "nameFieldBox"
                                        spacing: 4
                                        FieldLabel { text: "Имя водителя"; width: parent.width }
                                        OutlinedTextField {
                                            id: nameInput
                                            objectName: "nameField"
                                            width: parent.width
                                            text: page.controller.nameController
                                            placeholderText: "Например, Андрей"
                                            selectByMouse: true
                                            Accessible.name: "Имя водителя"
                                            onTextEdited: page.controller.nameController = text
                                        }
                                        FieldNote { width: parent.width; note: "Сохраним вместе с данными машины" }
                                    }
                                }
                                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outline }

                                FormSection {
                                    Layout.fillWidth: true
                                    iconCode: Theme.iconUpload
                                    title: "Погрузка"
                                    Select {
                                        name: "pickupCountry"
                                        label: "Страна погрузки"
                                        value: page.controller.pickupCountry
                                        options: page.controller.countryOptions
                                        onChosen: option => page.controller.choosePickupCountry(option)
                                        onSubmitted: page.controller.search()
                                    }
                                    OptionalCitySelect {
                                        readonly property bool anyCountry: page.controller.pickupCountry === "Любая страна"
                                        name: "pickupCity"
                                        label: "Город погрузки"
                                        cityKey: page.controller.pickupCity
                                        cities: anyCountry ? [] : page.controller.cityOptions(page.controller.pickupCountry)
                                        noCityText: anyCountry ? "Любой город любой страны" : "Все города страны"
                                        note: anyCountry ? "Не выбрано — погрузка из любой страны" : "Не выбрано — поиск по всей стране"
                                        onCityChosen: key => page.controller.choosePickupCity(key)
                                        onSubmitted: page.controller.search()
                                    }
                                    NumberField {
                                        name: "pickupRadius"
                                        label: "Радиус погрузки"
                                        unit: "км"
                                        value: page.controller.pickupRadiusController
                                        message: page.controller.pickupRadiusError
                                        onEdited: text => page.controller.pickupRadiusController = text
                                    }
                                }
                                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outline }

                                FormSection {
                                    Layout.fillWidth: true
                                    iconCode: Theme.iconTruck
                                    title: "Параметры машины"
                                    Select {
                                        name: "vehicleType"
                                        label: "Тип машины"
                                        value: page.controller.vehicleType
                                        options: page.controller.vehicleTypeOptions
                                        onChosen: option => page.controller.chooseVehicleType(option)
                                        onSubmitted: page.controller.search()
                                    }
                                    NumberField {
                                        name: "payload"
                                        label: "Грузоподъёмность"
                                        unit: "тонн"
                                        fractionAllowed: true
                                        note: "Покажем грузы до +5 тонн"
                                        value: page.controller.payloadController
                                        message: page.controller.payloadError
                                        onEdited: text => page.controller.payloadController = text
                                    }
                                    NumberField {
                                        name: "volume"
                                        label: "Кубатура"
                                        unit: "м³"
                                        fractionAllowed: true
                                        value: page.controller.volumeController
                                        message: page.controller.volumeError
                                        onEdited: text => page.controller.volumeController = text
                                    }
                                }
                                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outline }

                                FormSection {
                                    Layout.fillWidth: true
                                    iconCode: Theme.iconDownload
                                    title: "Выгрузка"
                                    Select {
                                        name: "deliveryCountry"
                                        label: "Страна выгрузки"
                                        value: page.controller.deliveryCountry
                                        options: page.controller.countryOptions
                                        onChosen: option => page.controller.chooseDeliveryCountry(option)
                                        onSubmitted: page.controller.search()
                                    }
                                    OptionalCitySelect {
                                        readonly property bool anyCountry: page.controller.deliveryCountry === "Любая страна"
                                        name: "deliveryCity"
                                        label: "Город выгрузки"
                                        cityKey: page.controller.deliveryCity
                                        cities: anyCountry ? [] : page.controller.cityOptions(page.controller.deliveryCountry)
                                        noCityText: anyCountry ? "Любой город любой страны" : "Все города страны"
                                        note: anyCountry ? "Не выбрано — поиск во все страны" : "Не выбрано — поиск по всей стране"
                                        onCityChosen: key => page.controller.chooseDeliveryCity(key)
                                        onSubmitted: page.controller.search()
                                    }
                                    NumberField {
                                        name: "deliveryRadius"
                                        label: "Радиус выгрузки"
                                        unit: "км"
                                        value: page.controller.deliveryRadiusController
                                        message: page.controller.deliveryRadiusError
                                        onEdited: text => page.controller.deliveryRadiusController = text
                                    }
                                }

                                Label {
                                    objectName: "explanation"
                                    Layout.fillWidth: true
                                    text: "Расстояние считается от выбранного города до фактического города груза. Если город погрузки или выгрузки не выбран, поиск идёт по всей стране. Если страна погрузки не выбрана, поиск идёт из всех стран. Если страна выгрузки не выбрана, поиск идёт во все страны. 0 км означает, что города совпадают."
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 13
                                    color: Theme.muted
                                }

                                BusyButton {
                                    id: searchButton
                                    objectName: "searchButton"
                                    Layout.fillWidth: true
                                    text: "НАЙТИ ГРУЗ"
                                    toolTip: "Найти груз (Enter в любом поле формы)"
                                    iconText: String.fromCharCode(Theme.iconSearch)
                                    onClicked: page.controller.search()
                                }
                            }
                        }
                        }
                    }

                    Label {
                        objectName: "greeting"
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        text: page.controller.greetingText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 22
                        font.weight: Font.ExtraBold
                    }
                    Label {
                        objectName: "countLine"
                        Layout.fillWidth: true
                        text: page.controller.countLineText
                        textFormat: Text.PlainText
                        font.pixelSize: 30
                        font.weight: Font.ExtraBold
                    }
                    SectionCard {
                        objectName: "backhaulCard"
                        Layout.fillWidth: true
                        visible: page.controller.backhaulShown
                        RowLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            spacing: 12
                            Label {
                                objectName: "backhaulTitle"
                                Layout.fillWidth: true
                                text: page.controller.backhaulTitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.bold: true
                            }
                            TextButton {
                                objectName: "backhaulBack"
                                text: "Вернуться к списку"
                                onClicked: page.closeBackhaul()
                            }
                        }
                    }
                    Select {
                        name: "sortOrder"
                        label: "Сортировка"
                        Layout.preferredWidth: Math.min(320, page.columnWidth)
                        value: page.controller.sortOption
                        options: page.controller.sortOptions
                        onChosen: option => page.controller.chooseSort(option)
                    }
                    SectionCard {
                        objectName: "emptyResult"
                        Layout.fillWidth: true
                        visible: page.controller.matches.count === 0
                        Label {
                            objectName: "emptyResultText"
                            anchors.left: parent.left
                            anchors.right: parent.right
                            text: page.controller.emptyResultText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }
            }
        }

        delegate: Item {
            id: row
            required property int index
            required property var model
            width: list.width
            height: card.height
            CargoCard {
                id: card
                x: (row.width - width) / 2
                width: page.columnWidth
                route: row.model.route
                details: row.model.details
                source: row.model.sourceLine
                published: row.model.published
                pickupLine: row.model.pickupLine
                deliveryLine: row.model.deliveryLine
                contactLine: row.model.contactLine
                hasPrice: row.model.hasPrice
                priceText: row.model.priceText
                newBadge: row.model.newBadge
                repostBadge: row.model.repostBadge
                repostFirst: row.model.repostFirst
                tripEconomics: row.model.tripEconomics
                pickupEconomics: row.model.pickupEconomics
                onBackhaulRequested: page.openBackhaul(row.index)
                onClicked: page.controller.openSource(row.index)
                onReportRequested: {
                    page.reportedRow = row.index
                    page.controller.reportCargo(row.index)
                }
            }
        }

        footer: Item { width: list.width; height: Theme.pageMargin }
    }

    // "Почему вы жалуетесь?": a reason, or nothing for "Отмена" and any other way of closing it.
    CardDialog {
        id: reportDialog
        objectName: "reportDialog"
        property bool answered: false
        function ask() { answered = false; open() }
        function answer(reason) {
            if (answered)
                return
            answered = true
            page.controller.answerReportReason(reason)
            close()
        }
        width: Math.min(440, page.width - 32)
        title: "Почему вы жалуетесь?"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        initialFocus: reasonList.children[0] || null
        // Answered as it starts to close: a question asked again before the fade-out ends is not
        // answered by this one's closing.
        onAboutToHide: answer("")
        contentHeight: reasonList.implicitHeight
        Column {
            id: reasonList
            width: reportDialog.availableWidth
            spacing: 2
            Repeater {
                model: page.controller.reportReasons
                TextButton {
                    required property string modelData
                    required property int index
                    focus: index === 0
                    objectName: "reportReason" + index
                    width: reportDialog.availableWidth
                    text: modelData
                    labelColor: Theme.focusRing
                    onClicked: reportDialog.answer(modelData)
                }
            }
            TextButton {
                objectName: "reportCancel"
                width: reportDialog.availableWidth
                text: "Отмена"
                onClicked: reportDialog.answer("")
            }
        }
    }

    // "Использовать геолокацию?": yes, no, or dismissed by a click outside or Escape.
    CardDialog {
        id: consentDialog
        objectName: "consentDialog"
        property bool answered: false
        function ask() { answered = false; open() }
        function answer(value) {
            if (answered)
                return
            answered = true
            page.controller.answerLocationConsent(value)
            close()
        }
        width: Math.min(480, page.width - 32)
        title: "Использовать геолокацию?"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        initialFocus: consentYes
        onAboutToHide: answer(SearchScreenState.Dismissed)
        contentHeight: consentContent.implicitHeight
        Column {
            id: consentContent
            width: consentDialog.availableWidth
            spacing: 20
            Label {
                objectName: "consentText"
                width: parent.width
                text: "KESTRUN Driver использует ваше текущее местоположение только на этом устройстве, чтобы показать ближайшие погрузки. Координаты не сохраняются на сервере, не передаются другим пользователям и не добавляются в отчёты об ошибках."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Row {
                x: parent.width - width
                spacing: 8
                TextButton {
                    objectName: "consentNo"
                    text: "Не сейчас"
                    height: Theme.controlHeight
                    onClicked: consentDialog.answer(SearchScreenState.No)
                }
                BusyButton {
                    id: consentYes
                    objectName: "consentYes"
                    text: "Разрешить"
                    onClicked: consentDialog.answer(SearchScreenState.Yes)
                }
            }
        }
    }

    TransientMessage { id: message; objectName: "transientMessage" }
}
