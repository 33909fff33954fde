import QtQuick
import QtQuick.Controls.Material
import Kestrun

// One text field of the registration form, by its key: the label above, the word "обязательно" or
// "необязательно" after the input, the message of the last validation under it. `digitsOnly` lets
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

    FieldLabel { text: field.label; width: parent.width }
    OutlinedTextField {
        id: input
        objectName: "registration-" + field.key
        width: parent.width
        text: field.value
        placeholderText: field.hint
        inputMethodHints: field.keyboard
        rightPadding: word.visible ? word.implicitWidth + 24 : 12
        selectByMouse: true
        Accessible.name: field.label
        Accessible.description: field.message.length > 0 ? field.message : (word.visible ? word.text : "")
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
        Label {
            id: word
            objectName: "registration-" + field.key + "Word"
            visible: field.requiredWordShown
            text: field.required ? "обязательно" : "необязательно"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.muted
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
    FieldNote {
        objectName: "registration-" + field.key + "Message"
        width: parent.width
        message: field.message
    }
}
