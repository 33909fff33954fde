import QtQuick
import QtQuick.Controls.Material
import Kestrun

// A city drop-down whose first item stands for no city; emits chosen with a directory key, or an
// empty text for no city.
Select {
    id: citySelect
    property string cityKey: ""
    // [{key, name}] as the controller offers them.
    property var cities: []
    property string noCityText: ""
    signal cityChosen(string key)

    options: [noCityText].concat(cities.map(city => city.name))
    value: {
        for (let i = 0; i < cities.length; ++i)
            if (cities[i].key === cityKey)
                return cities[i].name
        return noCityText
    }
    onChosenAt: index => citySelect.cityChosen(index <= 0 ? "" : cities[index - 1].key)
}
