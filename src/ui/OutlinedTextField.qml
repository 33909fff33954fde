import QtQuick
import QtQuick.Controls.Material

// The application's text field: filled white with a thin outlined border.
TextField {
    id: field
    leftPadding: 12
    rightPadding: 12
    background: Rectangle {
        color: "white"
        radius: 6
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.primary : Theme.outline
    }
}
