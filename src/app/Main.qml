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
            // What is shown now, so a repeated change to the same screen keeps its page.
            property var shownScreen
            property QtObject shownController

            // Only the loading page is compiled with the window: each screen is compiled when it
            // is first shown, so the first frame waits for none of them.
            function show() {
                const gate = window.gate
                const screen = gate.screen
                const controller = screen === AppGate.Update ? gate.updateScreen
                    : screen === AppGate.Registration ? gate.registrationScreen
                    : screen === AppGate.Search ? gate.searchScreen : null
                if (screen === shownScreen && controller === shownController)
                    return
                shownScreen = screen
                shownController = controller
                asynchronous = false
                switch (screen) {
                case AppGate.Loading:
                    sourceComponent = loadingPage
                    return
                case AppGate.LoadFailed:
                    setSource("qrc:/Kestrun/app/LoadFailedPage.qml", { failure: gate.loadFailure })
                    return
                case AppGate.Update:
                    setSource("qrc:/Kestrun/screens/update/AppUpdateScreen.qml", { controller: controller })
                    return
                case AppGate.Registration:
                    setSource("qrc:/Kestrun/screens/registration/RegistrationScreen.qml", { controller: controller })
                    return
                default:
                    // Built over several frames, so the window keeps drawing (the offers read at
                    // start are shown right after). The other screens are made at once: their
                    // forms take keys as soon as they are on screen.
                    asynchronous = true
                    setSource("qrc:/Kestrun/screens/search/SearchScreen.qml", { controller: controller, buildInSteps: true })
                }
            }
            Component.onCompleted: show()

            Binding {
                target: screenLoader.item
                // The screen is told before its page is loaded: the page before it has no failure.
                when: screenLoader.shownScreen === AppGate.LoadFailed && screenLoader.item
                      && "failure" in screenLoader.item
                property: "failure"
                value: window.gate.loadFailure
            }
            Connections {
                target: screenLoader.item
                ignoreUnknownSignals: true
                function onRetryRequested() { window.gate.retryLoad() }
                function onStartOverRequested() { window.gate.startOver() }
            }
        }
    }

    Connections {
        target: window.gate
        function onScreenChanged() {
            // A screen that gives way takes the pages opened over it along.
            navigation.pop(null)
            screenLoader.show()
        }
        // Compiled when first opened, like the gate's screens.
        function onAccountRequested() {
            const controller = window.gate.makeAccountScreen(navigation)
            const page = navigation.push("qrc:/Kestrun/screens/account/AccountScreen.qml",
                                         { controller: controller, focus: true })
            PageOwner.give(controller, page)
            if (page)
                page.back.connect(() => navigation.pop())
        }
    }

    Component {
        id: loadingPage
        Page {
            objectName: "loadingPage"
            background: Rectangle { color: Theme.surface }
            BusyIndicator { anchors.centerIn: parent; running: true; Accessible.name: "Загрузка" }
        }
    }
    TransientMessage { id: transientMessage }
}
