import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T

// A button drawn as its text in the primary colour ("Пожаловаться", "Политика конфиденциальности");
// `link` marks one that opens a page in the browser; `iconCode` puts one of Theme's icons before the text.
T.Button {
    id: button
    property bool link: false
    property int iconCode: 0
    property color labelColor: Theme.primary

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Theme.textControlHeight
    leftPadding: Theme.spacing
    rightPadding: Theme.spacing
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: link ? Accessible.Link : Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (button.enabled) button.clicked()
    // Return and Enter click it as Space does, as they click every button on Windows.
    Keys.onReturnPressed: event => button.keyClicked(event)
    Keys.onEnterPressed: event => button.keyClicked(event)
    function keyClicked(event) {
        if (!event.isAutoRepeat && button.enabled)
            button.clicked()
    }

    background: Rectangle {
        radius: Theme.controlRadius
        color: button.down ? Qt.rgba(button.labelColor.r, button.labelColor.g, button.labelColor.b, 0.16)
             : button.hovered ? Qt.rgba(button.labelColor.r, button.labelColor.g, button.labelColor.b, 0.08)
             : "transparent"
        FocusRing { control: button }
    }

    // The icon and the text, centred together on the button; without an icon the text spans the button.
    contentItem: Item {
        id: content
        readonly property real iconSpace: button.iconCode !== 0 ? Theme.smallIconSize + Theme.iconGap : 0
        implicitWidth: caption.implicitWidth + iconSpace
        implicitHeight: Math.max(caption.implicitHeight, button.iconCode !== 0 ? Theme.smallIconSize : 0)
        Row {
            x: button.iconCode !== 0 ? Math.round((content.width - width) / 2) : 0
            height: parent.height
            spacing: Theme.iconGap
            Icon {
                visible: button.iconCode !== 0
                code: button.iconCode
                size: Theme.smallIconSize
                color: caption.color
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                id: caption
                width: button.iconCode !== 0 ? Math.min(implicitWidth, content.width - content.iconSpace)
                                             : content.width
                text: button.text
                textFormat: Text.PlainText
                color: button.enabled ? button.labelColor : Theme.muted
                font.bold: true
                font.underline: button.link && button.hovered
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
        }
    }
}
