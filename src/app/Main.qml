import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrun

// The application window; the gate decides what fills it.
ApplicationWindow {
    id: window
    required property AppGate gate
    width: 1280
    height: 800
    minimumWidth: 640
    minimumHeight: 480
    visible: true
    title: "KESTRUN Driver"
    font.family: Theme.fontFamily
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    color: Theme.surface

    function showMessage(text) { transientMessage.show(text) }

    StackView {
        id: navigation
        anchors.fill: parent
        initialItem: Loader {
            id: screenLoader
            objectName: "gateScreen"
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
            BusyIndicator { anchors.centerIn: parent; running: true }
        }
    }
    Component {
        id: loadFailedPage
        LoadFailedPage { gate: window.gate }
    }
    Component {
        id: registrationScreen
        RegistrationScreen {}
    }
    Component {
        id: searchScreen
        SearchScreen { gate: window.gate }
    }
    Component {
        id: accountScreen
        AccountScreen { gate: window.gate; onBack: navigation.pop() }
    }

    TransientMessage { id: transientMessage }
}
