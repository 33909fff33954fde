import QtQuick
import QtQuick.Controls.Material
import Kestrun

// One section of a form (search, registration): its icon and title in heavy type, its fields below.
Column {
    id: section
    property int iconCode: 0
    property string title: ""
    default property alias fields: layout.data
    // A field the view moves up to brings its section's title into view with it (FocusReveal).
    readonly property bool keepsTitleInView: true
    spacing: 12

    Row {
        spacing: Theme.iconGap
        Icon { code: section.iconCode; anchors.verticalCenter: parent.verticalCenter }
        Label {
            objectName: "sectionTitle"
            text: section.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.weight: Font.Black
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    FieldsLayout { id: layout; width: section.width }
}
