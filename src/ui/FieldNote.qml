import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The line under a form field: its note, or the message of the last validation in the error colour.
Label {
    property string note: ""
    property string message: ""
    text: message.length > 0 ? message : note
    visible: text.length > 0
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: 12
    color: message.length > 0 ? Theme.error : Theme.muted
}
