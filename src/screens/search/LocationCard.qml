import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The line of the nearby suggestion: a spinner while locating, else a location mark (crossed out
// when the list does not show offers nearby) and the control that locates again. Tinted while the
// list shows offers nearby.
Pane {
    id: locationCard
    property string message: ""
    property bool locating: false
    property bool nearbyShown: false
    signal refreshRequested()

    objectName: "locationCard"
    padding: 12
    leftPadding: 16
    background: Rectangle {
        objectName: "locationCardBackground"
        color: locationCard.nearbyShown ? Theme.primaryContainer : Theme.card
        radius: Theme.cardRadius
        border.color: locationCard.nearbyShown ? Theme.primaryContainer : Theme.outline
        border.width: 1
    }

    contentItem: Item {
        implicitHeight: Math.max(line.implicitHeight, Theme.textControlHeight)
        Item {
            id: mark
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            BusyIndicator {
                anchors.fill: parent
                padding: 0
                visible: locationCard.locating
                running: locationCard.locating
                Accessible.name: "Определяем геопозицию"
            }
            Icon {
                objectName: "locationMark"
                anchors.centerIn: parent
                visible: !locationCard.locating
                code: locationCard.nearbyShown ? Theme.iconLocation : Theme.iconLocationOff
                color: locationCard.nearbyShown ? Theme.textOnPrimaryContainer : Theme.muted
            }
        }
        Label {
            id: line
            objectName: "locationMessage"
            anchors.left: mark.right
            anchors.leftMargin: 12
            anchors.right: refresh.visible ? refresh.left : parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: locationCard.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: locationCard.nearbyShown ? Theme.textOnPrimaryContainer : Theme.muted
        }
        IconButton {
            id: refresh
            objectName: "locationRefresh"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !locationCard.locating
            iconCode: Theme.iconRefresh
            iconColor: locationCard.nearbyShown ? Theme.textOnPrimaryContainer : Theme.primary
            toolTip: "Обновить геопозицию"
            onClicked: locationCard.refreshRequested()
        }
    }
}
