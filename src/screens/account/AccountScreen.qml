import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The profile page: who the user is, the client identifier to copy, the ways to the feedback page,
// the store and the two web pages, and the deletion of the account. One centred column scrolls.
Page {
    id: page
    required property AccountScreenState controller
    signal back()
    objectName: "accountScreen"
    Accessible.name: "Профиль и данные"
    background: Rectangle { color: Theme.surface }

    readonly property real columnWidth: Math.max(0, Math.min(width - 2 * Theme.pageMargin, 720))

    StackView.onRemoved: controller.leave()

    Connections {
        target: page.controller
        function onDeletionConfirmationRequested() { deleteDialog.open() }
        function onReturnToFirstPage() {
            if (page.StackView.view)
                page.StackView.view.pop(null)
        }
        function onTransientMessage(text) { message.show(text) }
    }

    // Only from the top of the stack: a second press before the first page has come in (a screen
    // reader's press is not stopped by the transition, as a click is) opens nothing more.
    function openFeedback() {
        const view = page.StackView.view
        if (!view || view.currentItem !== page || view.busy)
            return
        // Compiled when first opened; the page owns its controller.
        const controller = page.controller.makeFeedbackScreen(view)
        const feedback = view.push("qrc:/Kestrun/screens/feedback/AppFeedbackScreen.qml",
                                   { controller: controller, focus: true })
        PageOwner.give(controller, feedback)
    }

    header: TitleBar {
        title: "Профиль и данные"
        backText: "Назад"
        onBackClicked: page.back()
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

            SectionCard {
                objectName: "profileCard"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 16

                    RowLayout {
                        spacing: Theme.spacing
                        Icon { code: Theme.iconPerson }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Label {
                                objectName: "displayName"
                                text: page.controller.displayName
                                textFormat: Text.PlainText
                                font.pixelSize: 18
                                font.bold: true
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Label {
                                objectName: "role"
                                text: page.controller.role
                                textFormat: Text.PlainText
                                color: Theme.muted
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                    }
                    RowLayout {
                        spacing: Theme.spacing
                        Icon { code: Theme.iconPhone }
                        Label {
                            objectName: "primaryPhone"
                            text: page.controller.primaryPhone
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    RowLayout {
                        spacing: Theme.spacing
                        Icon { code: Theme.iconBadge }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Label { text: "Клиентский ID"; color: Theme.muted; font.pixelSize: 13 }
                            // Selectable with the pointer; the button beside it copies it whole.
                            TextEdit {
                                objectName: "clientId"
                                text: page.controller.clientId
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                activeFocusOnPress: true
                                wrapMode: TextEdit.WrapAnywhere
                                font.family: "monospace"
                                font.pixelSize: 15
                                color: Theme.focusRing
                                selectionColor: Theme.primaryContainer
                                selectedTextColor: Theme.textOnPrimaryContainer
                                Layout.fillWidth: true
                                // Read as a read-only field: its label, then the identifier as its value.
                                Accessible.role: Accessible.EditableText
                                Accessible.name: "Клиентский ID"
                                Accessible.readOnly: true
                                Accessible.selectableText: true
                            }
                        }
                        IconButton {
                            objectName: "copyIdButton"
                            iconCode: Theme.iconCopy
                            toolTip: "Скопировать ID"
                            onClicked: page.controller.copyClientId()
                        }
                    }
                }
            }

            BusyButton {
                objectName: "feedbackButton"
                Layout.fillWidth: true
                text: "ОТЗЫВ АДМИНИСТРАТОРУ"
                iconText: String.fromCharCode(Theme.iconReview)
                onClicked: page.openFeedback()
            }

            AppReviewCard {
                Layout.fillWidth: true
                controller: page.controller.reviewCard
            }

            BusyButton {
                objectName: "privacyButton"
                Layout.fillWidth: true
                text: "ПОЛИТИКА КОНФИДЕНЦИАЛЬНОСТИ"
                iconText: String.fromCharCode(Theme.iconPrivacy)
                outlined: true
                fillColor: Theme.card
                labelColor: Theme.primary
                onClicked: page.controller.openPrivacyPage()
            }
            BusyButton {
                objectName: "deletionPageButton"
                Layout.fillWidth: true
                text: "СТРАНИЦА УДАЛЕНИЯ АККАУНТА"
                iconText: String.fromCharCode(Theme.iconOpenInNew)
                outlined: true
                fillColor: Theme.card
                labelColor: Theme.primary
                onClicked: page.controller.openDeletionPage()
            }
            DangerButton {
                objectName: "deleteButton"
                Layout.fillWidth: true
                text: "УДАЛИТЬ АККАУНТ"
                iconText: String.fromCharCode(Theme.iconDelete)
                busy: page.controller.deleting
                onClicked: page.controller.deleteAccount()
            }
        }
    }

    CardDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: "Удалить аккаунт?"
        width: Math.min(page.width - 2 * Theme.pageMargin, 460)
        // A click outside (or Escape) closes it without an answer.
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        // Answered as it starts to close, before a later question could be asked.
        onAboutToHide: page.controller.answerDeletion(AccountScreenState.Dismissed)

        Label {
            objectName: "deleteDialogText"
            width: parent.width
            text: "Имя, телефоны, данные профиля и ваши жалобы будут удалены."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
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
                    objectName: "cancelDeleteButton"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "ОТМЕНА"
                    focus: true
                    onClicked: {
                        page.controller.answerDeletion(AccountScreenState.No)
                        deleteDialog.close()
                    }
                }
                DangerButton {
                    objectName: "confirmDeleteButton"
                    text: "УДАЛИТЬ НАВСЕГДА"
                    onClicked: {
                        page.controller.answerDeletion(AccountScreenState.Yes)
                        deleteDialog.close()
                    }
                }
            }
        }
    }

    TransientMessage { id: message; objectName: "transientMessage" }
}
