import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The bar at the top of a page with its title.
ToolBar {
    id: bar
    property string title: ""
    Material.background: Theme.primary
    Material.foreground: Theme.textOnPrimary
    Label {
        objectName: "pageTitle"
        anchors.verticalCenter: parent.verticalCenter
        x: Theme.pageMargin
        width: parent.width - 2 * Theme.pageMargin
        text: bar.title
        textFormat: Text.PlainText
        font.pixelSize: Theme.toolbarTitleSize
        font.bold: true
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: bar.title
    }
}
