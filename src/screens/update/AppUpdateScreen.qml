import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The offered update, with one button that downloads and starts it.
Page {
    id: page
    required property AppUpdateScreenController controller
    objectName: "appUpdateScreen"
    Material.accent: Theme.primary
    background: Rectangle { color: Theme.surface }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(card.implicitHeight + 48, height)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            width: scroll.width
            height: scroll.contentHeight

            SectionCard {
                id: card
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 520)

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 12

                    Label {
                        text: "\u2B07"
                        color: Theme.primary
                        font.pixelSize: 56
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        objectName: "heading"
                        text: "Доступно обновление"
                        font.pixelSize: 22
                        font.bold: true
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: "Yangi versiya mavjud"
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        objectName: "versionLine"
                        text: page.controller.versionLine
                        textFormat: Text.PlainText
                        font.bold: true
                        Layout.alignment: Qt.AlignHCenter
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
                        Layout.fillWidth: true
                        BusyIndicator {
                            objectName: "progress"
                            running: page.controller.busy
                            Layout.alignment: Qt.AlignHCenter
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
                        objectName: "installButton"
                        visible: !page.controller.busy
                        text: "ОБНОВИТЬ / YANGILASH"
                        iconText: "\u2B07"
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
}
