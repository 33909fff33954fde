import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The registration screen's place until the form is built.
Page {
    objectName: "registrationScreen"
    background: Rectangle { color: Theme.surface }
    SectionCard {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        ColumnLayout {
            anchors.fill: parent
            Label { text: "Регистрация"; font.pixelSize: 20; font.bold: true }
            Label {
                text: "Форма профиля и подтверждение телефона по SMS появятся здесь."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
