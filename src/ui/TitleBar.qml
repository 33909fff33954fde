import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The bar at the top of a page, the same on every page that has one: 56 pixels high, the title in
// bold, and, on a page pushed onto the navigation stack, the back control before it.
ToolBar {
    id: bar
    property string title: ""
    // The back control's tooltip and accessible name; empty for a page with no way back.
    property string backText: ""
    signal backClicked()
    implicitHeight: 56
    // Drawn here: the style's bar relies on an elevation effect the software renderer lacks.
    background: Rectangle { color: Theme.primary }
    IconButton {
        id: back
        objectName: "backButton"
        visible: bar.backText.length > 0
        // The page's first control: its keyboard focus starts here.
        focus: visible
        x: Theme.pageMargin / 2
        anchors.verticalCenter: parent.verticalCenter
        iconCode: Theme.iconBack
        iconColor: Theme.textOnPrimary
        toolTip: bar.backText
        onClicked: bar.backClicked()
    }
    Label {
        objectName: "pageTitle"
        anchors.verticalCenter: parent.verticalCenter
        x: back.visible ? back.x + back.width + Theme.iconGap : Theme.pageMargin
        width: parent.width - x - Theme.pageMargin
        text: bar.title
        textFormat: Text.PlainText
        font.pixelSize: Theme.toolbarTitleSize
        font.bold: true
        color: Theme.textOnPrimary
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: bar.title
    }
}
