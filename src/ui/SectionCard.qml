import QtQuick
import QtQuick.Controls.Material

// A white card with rounded corners and a soft shadow, holding a column of content.
Pane {
    Material.elevation: 2
    Material.background: Theme.card
    padding: 24
}
