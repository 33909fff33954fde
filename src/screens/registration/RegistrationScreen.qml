import QtQuick
import QtQuick.Controls.Material
import Kestrun

// What a user sees until the machine has a registered profile: the registration form, then the
// phone verification while the service's challenge is held. Both views stay made, so the form keeps
// every field as the user left it.
FocusScope {
    id: screen
    required property RegistrationScreenState controller
    objectName: "registrationScreen"
    Accessible.name: controller.hasChallenge ? "Подтверждение телефона" : "Регистрация"

    Connections {
        target: screen.controller
        function onTransientMessage(text) { message.show(text) }
    }

    RegistrationForm {
        id: formView
        anchors.fill: parent
        controller: screen.controller
        visible: !screen.controller.hasChallenge
        // The form's first control holds the keyboard at first and after "ИЗМЕНИТЬ НОМЕР".
        Component.onCompleted: if (visible) focusFirst()
        onVisibleChanged: if (visible) focusFirst()
    }
    PhoneVerificationView {
        id: verificationView
        anchors.fill: parent
        controller: screen.controller
        visible: screen.controller.hasChallenge
        // The code field takes the keyboard when the view opens.
        onVisibleChanged: if (visible) focusCode()
    }

    TransientMessage { id: message; objectName: "transientMessage" }
}
