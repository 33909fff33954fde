import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The bar at the top of a page with its title.
ToolBar {
    id: bar
    property string title: ""
    implicitHeight: 56
    // Drawn here: the style's bar relies on an elevation effect the software renderer lacks.
    background: Rectangle { color: Theme.primary }
    Label {
        objectName: "pageTitle"
        anchors.verticalCenter: parent.verticalCenter
        x: Theme.pageMargin
        width: parent.width - 2 * Theme.pageMargin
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
