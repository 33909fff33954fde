import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Kestrun

// A chip that is on or off (a messenger, a vehicle type): outlined when off, tinted with a check mark
// when on. `checked` follows the owner's state; a click or the accessibility press/toggle emits
// toggled, and the owner changes its state.
T.Button {
    id: chip
    checkable: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 36
    leftPadding: Theme.spacing
    rightPadding: Theme.spacing + 4
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: chip.toggledByAssistant()
    Accessible.onToggleAction: chip.toggledByAssistant()
    function toggledByAssistant() {
        if (!chip.enabled)
            return
        chip.toggle()
        chip.toggled()
    }
    // Return and Enter toggle it as Space does, as they click every button on Windows.
    Keys.onReturnPressed: event => { if (!event.isAutoRepeat) chip.toggledByAssistant() }
    Keys.onEnterPressed: event => { if (!event.isAutoRepeat) chip.toggledByAssistant() }

    background: Rectangle {
        radius: Theme.controlRadius
        color: chip.checked ? Theme.primaryContainer
             : chip.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
             : Theme.card
        border.width: chip.checked ? 0 : 1
        border.color: Theme.outline
        FocusRing { control: chip }
    }

    contentItem: Row {
        spacing: 6
        Icon {
            visible: chip.checked
            code: Theme.iconCheck
            size: 18
            color: Theme.textOnPrimaryContainer
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: chip.text
            textFormat: Text.PlainText
            color: chip.checked ? Theme.textOnPrimaryContainer : Theme.focusRing
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
}
