import QtQuick
import QtQuick.Controls.Material

// A modal dialog drawn as one card: the style's background relies on an effect the software renderer
// lacks, and the style's title carries a square background of its own that would cover the card's
// rounded corners and border.
Dialog {
    id: dialog
    anchors.centerIn: parent
    modal: true
    focus: true
    // The control that takes the keyboard focus when the dialog opens, so its first answer is one
    // key away; when the dialog closes, the focus goes back where it was.
    property Item initialFocus: null
    property Item focusBefore: null
    onAboutToShow: focusBefore = dialog.Window.activeFocusItem
    onOpened: if (initialFocus) initialFocus.forceActiveFocus(Qt.TabFocusReason)
    onClosed: {
        if (focusBefore && focusBefore.visible)
            focusBefore.forceActiveFocus()
        focusBefore = null
    }
    background: Rectangle { color: Theme.card; radius: Theme.cardRadius; border.color: Theme.outline }
    header: Label {
        objectName: "dialogTitle"
        visible: dialog.title.length > 0
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.bold: true
        font.pixelSize: Theme.toolbarTitleSize
        padding: Theme.cardPadding
        bottomPadding: 0
    }
}
