import QtQuick
import Kestrun

// Lays its fields out in equal columns by its width: three from 760 pixels, two from 480, else one;
// gaps of 12 across and down, filled left to right.
Flow {
    id: fields
    readonly property int columns: width >= 760 ? 3 : width >= 480 ? 2 : 1
    readonly property real columnWidth: (width - spacing * (columns - 1)) / columns
    spacing: 12

    function place() {
        for (let i = 0; i < children.length; ++i)
            if (children[i].formField === true)
                children[i].width = columnWidth
    }
    onColumnWidthChanged: place()
    onChildrenChanged: place()
    Component.onCompleted: place()
}
