pragma Singleton
import QtQuick

// Colours and type of the application: a light theme from the seed colour 0xFF176B43.
QtObject {
    readonly property color seed: "#176B43"
    readonly property color primary: "#176B43"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color surface: "#F6FBF6"
    readonly property color card: "#FFFFFF"
    readonly property color error: "#BA1A1A"
    readonly property color muted: "#5F6B62"
    readonly property color outline: "#BFC9C1"
    readonly property string fontFamily: "Segoe UI"
}
