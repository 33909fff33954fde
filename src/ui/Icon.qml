import QtQuick
import Kestrun

// One icon of the Material Icons font by its code point (Theme names the ones in use). Decoration
// only: the control that carries it has the name.
Text {
    property int code: 0
    property int size: Theme.smallIconSize + 4
    text: String.fromCharCode(code)
    textFormat: Text.PlainText
    font.family: Theme.iconFont
    font.pixelSize: size
    color: Theme.primary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
