import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The stored profile exists but could not be read: it is never replaced without the user's word.
Page {
    id: page
    required property AppGate gate
    objectName: "loadFailedPage"
    background: Rectangle { color: Theme.surface }
    SectionCard {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            Label {
                text: "Не удалось прочитать профиль"
                font.pixelSize: 20
                font.bold: true
            }
            Label {
                text: "Файл профиля на этом компьютере повреждён или недоступен. Повторите попытку или зарегистрируйтесь заново: тогда старый профиль будет заменён."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                objectName: "retryButton"
                text: "Повторить"
                highlighted: true
                Layout.fillWidth: true
                onClicked: page.gate.retryLoad()
            }
            Button {
                objectName: "startOverButton"
                text: "Зарегистрироваться заново"
                flat: true
                Layout.fillWidth: true
                onClicked: page.gate.startOver()
            }
        }
    }
}
