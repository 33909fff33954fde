import QtQuick
import QtQuick.Controls.Material
import Kestrun

// A number field: only digits (and "," or "." where a fraction is allowed) get in, typed or pasted;
// the unit stands inside the field after the value; the note or the last validation's message under
// it. `value` is the controller's text; every edit comes back through edited.
Column {
    id: numberField
    property string name: ""
    property string label: ""
    property string unit: ""
    property string value: ""
    property bool fractionAllowed: false
    property string note: ""
    property string hint: ""
    property string message: ""
    readonly property bool formField: true
    signal edited(string text)
    objectName: name + "Field"
    spacing: 4

    onValueChanged: if (input.text !== value) input.text = value

    FieldLabel { text: numberField.label; width: parent.width }
    OutlinedTextField {
        id: input
        objectName: numberField.name
        width: parent.width
        text: numberField.value
        placeholderText: numberField.hint
        rightPadding: unitLabel.implicitWidth + 24
        inputMethodHints: numberField.fractionAllowed ? Qt.ImhFormattedNumbersOnly : Qt.ImhDigitsOnly
        selectByMouse: true
        Accessible.name: numberField.label + ", " + numberField.unit
        Accessible.description: numberField.message
        onTextEdited: {
            const kept = NumberFieldRules.filterInput(text, numberField.fractionAllowed)
            if (kept !== text) {
                const cursor = Math.max(0, cursorPosition - (text.length - kept.length))
                text = kept
                cursorPosition = Math.min(cursor, kept.length)
            }
            numberField.edited(kept)
        }
        Label {
            id: unitLabel
            text: numberField.unit
            textFormat: Text.PlainText
            color: Theme.muted
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
    FieldNote {
        objectName: numberField.name + "Message"
        width: parent.width
        note: numberField.note
        message: numberField.message
    }
}
