import QtQuick
import QtQuick.Controls.Material
import Kestrun

// One text field of the registration form, by its key: the label above, and after the input the word
// "обязательно" or "необязательно", replaced by the message of the last validation when there is one. `digitsOnly` lets
// only 0 to 9 in, typed or pasted.
Column {
    id: field
    required property RegistrationScreenState controller
    required property string key
    property string label: ""
    property string hint: ""
    property int keyboard: Qt.ImhNone
    property bool digitsOnly: false
    property bool requiredWordShown: true
    readonly property bool required: controller.fieldRequired(key)
    readonly property string value: controller.fields[key] !== undefined ? controller.fields[key] : ""
    readonly property string message: controller.fieldErrors[key] !== undefined ? controller.fieldErrors[key] : ""
    readonly property bool formField: true
    objectName: "registration-" + key + "Box"
    spacing: 4

    onValueChanged: if (input.text !== value) input.text = value
    // The first refused field takes the focus, which scrolls it into sight.
    Connections {
        target: field.controller
        function onFormRefused(firstFault) { if (firstFault === field.key) input.forceActiveFocus() }
    }

    FieldLabel { text: field.label; width: parent.width }
    OutlinedTextField {
        id: input
        objectName: "registration-" + field.key
        width: parent.width
        text: field.value
        placeholderText: field.hint
        inputMethodHints: field.keyboard
        selectByMouse: true
        Accessible.name: field.label
        Accessible.description: note.text
        onTextEdited: {
            if (field.digitsOnly) {
                const kept = NumberFieldRules.filterInput(text, false)
                if (kept !== text) {
                    const cursor = Math.max(0, cursorPosition - (text.length - kept.length))
                    text = kept
                    cursorPosition = Math.min(cursor, kept.length)
                }
            }
            field.controller.setField(field.key, text)
        }
    }
    // The word after the input, or the message of the last validation in its place.
    FieldNote {
        id: note
        objectName: "registration-" + field.key + "Message"
        width: parent.width
        note: field.requiredWordShown ? (field.required ? "обязательно" : "необязательно") : ""
        message: field.message
    }
}
