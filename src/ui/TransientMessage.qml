import QtQuick
import QtQuick.Controls.Material

// The message at the bottom of the window: shown for 4 seconds; a newer one replaces it.
ToolTip {
    id: message
    function show(text) {
        message.text = text
        message.open()
        hideTimer.restart()
    }
    x: (parent.width - width) / 2
    y: parent.height - height - 24
    timeout: -1
    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: message.close()
    }
}
