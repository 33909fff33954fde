import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The account screen's place until it is built: the client identifier and the way back.
Page {
    id: page
    required property AppGate gate
    signal back()
    objectName: "accountScreen"
    background: Rectangle { color: Theme.surface }
    header: ToolBar {
        Material.background: Theme.primary
        RowLayout {
            anchors.fill: parent
            IconButton {
                objectName: "backButton"
                iconCode: Theme.iconBack
                iconColor: Theme.textOnPrimary
                toolTip: "Назад"
                focus: true
                onClicked: page.back()
            }
            Label { text: "Профиль"; color: Theme.textOnPrimary; font.pixelSize: 18; Layout.fillWidth: true }
        }
    }
    SectionCard {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        ColumnLayout {
            anchors.fill: parent
            Label { text: "Профиль"; font.pixelSize: 20; font.bold: true }
            Label { text: page.gate.clientId; textFormat: Text.PlainText; color: Theme.muted }
        }
    }
}
