import QtQuick
import QtQuick.Controls.Material
import Kestrun

// The head of the search screen: the brand tile and title on the left; the feed's status chip, the
// date line and the account button on the right, moved under the left half when the line is short.
Item {
    id: header
    property string chipText: ""
    // The chip tells of a failed load: in the error tint, not the green of offers that came in.
    property bool failed: false
    property string dateLine: ""
    // A feed load under way, and the share of its pages read (below 0 until the first page answers).
    property bool loading: false
    property real progress: -1
    signal accountRequested()

    readonly property bool oneLine: width >= brand.implicitWidth + status.implicitWidth + 24
    implicitHeight: oneLine ? Math.max(brand.height, status.height) : brand.height + 12 + status.height

    Row {
        id: brand
        spacing: 12
        Rectangle {
            width: 52
            height: 52
            radius: 14
            color: Theme.primary
            Icon { anchors.centerIn: parent; code: Theme.iconTruck; size: 30; color: Theme.textOnPrimary }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            Label {
                text: "KESTRUN DRIVER"
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.bold: true
                font.letterSpacing: 1.2
                color: Theme.primary
            }
            Label {
                objectName: "screenTitle"
                text: "Поиск грузов"
                textFormat: Text.PlainText
                font.pixelSize: 26
                font.weight: Font.Black
            }
        }
    }

    Row {
        id: status
        x: header.oneLine ? header.width - width : 0
        y: header.oneLine ? (brand.height - height) / 2 : brand.height + 12
        spacing: 8
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Rectangle {
                anchors.right: header.oneLine ? parent.right : undefined
                width: chip.implicitWidth + 24
                height: 30
                radius: 15
                color: header.failed ? Theme.errorContainer : Theme.primaryContainer
                Label {
                    id: chip
                    objectName: "statusChip"
                    anchors.centerIn: parent
                    text: header.chipText
                    textFormat: Text.PlainText
                    font.bold: true
                    color: header.failed ? Theme.textOnErrorContainer : Theme.textOnPrimaryContainer
                }
            }
            Label {
                objectName: "dateLine"
                anchors.right: header.oneLine ? parent.right : undefined
                visible: text.length > 0
                text: header.dateLine
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Theme.muted
            }
        }
        IconButton {
            objectName: "accountButton"
            anchors.verticalCenter: parent.verticalCenter
            iconCode: Theme.iconAccount
            toolTip: "Профиль и данные"
            shortcutText: "Ctrl+P"
            onClicked: header.accountRequested()
        }
    }

    // Along the bottom of the header, in the gap below it, so it takes no room of its own when it
    // comes and goes.
    ProgressBar {
        objectName: "loadProgress"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.bottom
        anchors.topMargin: 6
        height: 4
        visible: header.loading
        indeterminate: header.progress < 0
        from: 0
        to: 1
        value: Math.max(0, header.progress)
        Accessible.name: "Загрузка грузов"
    }
}
