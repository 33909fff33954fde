import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Kestrun

// One verdict: a radio mark, filled when chosen, and its label across the column. Its state comes
// from the screen; a press only asks for the choice.
T.Button {
    id: button
    property bool chosen: false

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(Theme.controlHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.spacing
    rightPadding: Theme.spacing
    topPadding: Theme.iconGap
    bottomPadding: Theme.iconGap
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: chosen
    Accessible.onPressAction: if (button.enabled) button.clicked()
    Accessible.onToggleAction: if (button.enabled) button.clicked()
    // Return and Enter click it as Space does, as they click every button on Windows.
    Keys.onReturnPressed: event => button.keyClicked(event)
    Keys.onEnterPressed: event => button.keyClicked(event)
    function keyClicked(event) {
        if (!event.isAutoRepeat && button.enabled)
            button.clicked()
    }

    background: Rectangle {
        radius: Theme.controlRadius
        color: button.chosen ? Qt.rgba(0.09, 0.42, 0.26, 0.08)
             : button.down ? Qt.rgba(0.09, 0.42, 0.26, 0.16)
             : button.hovered ? Qt.rgba(0.09, 0.42, 0.26, 0.06)
             : Theme.card
        border.width: 1
        border.color: button.chosen && button.enabled ? Theme.primary : Theme.outline
        FocusRing { control: button }
    }

    contentItem: Row {
        spacing: Theme.spacing
        Icon {
            objectName: "radioMark"
            anchors.verticalCenter: parent.verticalCenter
            code: button.chosen ? Theme.iconRadioOn : Theme.iconRadioOff
            color: button.enabled ? (button.chosen ? Theme.primary : Theme.muted) : Theme.outline
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x
            text: button.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: button.enabled ? Material.foreground : Theme.muted
            font.pixelSize: 15
            Accessible.ignored: true
        }
    }
}
