import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The application window; the gate decides what fills it.
AppWindow {
    id: window
    required property AppGate gate
    visible: true

    function showMessage(text) { transientMessage.show(text) }

    StackView {
        id: navigation
        objectName: "navigation"
        anchors.fill: parent
        // The screen on top holds the keyboard focus; its first control takes it.
        focus: true
        initialItem: Loader {
            id: screenLoader
            objectName: "gateScreen"
            focus: true
            sourceComponent: {
                switch (window.gate.screen) {
                case AppGate.Update: return updateScreen
                case AppGate.Loading: return loadingPage
                case AppGate.LoadFailed: return loadFailedPage
                case AppGate.Registration: return registrationScreen
                default: return searchScreen
                }
            }
        }
    }

    Connections {
        target: window.gate
        function onScreenChanged() {
            // A screen that gives way takes the pages opened over it along.
            navigation.pop(null)
        }
        function onAccountRequested() { navigation.push(accountScreen) }
    }

    Component {
        id: updateScreen
        AppUpdateScreen { controller: window.gate.updateScreen }
    }
    Component {
        id: loadingPage
        Page {
            objectName: "loadingPage"
            background: Rectangle { color: Theme.surface }
            BusyIndicator { anchors.centerIn: parent; running: true; Accessible.name: "Загрузка" }
        }
    }
    Component {
        id: loadFailedPage
        LoadFailedPage {
            failure: window.gate.loadFailure
            onRetryRequested: window.gate.retryLoad()
            onStartOverRequested: window.gate.startOver()
        }
    }
    Component {
        id: registrationScreen
        RegistrationScreen { controller: window.gate.registrationScreen }
    }
    Component {
        id: searchScreen
        SearchScreen { controller: window.gate.searchScreen }
    }
    Component {
        id: accountScreen
        AccountScreen {
            id: account
            controller: window.gate.makeAccountScreen(account)
            onBack: navigation.pop()
            focus: true
        }
    }

    TransientMessage { id: transientMessage }
}
