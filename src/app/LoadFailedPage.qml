import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The stored profile exists but could not be used: the page names why, and the profile is never
// replaced without the user's word.
Page {
    id: page
    // AppGate.LoadFailure
    required property int failure
    signal retryRequested()
    signal startOverRequested()
    objectName: "loadFailedPage"
    title: "Не удалось открыть профиль"
    Accessible.name: title
    background: Rectangle { color: Theme.surface }

    SectionCard {
        focus: true // a focus scope, like every pane: it hands the focus on to the first button
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(Theme.pageMargin, Math.round(page.height / 8))
        width: Math.min(parent.width - 2 * Theme.pageMargin, Theme.cardMaxWidth)
        ColumnLayout {
            anchors.fill: parent
            spacing: Theme.spacing
            Label {
                objectName: "heading"
                text: page.title
                font.pixelSize: Theme.titleSize
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
            }
            Label {
                objectName: "cause"
                text: {
                    switch (page.failure) {
                    case AppGate.MachineId: return "Не удалось определить идентификатор этого компьютера."
                    case AppGate.PhoneDigits: return "В сохранённом профиле нет номера телефона."
                    default: return "Файл профиля повреждён или недоступен."
                    }
                }
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: "Повторите попытку или зарегистрируйтесь заново: тогда старый профиль будет заменён."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            BusyButton {
                objectName: "retryButton"
                text: "Повторить"
                focus: true
                Layout.fillWidth: true
                onClicked: page.retryRequested()
            }
            TextButton {
                objectName: "startOverButton"
                text: "Зарегистрироваться заново"
                Layout.fillWidth: true
                onClicked: page.startOverRequested()
            }
        }
    }
}
