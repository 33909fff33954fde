import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Kestrun

// One match: the route, the load, where and when it was published, the distances, the contact and
// the price. A click anywhere but on the report button opens the offer's source. Above 700 pixels
// the three blocks stand side by side (43 % / 28 % / the rest), else one under the other. Every
// text comes from the feed and is shown as plain text.
T.AbstractButton {
    id: card
    property string route: ""
    property string details: ""
    property string source: ""
    property string published: ""
    property string pickupLine: ""
    property string deliveryLine: ""
    property string contactLine: ""
    property bool hasPrice: false
    property string priceText: ""
    // The badges beside the route, empty for none: "Новый"; "Повтор ×N" with its "Впервые: …".
    property string newBadge: ""
    property string repostBadge: ""
    property string repostFirst: ""
    // The straight-line figures under the price, empty for none.
    property string tripEconomics: ""
    property string pickupEconomics: ""
    signal reportRequested()
    signal backhaulRequested()

    readonly property bool wide: width > 700
    // A phone number, a distance or a date and time broken over two lines of a narrow column reads as two values.
    function unbroken(line) { return line.replace(/(\d) (?=\d|км)/g, "$1\u00a0") }
    readonly property real inner: width - leftPadding - rightPadding
    objectName: "cargoCard"
    padding: 20
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

    Accessible.role: Accessible.Button
    // The badges are read with the route, as they are seen beside it.
    Accessible.name: [route, newBadge, repostBadge].filter(text => text.length > 0).join(", ")
    Accessible.description: [details, source, repostFirst, priceText, tripEconomics, pickupEconomics]
        .filter(text => text.length > 0).join(". ")
    Accessible.onPressAction: card.clicked()
    // Return and Enter click it as Space does, as they click every button on Windows.
    Keys.onReturnPressed: event => card.keyClicked(event)
    Keys.onEnterPressed: event => card.keyClicked(event)
    function keyClicked(event) {
        if (!event.isAutoRepeat && card.enabled)
            card.clicked()
    }

    background: Rectangle {
        color: card.down ? Qt.darker(Theme.card, 1.04) : card.hovered ? Qt.darker(Theme.card, 1.015) : Theme.card
        radius: Theme.cardRadius
        border.color: Theme.outline
        border.width: 1
        FocusRing { control: card }
    }

    contentItem: Item {
        implicitHeight: card.wide ? Math.max(main.height, distances.height, priceBox.height)
                                  : priceBox.y + priceBox.height

        Column {
            id: main
            width: card.wide ? card.inner * 0.43 - 16 : card.inner
            spacing: 6
            Row {
                width: parent.width
                spacing: 8
                Label {
                    objectName: "route"
                    width: Math.min(implicitWidth, parent.width - (badges.visible ? badges.width + parent.spacing : 0))
                    text: card.route
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 19
                    font.weight: Font.Black
                }
                Row {
                    id: badges
                    visible: card.newBadge.length > 0 || card.repostBadge.length > 0
                    spacing: 6
                    topPadding: 2
                    Badge {
                        objectName: "newBadge"
                        text: card.newBadge
                        fill: Theme.primaryContainer
                        ink: Theme.textOnPrimaryContainer
                    }
                    Badge {
                        objectName: "repostBadge"
                        text: card.repostBadge
                        toolTip: card.repostFirst
                        fill: Theme.surface
                        ink: Theme.muted
                    }
                }
            }
            Label {
                objectName: "details"
                width: parent.width
                text: card.details
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "source"
                width: parent.width
                text: card.source
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.muted
            }
            Label {
                objectName: "published"
                width: parent.width
                text: card.unbroken(card.published)
                Accessible.name: card.published
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
            }
            Flow {
                width: parent.width
                spacing: 4
                TextButton {
                    objectName: "reportButton"
                    text: "Пожаловаться"
                    leftPadding: 30
                    Accessible.description: card.route
                    onClicked: card.reportRequested()
                    Icon {
                        code: Theme.iconFlag
                        size: 16
                        anchors.right: parent.contentItem.left
                        anchors.rightMargin: 2
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                TextButton {
                    objectName: "backhaulButton"
                    text: "Обратный груз"
                    Accessible.description: card.route
                    onClicked: card.backhaulRequested()
                }
            }
        }
        Column {
            id: distances
            x: card.wide ? card.inner * 0.43 : 0
            y: card.wide ? 0 : main.height + 12
            width: card.wide ? card.inner * 0.28 - 16 : card.inner
            spacing: 6
            Label {
                objectName: "pickupLine"
                width: parent.width
                text: card.unbroken(card.pickupLine)
                Accessible.name: card.pickupLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "deliveryLine"
                width: parent.width
                text: card.unbroken(card.deliveryLine)
                Accessible.name: card.deliveryLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "contactLine"
                width: parent.width
                visible: card.contactLine.length > 0
                text: card.unbroken(card.contactLine)
                Accessible.name: card.contactLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }
        Column {
            id: priceBox
            x: card.wide ? card.inner * 0.71 : 0
            y: card.wide ? 0 : distances.y + distances.height + 12
            width: card.wide ? card.inner * 0.29 : card.inner
            spacing: 4
            Label {
                id: price
                objectName: "price"
                width: parent.width
                text: card.priceText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: card.wide ? Text.AlignRight : Text.AlignLeft
                color: Theme.primary
                font.weight: Font.Black
                font.pixelSize: card.hasPrice ? 26 : 14
            }
            Label {
                objectName: "tripEconomics"
                width: parent.width
                visible: card.tripEconomics.length > 0
                text: card.unbroken(card.tripEconomics)
                Accessible.name: card.tripEconomics
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: card.wide ? Text.AlignRight : Text.AlignLeft
                font.pixelSize: 12
                color: Theme.muted
            }
            Label {
                objectName: "pickupEconomics"
                width: parent.width
                visible: card.pickupEconomics.length > 0
                text: card.unbroken(card.pickupEconomics)
                Accessible.name: card.pickupEconomics
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: card.wide ? Text.AlignRight : Text.AlignLeft
                font.pixelSize: 12
                color: Theme.muted
            }
        }
    }
}
