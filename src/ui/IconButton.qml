import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Kestrun

// A round button that shows only an icon; its tooltip is also its accessible name.
T.Button {
    id: button
    property int iconCode: 0
    property string toolTip: ""
    // The key that does the same, named after the tooltip ("Ctrl+P"); a screen reader gets it as the
    // button's shortcut.
    property string shortcutText: ""
    property color iconColor: Theme.primary

    implicitWidth: Theme.textControlHeight
    implicitHeight: Theme.textControlHeight
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: toolTip
    Accessible.description: shortcutText
    Accessible.onPressAction: if (button.enabled) button.clicked()
    // Return and Enter click it as Space does, as they click every button on Windows.
    Keys.onReturnPressed: event => button.keyClicked(event)
    Keys.onEnterPressed: event => button.keyClicked(event)
    function keyClicked(event) {
        if (!event.isAutoRepeat && button.enabled)
            button.clicked()
    }

    ToolTip.visible: hovered && toolTip.length > 0
    ToolTip.delay: 500
    ToolTip.text: shortcutText.length > 0 ? toolTip + " (" + shortcutText + ")" : toolTip

    background: Rectangle {
        radius: width / 2
        color: button.down ? Qt.rgba(button.iconColor.r, button.iconColor.g, button.iconColor.b, 0.16)
             : button.hovered ? Qt.rgba(button.iconColor.r, button.iconColor.g, button.iconColor.b, 0.08)
             : "transparent"
        FocusRing { control: button }
    }
    contentItem: Icon {
        code: button.iconCode
        color: button.enabled ? button.iconColor : Theme.muted
    }
}
