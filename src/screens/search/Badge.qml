import QtQuick
import QtQuick.Controls.Material
import Kestrun

// A small rounded mark beside a card's route; nothing when its text is empty. The tooltip, when
// there is one, shows on hover.
Rectangle {
    id: badge
    property string text: ""
    property string toolTip: ""
    property color fill: Theme.primaryContainer
    property color ink: Theme.textOnPrimaryContainer
    visible: text.length > 0
    width: label.implicitWidth + 16
    height: label.implicitHeight + 6
    radius: height / 2
    color: fill
    border.color: Theme.outline
    border.width: fill === Theme.primaryContainer ? 0 : 1
    // The card reads its badges as part of its own name.
    Accessible.ignored: true

    Label {
        id: label
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.bold: true
        color: badge.ink
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && badge.toolTip.length > 0
    ToolTip.delay: 300
    ToolTip.text: badge.toolTip
}
