import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The invitation to rate the application on its store page.
SectionCard {
    id: card
    required property AppReviewCardState controller
    objectName: "reviewCard"

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.spacing
        Label {
            text: "KESTRUN Driver в Google Play"
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: "Оставьте свою оценку и отзыв на странице приложения. Во время закрытого тестирования отзыв виден только разработчику. Страница тестовой версии доступна участникам теста под их Google-аккаунтом."
            textFormat: Text.PlainText
            color: Theme.muted
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        BusyButton {
            objectName: "reviewButton"
            Layout.fillWidth: true
            text: "ОЦЕНИТЬ И ОСТАВИТЬ ОТЗЫВ"
            iconText: String.fromCharCode(Theme.iconStar)
            busy: card.controller.opening
            onClicked: card.controller.open()
        }
    }
}
