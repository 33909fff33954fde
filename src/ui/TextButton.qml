import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T

// A button drawn as its text in the primary colour ("Пожаловаться", "Политика конфиденциальности");
// `link` marks one that opens a page in the browser.
T.Button {
    id: button
    property bool link: false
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

    background: Rectangle {
        radius: Theme.controlRadius
        color: button.down ? Qt.rgba(button.labelColor.r, button.labelColor.g, button.labelColor.b, 0.16)
             : button.hovered ? Qt.rgba(button.labelColor.r, button.labelColor.g, button.labelColor.b, 0.08)
             : "transparent"
        FocusRing { control: button }
    }

    contentItem: Label {
        text: button.text
        textFormat: Text.PlainText
        color: button.enabled ? button.labelColor : Theme.muted
        font.bold: true
        font.underline: button.link && button.hovered
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
}
