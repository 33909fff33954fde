import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T

// The filled button of the application (rounded, in the primary colour). While busy it is disabled
// and shows a small turning circle in place of its icon; the label stays centred on the button.
T.Button {
    id: button
    property bool busy: false
    property string iconText: ""
    // The family of the icon, the icon font for Theme's icons.
    property string iconFontFamily: Theme.iconFont
    property color fillColor: Theme.primary
    property color labelColor: Theme.textOnPrimary
    // An outlined button: a light fill with a border in the label's colour.
    property bool outlined: false
    // Shown on hover, e.g. to name the button's key.
    property string toolTip: ""

    enabled: !busy
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Theme.controlHeight
    leftPadding: Theme.pageMargin
    rightPadding: Theme.pageMargin
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    // No busy state exists for accessibility; the description says it instead.
    Accessible.description: busy ? "Выполняется…" : ""
    Accessible.onPressAction: if (button.enabled) button.clicked()
    ToolTip.visible: hovered && toolTip.length > 0
    ToolTip.delay: 500
    ToolTip.text: toolTip
    // Return and Enter click it as Space does, as they click every button on Windows.
    Keys.onReturnPressed: event => button.keyClicked(event)
    Keys.onEnterPressed: event => button.keyClicked(event)
    function keyClicked(event) {
        if (!event.isAutoRepeat && button.enabled)
            button.clicked()
    }

    background: Rectangle {
        radius: Theme.controlRadius
        color: !button.enabled ? Theme.disabled(button.fillColor)
             : button.down ? Theme.pressed(button.fillColor)
             : button.hovered ? Theme.hovered(button.fillColor)
             : button.fillColor
        border.width: button.outlined ? 1 : 0
        border.color: button.enabled ? button.labelColor : Theme.outline
        FocusRing { control: button }
    }

    contentItem: Item {
        readonly property bool decorated: button.busy || button.iconText.length > 0
        readonly property real decorationSpace: decorated ? Theme.smallIconSize + Theme.iconGap : 0
        implicitWidth: label.implicitWidth + 2 * decorationSpace
        implicitHeight: Math.max(label.implicitHeight, Theme.smallIconSize)

        Label {
            id: label
            objectName: "label"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * parent.decorationSpace)
            text: button.text
            textFormat: Text.PlainText
            color: button.labelColor
            font.bold: true
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            Accessible.ignored: true
        }
        Item {
            anchors.right: label.left
            anchors.rightMargin: Theme.iconGap
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.smallIconSize
            height: Theme.smallIconSize
            visible: parent.decorated
            BusyIndicator {
                anchors.fill: parent
                visible: button.busy
                running: button.busy
                padding: 0
                Material.accent: button.labelColor
                Accessible.ignored: true
            }
            Label {
                anchors.centerIn: parent
                visible: !button.busy
                text: button.iconText
                color: button.labelColor
                font.family: button.iconFontFamily
                font.pixelSize: Theme.smallIconSize - 2
                Accessible.ignored: true
            }
        }
    }
}
