import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The label above a form field.
Label {
    textFormat: Text.PlainText
    font.pixelSize: 13
    font.bold: true
    color: Theme.muted
    elide: Text.ElideRight
    Accessible.ignored: true
}
