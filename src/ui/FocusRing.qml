import QtQuick
import QtQuick.Templates as T
import Kestrun

// The keyboard focus of a control: a ring just outside its background, shown while the keyboard is
// in use (the focus came by Tab, or Tab was pressed since), not after a click. Place it inside the
// control's background.
Rectangle {
    required property T.Control control
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -Theme.focusRingGap
    radius: (parent.radius !== undefined ? parent.radius : 0) + Theme.focusRingGap
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
    visible: control.activeFocus && (control.visualFocus || FocusCues.keyboard)
}
