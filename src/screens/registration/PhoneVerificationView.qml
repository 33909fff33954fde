import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The verification view: the code from the SMS, a new code after the countdown, or back to the form
// to change the number. A card at most 520 pixels wide, centred, scrolling when the window is short.
Page {
    id: view
    required property RegistrationScreenState controller
    objectName: "phoneVerification"
    Accessible.name: "Подтверждение телефона"
    background: Rectangle { color: Theme.surface }
    header: TitleBar { title: "Подтверждение телефона" }

    function focusCode() { codeInput.forceActiveFocus() }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: card.y + card.height + Theme.pageMargin
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { Accessible.name: "Прокрутка" }

        SectionCard {
            id: card
            objectName: "verificationCard"
            x: Math.round((scroll.width - width) / 2)
            y: Math.max(Theme.pageMargin, Math.round(scroll.height / 12))
            width: Math.max(0, Math.min(scroll.width - 2 * Theme.pageMargin, Theme.cardMaxWidth))

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: Theme.spacing

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    code: Theme.iconSms
                    size: Theme.largeIconSize
                }
                Label {
                    Layout.fillWidth: true
                    text: "Введите код из SMS"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.headingSize
                    font.bold: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.role: Accessible.Heading
                }
                Label {
                    objectName: "codeSentLine"
                    Layout.fillWidth: true
                    // The masked number is the service's text.
                    text: view.controller.codeSentText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Column {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 4
                    FieldLabel { text: "Код подтверждения"; width: parent.width }
                    OutlinedTextField {
                        id: codeInput
                        objectName: "phone-verification-code"
                        width: parent.width
                        text: view.controller.codeField
                        // The style hides a centred field's own hint while it has the focus, which
                        // this one has from the start; the hint is drawn here instead.
                        Label {
                            objectName: "codeHint"
                            anchors.fill: parent
                            visible: codeInput.length === 0 && codeInput.preeditText.length === 0
                            text: "000000"
                            textFormat: Text.PlainText
                            font: codeInput.font
                            color: Theme.muted
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            Accessible.ignored: true
                        }
                        horizontalAlignment: TextInput.AlignHCenter
                        font.pixelSize: 20
                        font.letterSpacing: 4
                        // Digits only, for the keyboards that offer one; no one-time-code hint exists here.
                        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                        selectByMouse: true
                        Accessible.name: "Код подтверждения"
                        Accessible.description: view.controller.errorText
                        onTextEdited: {
                            // Digits first, then at most six: a pasted "123 456" comes in whole.
                            const kept = NumberFieldRules.filterInput(text, false).slice(0, 6)
                            if (kept !== text) {
                                const cursor = Math.max(0, cursorPosition - (text.length - kept.length))
                                text = kept
                                cursorPosition = Math.min(cursor, kept.length)
                            }
                            view.controller.codeField = kept
                        }
                        onAccepted: if (!view.controller.busy) view.controller.submit()
                        // The filter above writes the text, which ends its binding: the field
                        // follows the controller's clearing (a resend, a new number) from here.
                        Connections {
                            target: view.controller
                            function onCodeFieldChanged() {
                                if (codeInput.text !== view.controller.codeField)
                                    codeInput.text = view.controller.codeField
                            }
                        }
                    }
                }
                Label {
                    objectName: "verificationError"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: view.controller.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.error
                    font.weight: Font.DemiBold
                }
                BusyButton {
                    objectName: "verification-confirm"
                    Layout.fillWidth: true
                    text: "ПОДТВЕРДИТЬ НОМЕР"
                    iconText: String.fromCharCode(Theme.iconVerified)
                    busy: view.controller.busy
                    onClicked: view.controller.submit()
                }
                BusyButton {
                    objectName: "verification-resend"
                    Layout.fillWidth: true
                    text: view.controller.resendButtonText
                    enabled: view.controller.resendEnabled
                    fillColor: Theme.primaryContainer
                    // Greyed while it counts down, so the countdown does not read as a live button.
                    labelColor: enabled || view.controller.busy ? Theme.textOnPrimaryContainer : Theme.muted
                    onClicked: view.controller.resendCode()
                }
                TextButton {
                    objectName: "verification-edit-phone"
                    Layout.alignment: Qt.AlignHCenter
                    text: "ИЗМЕНИТЬ НОМЕР"
                    enabled: !view.controller.busy
                    onClicked: view.controller.editPhone()
                }
            }
        }
    }
}
