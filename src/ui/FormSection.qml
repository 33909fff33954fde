import QtQuick
import QtQuick.Controls.Material
import Kestrun

// One section of the search form: its icon and title in heavy type, its fields below.
Column {
    id: section
    property int iconCode: 0
    property string title: ""
    default property alias fields: layout.data
    spacing: 12

    Row {
        spacing: Theme.iconGap
        Icon { code: section.iconCode; anchors.verticalCenter: parent.verticalCenter }
        Label {
            text: section.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.weight: Font.Black
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    FieldsLayout { id: layout; width: section.width }
}
