import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The suggestion for "needs_changes": a field of three lines growing to six, at most 2000 characters
// typed, with its counter. A click outside does not close it; Escape cancels as "БЕКОР ҚИЛИШ" does.
// Made for each opening and destroyed when closed, so its text goes with it.
CardDialog {
    id: dialog
    required property AppFeedbackScreenState controller
    property string initialText: ""
    property string error: ""
    objectName: "suggestionDialog"
    title: "Қандай ўзгартириш керак?"
    width: Math.min(parent.width - 2 * Theme.pageMargin, 560)
    closePolicy: Popup.CloseOnEscape

    onOpened: field.forceActiveFocus()
    // Answered as the dialog starts to close: a dialog opened again before this one has faded out
    // must not receive its cancel.
    onAboutToHide: dialog.controller.cancelSuggestion()
    onClosed: Qt.callLater(dialog.destroy)

    function save() {
        error = controller.saveSuggestion(field.text)
        if (error.length === 0)
            close()
    }

    ColumnLayout {
        width: parent.width
        spacing: 4
        FieldLabel { text: "Таклифингиз ёки хулосангиз"; Layout.fillWidth: true }
        FontMetrics { id: metrics; font: field.font }
        Flickable {
            id: scroller
            readonly property real lines: Math.max(3, Math.min(6, field.lineCount))
            Layout.fillWidth: true
            Layout.preferredHeight: lines * metrics.lineSpacing + field.topPadding + field.bottomPadding
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { Accessible.name: "Прокрутка изоҳ" }
            TextArea.flickable: TextArea {
                id: field
                objectName: "suggestionField"
                text: dialog.initialText
                placeholderText: "Пароль ва махфий маълумотларни ёзманг"
                wrapMode: TextArea.Wrap
                selectByMouse: true
                focus: true
                leftPadding: 12
                rightPadding: 12
                topPadding: 10
                bottomPadding: 10
                Accessible.name: "Таклифингиз ёки хулосангиз"
                background: Rectangle {
                    color: "white"
                    radius: 6
                    border.width: field.activeFocus ? 2 : 1
                    border.color: dialog.error.length > 0 ? Theme.error
                                : field.activeFocus ? Theme.primary : Theme.outline
                }
                // The typing limit counts characters as the user sees them. Input beyond it is
                // refused; what was typed before stays whole.
                property string accepted: dialog.initialText
                onTextChanged: {
                    if (text === accepted)
                        return
                    const edit = dialog.controller.limitEdit(accepted, text)
                    accepted = edit.text
                    if (edit.text !== text) {
                        text = edit.text
                        cursorPosition = edit.cursor
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            FieldNote {
                objectName: "suggestionError"
                message: dialog.error
                Layout.fillWidth: true
            }
            Item { Layout.fillWidth: dialog.error.length === 0 }
            Label {
                objectName: "suggestionCounter"
                text: dialog.controller.typedLength(field.text) + " / " + dialog.controller.suggestionLimit
                font.pixelSize: 12
                color: Theme.muted
            }
        }
    }

    footer: Item {
        implicitHeight: actions.implicitHeight + Theme.cardPadding
        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: Theme.cardPadding
            anchors.top: parent.top
            spacing: Theme.iconGap
            TextButton {
                objectName: "cancelSuggestionButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "БЕКОР ҚИЛИШ"
                onClicked: dialog.close()
            }
            BusyButton {
                objectName: "saveSuggestionButton"
                text: "САҚЛАШ"
                onClicked: dialog.save()
            }
        }
    }
}
