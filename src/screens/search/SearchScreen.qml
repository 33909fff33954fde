import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The search screen's place until the search itself is built: its title, the client and the way to
// the profile.
Page {
    id: page
    required property AppGate gate
    objectName: "searchScreen"
    background: Rectangle { color: Theme.surface }
    header: ToolBar {
        Material.background: Theme.primary
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            Label {
                text: "KESTRUN Driver — поиск грузов"
                color: Theme.textOnPrimary
                font.pixelSize: 18
                font.bold: true
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "accountButton"
                text: "Профиль"
                Material.foreground: Theme.textOnPrimary
                onClicked: page.gate._openAccount()
            }
        }
    }
    SectionCard {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        ColumnLayout {
            anchors.fill: parent
            Label { text: "Поиск грузов"; font.pixelSize: 20; font.bold: true }
            Label {
                text: "Поиск по маршруту и грузы рядом появятся здесь."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "clientId"
                text: page.gate.clientId
                color: Theme.muted
                textFormat: Text.PlainText
            }
        }
    }
}
