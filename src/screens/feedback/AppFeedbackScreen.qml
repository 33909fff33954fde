import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The feedback page (in Uzbek): the verdicts, the suggestion for "needs_changes", the rating, the
// notice and the send button. One centred column scrolls; only the back control stays usable while
// the feedback is sent.
Page {
    id: page
    required property AppFeedbackScreenState controller
    objectName: "feedbackScreen"
    Accessible.name: "Дастурни баҳолаш"
    background: Rectangle { color: Theme.surface }

    readonly property real columnWidth: Math.max(0, Math.min(width - 2 * Theme.pageMargin, 720))

    StackView.onRemoved: controller.leave()

    Connections {
        target: page.controller
        function onSuggestionRequested(initialText) {
            const dialog = suggestionDialog.createObject(page, { initialText: initialText })
            dialog.open()
        }
        function onSent() {
            if (page.StackView.view)
                page.StackView.view.pop()
        }
    }
    Component {
        id: suggestionDialog
        SuggestionDialog { controller: page.controller }
    }

    header: TitleBar {
        title: "Дастурни баҳолаш"
        backText: "Орқага"
        onBackClicked: page.StackView.view.pop()
    }

    // The control that takes the keyboard focus is scrolled into view.
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            const item = page.Window.activeFocusItem
            let inside = item
            while (inside && inside !== flick.contentItem)
                inside = inside.parent
            if (!item || !inside)
                return
            const top = item.mapToItem(flick.contentItem, 0, 0).y
            if (top - 16 < flick.contentY)
                flick.contentY = Math.max(0, top - 16)
            else if (top + item.height + 16 > flick.contentY + flick.height)
                flick.contentY = top + item.height + 16 - flick.height
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pageMargin
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { Accessible.name: "Прокрутка" }

        ColumnLayout {
            id: column
            x: (flick.width - width) / 2
            y: Theme.pageMargin
            width: page.columnWidth
            spacing: Theme.spacing

            Label {
                text: "KESTRUN Driver ҳақида фикрингиз"
                textFormat: Text.PlainText
                font.pixelSize: Theme.titleSize
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Repeater {
                model: page.controller.verdicts
                VerdictButton {
                    required property var modelData
                    objectName: "verdict_" + modelData.key
                    Layout.fillWidth: true
                    text: modelData.label
                    chosen: page.controller.category === modelData.key
                    enabled: !page.controller.sending
                    onClicked: page.controller.choose(modelData.key)
                }
            }

            SectionCard {
                objectName: "commentCard"
                visible: page.controller.category === "needs_changes"
                Layout.fillWidth: true
                padding: Theme.spacing
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 4
                    Label {
                        objectName: "comment"
                        text: page.controller.comment
                        textFormat: Text.PlainText
                        // Whole, however long: the page scrolls.
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    TextButton {
                        objectName: "editCommentButton"
                        text: "Изоҳни таҳрирлаш"
                        enabled: !page.controller.sending
                        onClicked: page.controller.choose("needs_changes")
                    }
                }
            }

            Select {
                name: "ratingSelect"
                Layout.fillWidth: true
                label: "Баҳо: 1 дан 5 гача"
                options: page.controller.ratingOptions
                value: page.controller.rating > 0 ? page.controller.ratingOptions[page.controller.rating - 1] : ""
                message: page.controller.ratingError
                enabled: !page.controller.sending
                onChosenAt: index => page.controller.chooseRating(index + 1)
            }

            Label {
                objectName: "notice"
                text: "Баҳо, танланган фикр, изоҳ, исмингиз, мижоз ID, дастур версияси ва платформа KESTRUN администраторига юборилади. Улар Google Play тест натижаларини тушунтиришда ишлатилиши мумкин; дўконда оммавий отзыв сифатида чоп этилмайди. Қайта юбориш аввалги фикрингизни янгилайди."
                textFormat: Text.PlainText
                color: Theme.muted
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Label {
                objectName: "message"
                visible: text.length > 0
                text: page.controller.message
                textFormat: Text.PlainText
                color: Theme.error
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            BusyButton {
                objectName: "sendButton"
                Layout.fillWidth: true
                text: page.controller.sending ? "ЮБОРИЛМОҚДА…" : "АДМИНИСТРАТОРГА ЮБОРИШ"
                iconText: String.fromCharCode(Theme.iconSend)
                busy: page.controller.sending
                onClicked: page.controller.submit()
            }
        }
    }
}
