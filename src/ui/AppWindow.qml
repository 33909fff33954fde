import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The application's frame: title, theme and type. Every window of the application (and of the view
// tests) is one, so each screen looks the same wherever it is shown.
ApplicationWindow {
    width: 1280
    height: 800
    minimumWidth: 640
    minimumHeight: 480
    title: "KESTRUN Driver"
    // Texts stand as written: the style would capitalise every button.
    font.family: Theme.fontFamily
    font.capitalization: Font.MixedCase
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    color: Theme.surface
}
