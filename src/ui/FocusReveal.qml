import QtQuick

// Scrolls `flickable` so that the control taking the keyboard focus, when it lies in its content,
// stands in view with a margin; show() does the same for any item of the content. Brought down from
// above, a field of a form section (FormSection) comes with the section's title above it, when the
// title and the field fit in the view together, so that the field is read under its card's heading.
Item {
    id: reveal
    required property Flickable flickable
    property real margin: 16
    visible: false

    // The top of the section titled above `item`, or `item`'s own top when it lies in none.
    function sectionTop(item, top) {
        const f = reveal.flickable
        for (let up = item.parent; up && up !== f.contentItem; up = up.parent)
            if (up.keepsTitleInView === true)
                return Math.min(top, up.mapToItem(f.contentItem, 0, 0).y)
        return top
    }

    function show(item) {
        const f = reveal.flickable
        let inside = item
        while (inside && inside !== f.contentItem)
            inside = inside.parent
        if (!item || !inside)
            return
        const top = item.mapToItem(f.contentItem, 0, 0).y
        const bottom = top + item.height
        if (top - margin < f.contentY) {
            const titled = sectionTop(item, top)
            const from = bottom + margin - (titled - margin) <= f.height ? titled : top
            f.contentY = Math.max(f.originY, from - margin)
        } else if (bottom + margin > f.contentY + f.height) {
            f.contentY = Math.min(f.originY + f.contentHeight - f.height, bottom + margin - f.height)
        }
    }

    Connections {
        target: reveal.Window.window
        enabled: reveal.enabled
        function onActiveFocusItemChanged() { reveal.show(reveal.Window.activeFocusItem) }
    }
}
