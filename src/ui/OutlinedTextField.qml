import QtQuick
import QtQuick.Controls.Material

// The application's text field: filled white with a thin outlined border.
TextField {
    id: field
    leftPadding: 12
    rightPadding: 12
    // The style leaves room under the text for an underline this outlined field does not draw;
    // even padding keeps the text on the same line as a unit or an icon centred beside it.
    topPadding: 12
    bottomPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    background: Rectangle {
        color: "white"
        radius: 6
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.primary : Theme.outline
    }
}
