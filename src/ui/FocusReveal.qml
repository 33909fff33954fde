import QtQuick

// Scrolls `flickable` so that the control taking the keyboard focus, when it lies in its content,
// stands in view with a margin; show() does the same for any item of the content.
Item {
    id: reveal
    required property Flickable flickable
    property real margin: 16
    visible: false

    function show(item) {
        const f = reveal.flickable
        let inside = item
        while (inside && inside !== f.contentItem)
            inside = inside.parent
        if (!item || !inside)
            return
        const top = item.mapToItem(f.contentItem, 0, 0).y
        if (top - margin < f.contentY)
            f.contentY = Math.max(f.originY, top - margin)
        else if (top + item.height + margin > f.contentY + f.height)
            f.contentY = Math.min(f.originY + f.contentHeight - f.height, top + item.height + margin - f.height)
    }

    Connections {
        target: reveal.Window.window
        enabled: reveal.enabled
        function onActiveFocusItemChanged() { reveal.show(reveal.Window.activeFocusItem) }
    }
}
