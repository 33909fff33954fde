import QtQuick
import QtQuick.Controls.Material
import Kestrun

// A drop-down of texts. `name` names the drop-down itself (for the keyboard and tests); choosing an
// option emits chosen with it.
Column {
    id: select
    property string name: ""
    property string label: ""
    property string value: ""
    property var options: []
    property string note: ""
    // The message of the last validation, shown in place of the note.
    property string message: ""
    readonly property bool formField: true
    signal chosen(string option)
    function takeFocus() { box.forceActiveFocus() }
    signal chosenAt(int index)
    // Return or Enter while the list is closed: in a form they submit it, as in a text field.
    signal submitted()
    objectName: name + "Field"
    spacing: 4

    FieldLabel { text: select.label; width: parent.width }
    ComboBox {
        id: box
        // What a click and the accessibility press both do: the list opens.
        signal listOpened()
        objectName: select.name
        width: parent.width
        model: select.options
        currentIndex: select.options.indexOf(select.value)
        focusPolicy: Qt.StrongFocus
        // The label is its name; the option shown is read after it as its value (accessible_controls.cpp).
        Accessible.name: select.label
        Accessible.description: select.message
        Accessible.onPressAction: if (box.enabled) box.popup.open()
        popup.onAboutToShow: box.listOpened()
        Keys.onReturnPressed: event => box.submitByKey(event)
        Keys.onEnterPressed: event => box.submitByKey(event)
        function submitByKey(event) {
            // With the list open the key picks the option, as the box itself does it.
            if (box.popup.visible) {
                event.accepted = false
                return
            }
            if (!event.isAutoRepeat)
                select.submitted()
        }
        // Drawn here: the style's list background relies on an effect the software renderer lacks,
        // which left the options floating over the form.
        popup.background: Rectangle { color: Theme.card; radius: 6; border.color: Theme.outline }
        onActivated: index => {
            if (index >= 0 && index < select.options.length) {
                select.chosen(select.options[index])
                select.chosenAt(index)
            }
            // The choice shown is the value held, also when it was refused: the box's own pick
            // would otherwise replace the binding for good.
            box.currentIndex = Qt.binding(() => select.options.indexOf(select.value))
        }
        // Outlined as the text fields beside it are, so that the form's rows read as one set of boxes.
        topInset: 0
        bottomInset: 0
        implicitHeight: sizing.implicitHeight
        background: Rectangle {
            color: "white"
            radius: 6
            border.width: box.activeFocus ? 2 : 1
            border.color: box.activeFocus ? Theme.primary : Theme.outline
        }
        // The arrow comes from the icon font: the style's arrow image keeps a texture per window that
        // is never freed (Qt 6.4, software renderer).
        indicator: Icon {
            x: box.width - width - 8
            y: (box.height - height) / 2
            width: 24
            height: 24
            code: Theme.iconDropDown
            color: box.enabled ? Theme.focusRing : Theme.muted
        }
        // The options as plain rows: the style's rows are menu items whose check image keeps its
        // texture likewise.
        delegate: ItemDelegate {
            required property int index
            required property string modelData
            width: ListView.view ? ListView.view.width : box.width
            text: modelData
            highlighted: box.highlightedIndex === index
            hoverEnabled: box.hoverEnabled
        }
        // Shows the choice as plain text; the drop-down itself carries the accessible name.
        contentItem: Label {
            leftPadding: 12
            rightPadding: box.indicator ? box.indicator.width : 0
            text: box.displayText
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        FocusRing { control: box; radius: 4 }
    }
    // Never shown: gives the drop-down the height of a text field.
    OutlinedTextField { id: sizing; visible: false }
    FieldNote { note: select.note; message: select.message; width: parent.width; objectName: select.name + "Note" }
}
