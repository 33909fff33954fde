import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The registration view: who the user is, their data, contacts and fleet, in one scrolling column
// at most 900 pixels wide. Cards follow the role and profile type at once; validation runs only when
// the main button is pressed.
Page {
    id: form
    required property RegistrationScreenState controller
    objectName: "registrationForm"
    Accessible.name: "Регистрация"
    background: Rectangle { color: Theme.surface }
    header: TitleBar { title: "Регистрация" }

    // Where the keyboard starts, and comes back to after "ИЗМЕНИТЬ НОМЕР".
    function focusFirst() { roleSelect.takeFocus() }

    // The control that takes the keyboard focus is scrolled into view.
    FocusReveal { id: focusReveal; flickable: scroll; enabled: form.visible }

    Flickable {
        id: scroll
        objectName: "registrationScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pageMargin
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { Accessible.name: "Прокрутка формы" }

        ColumnLayout {
            id: column
            x: Math.round((scroll.width - width) / 2)
            y: Theme.pageMargin
            width: Math.max(0, Math.min(scroll.width - 2 * Theme.pageMargin, 900))
            spacing: 16

            Label {
                objectName: "heading"
                Layout.fillWidth: true
                text: "Создайте профиль"
                textFormat: Text.PlainText
                font.pixelSize: Theme.headingSize
                font.bold: true
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
            Label {
                Layout.fillWidth: true
                Layout.topMargin: -8
                text: "Расскажите, кто вы. Приложение покажет только нужные вам функции."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.muted
            }

            SectionCard {
                objectName: "whoCard"
                Layout.fillWidth: true
                FormSection {
                    width: parent.width
                    iconCode: Theme.iconPerson
                    title: "Кто вы?"
                    Select {
                        id: roleSelect
                        name: "registration-role"
                        label: "Роль"
                        value: form.controller.role
                        options: form.controller.roleOptions
                        message: form.controller.roleError
                        onChosen: option => form.controller.chooseRole(option)
                    }
                    Select {
                        id: entityTypeSelect
                        name: "registration-entity-type"
                        label: "Тип профиля"
                        value: form.controller.entityType
                        options: form.controller.entityTypeOptions
                        message: form.controller.entityTypeError
                        onChosen: option => form.controller.chooseEntityType(option)
                    }
                    Connections {
                        target: form.controller
                        function onFormRefused(firstFault) {
                            if (firstFault === "role")
                                roleSelect.takeFocus()
                            else if (firstFault === "entity-type")
                                entityTypeSelect.takeFocus()
                        }
                    }
                }
            }

            SectionCard {
                objectName: "personalCard"
                Layout.fillWidth: true
                visible: form.controller.entityType.length > 0 && !form.controller.isCompany
                FormSection {
                    width: parent.width
                    iconCode: Theme.iconPerson
                    title: "Личные данные"
                    RegistrationField { controller: form.controller; key: "surname"; label: "Фамилия" }
                    RegistrationField { controller: form.controller; key: "name"; label: "Имя" }
                    RegistrationField { controller: form.controller; key: "patronymic"; label: "Отчество" }
                }
            }

            SectionCard {
                objectName: "companyCard"
                Layout.fillWidth: true
                visible: form.controller.isCompany
                FormSection {
                    width: parent.width
                    iconCode: Theme.iconCompany
                    title: "Данные компании"
                    RegistrationField { controller: form.controller; key: "company"; label: "Полное название компании" }
                    RegistrationField { controller: form.controller; key: "taxId"; label: "ИНН / налоговый номер" }
                    RegistrationField { controller: form.controller; key: "registration"; label: "Регистрационный номер" }
                    RegistrationField { controller: form.controller; key: "address"; label: "Юридический адрес" }
                    RegistrationField { controller: form.controller; key: "contact"; label: "Ответственное лицо" }
                    RegistrationField {
                        controller: form.controller; key: "email"; label: "E-mail"
                        keyboard: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    }
                    RegistrationField { controller: form.controller; key: "logo"; label: "Ссылка или путь к логотипу" }
                }
            }

            SectionCard {
                objectName: "contactsCard"
                Layout.fillWidth: true
                visible: form.controller.entityType.length > 0
                FormSection {
                    width: parent.width
                    iconCode: Theme.iconPhone
                    title: "Контакты"
                    RegistrationField {
                        controller: form.controller; key: "phone1"; label: "Основной телефон"
                        hint: "+998 90 123 45 67"
                        keyboard: Qt.ImhDialableCharactersOnly
                        requiredWordShown: false
                    }
                    Label {
                        width: parent.width
                        text: "Какие мессенджеры есть на этом номере?"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: form.controller.messengerOptions
                            ToggleChip {
                                required property string modelData
                                objectName: "registration-messenger-" + modelData
                                text: modelData
                                checked: form.controller.chosenMessengers.indexOf(modelData) >= 0
                                onToggled: form.controller.toggleMessenger(modelData)
                            }
                        }
                    }
                    RegistrationField {
                        controller: form.controller; key: "phone2"; label: "Второй телефон"
                        keyboard: Qt.ImhDialableCharactersOnly
                    }
                    RegistrationField {
                        controller: form.controller; key: "phone3"; label: "Третий телефон"
                        keyboard: Qt.ImhDialableCharactersOnly
                    }
                }
            }

            SectionCard {
                objectName: "fleetCard"
                Layout.fillWidth: true
                visible: form.controller.hasFleet
                FormSection {
                    width: parent.width
                    iconCode: Theme.iconTruck
                    title: "Автопарк"
                    RegistrationField {
                        controller: form.controller; key: "vehicleCount"; label: "Количество машин"
                        keyboard: Qt.ImhDigitsOnly
                        digitsOnly: true
                    }
                    Label {
                        width: parent.width
                        text: "Типы машин (можно выбрать несколько)"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: form.controller.vehicleTypeOptions
                            ToggleChip {
                                required property string modelData
                                required property int index
                                // By place in the list: test tools find items by ASCII names.
                                objectName: "registration-vehicle-" + index
                                text: modelData
                                checked: form.controller.chosenVehicleTypes.indexOf(modelData) >= 0
                                onToggled: form.controller.toggleVehicleType(modelData)
                            }
                        }
                    }
                    Label {
                        width: parent.width
                        text: "Госномера машин не требуются."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: Theme.muted
                    }
                }
            }

            BusyButton {
                objectName: "registration-submit"
                Layout.fillWidth: true
                text: "ЗАВЕРШИТЬ РЕГИСТРАЦИЮ"
                iconText: String.fromCharCode(Theme.iconCheck)
                busy: form.controller.busy
                onClicked: form.controller.submit()
            }
            // Why the last attempt came to nothing (no network, the service refused); gone at the next.
            Label {
                objectName: "registration-error"
                Layout.fillWidth: true
                visible: text.length > 0
                text: form.controller.hasChallenge ? "" : form.controller.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.error
                font.weight: Font.DemiBold
                // Under the button a driver just pressed, perhaps at the window's lower edge: shown
                // once the column has made room for it.
                onTextChanged: if (text.length > 0) revealLater.restart()
                Timer { id: revealLater; interval: 50; onTriggered: focusReveal.show(parent) }
            }
            TextButton {
                objectName: "registration-privacy"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                link: true
                iconCode: Theme.iconPrivacy
                text: "Политика конфиденциальности"
                onClicked: form.controller.openPrivacyPolicy()
            }
        }
    }
}
