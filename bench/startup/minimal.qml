import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    width: 1280
    height: 800
    visible: true
    title: "minimal"
    Label { anchors.centerIn: parent; text: "Доступно обновление" }
}
