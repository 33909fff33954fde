import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The offered update, with one button that downloads and starts it.
Page {
    id: page
    required property AppUpdateScreenController controller
    objectName: "appUpdateScreen"
    title: "Доступно обновление"
    Accessible.name: title
    Material.accent: Theme.primary
    background: Rectangle { color: Theme.surface }

    // After an installation the button comes back; the keyboard finds it where it was.
    Connections {
        target: page.controller
        function onStateChanged() {
            if (!page.controller.busy)
                installButton.forceActiveFocus()
        }
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: card.y + card.height + Theme.pageMargin
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { Accessible.name: "Прокрутка" }

        SectionCard {
            id: card
            objectName: "card"
            focus: true // a focus scope, like every pane: it hands the focus on to the button
            // The top stays where it is whatever the card holds, so nothing jumps between the
            // offered, busy, failed and started states.
            x: Math.round((scroll.width - width) / 2)
            y: Math.max(Theme.pageMargin, Math.round(scroll.height / 8))
            width: Math.min(scroll.width - 2 * Theme.pageMargin, Theme.cardMaxWidth)

            ColumnLayout {
                anchors.fill: parent
                spacing: Theme.spacing

                Label {
                    text: "\u2B07"
                    color: Theme.primary
                    font.pixelSize: Theme.largeIconSize
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Значок обновления"
                }
                Label {
                    objectName: "heading"
                    text: page.title
                    font.pixelSize: Theme.headingSize
                    font.bold: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                }
                Label {
                    text: "Yangi versiya mavjud"
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "versionLine"
                    text: page.controller.versionLine
                    textFormat: Text.PlainText
                    font.bold: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "notes"
                    visible: page.controller.showNotes
                    text: page.controller.notes
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    visible: page.controller.busy
                    spacing: Theme.spacing
                    Layout.fillWidth: true
                    BusyIndicator {
                        objectName: "progress"
                        running: page.controller.busy
                        Layout.alignment: Qt.AlignHCenter
                        Accessible.name: page.controller.busyText
                    }
                    Label {
                        objectName: "busyText"
                        text: page.controller.busyText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                BusyButton {
                    id: installButton
                    objectName: "installButton"
                    visible: !page.controller.busy
                    focus: true
                    text: "ОБНОВИТЬ / YANGILASH"
                    iconText: String.fromCharCode(Theme.iconDownload)
                    Layout.fillWidth: true
                    onClicked: page.controller.install()
                }
                Label {
                    objectName: "message"
                    visible: page.controller.message.length > 0
                    text: page.controller.message
                    color: Theme.error
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "startedText"
                    visible: page.controller.started
                    text: "Установка открыта. Завершите её в системном окне.\nO'rnatishni tizim oynasida yakunlang."
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: "Android или Windows могут попросить подтвердить установку."
                    color: Theme.muted
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
