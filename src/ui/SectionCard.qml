import QtQuick
import QtQuick.Controls.Material

// A white card with rounded corners and a thin border, holding a column of content. Drawn without
// shader effects, so it looks the same on every renderer.
Pane {
    padding: Theme.cardPadding
    background: Rectangle {
        color: Theme.card
        radius: Theme.cardRadius
        border.color: Theme.outline
        border.width: 1
    }
}
