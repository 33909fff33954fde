import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A button that, while busy, is disabled and shows a small turning circle in place of its icon.
Button {
    id: button
    property bool busy: false
    property string iconText: ""
    enabled: !busy
    implicitHeight: 48
    background: Rectangle {
        radius: 8
        color: button.enabled ? (button.down ? Qt.darker(Theme.primary, 1.2) : Theme.primary)
                              : Qt.lighter(Theme.primary, 1.6)
    }
    contentItem: RowLayout {
        spacing: 8
        BusyIndicator {
            visible: button.busy
            running: button.busy
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Material.accent: Theme.textOnPrimary
        }
        Label {
            visible: !button.busy && button.iconText.length > 0
            text: button.iconText
            color: Theme.textOnPrimary
            font.pixelSize: 18
        }
        Label {
            text: button.text
            color: Theme.textOnPrimary
            font.bold: true
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
        }
    }
}
