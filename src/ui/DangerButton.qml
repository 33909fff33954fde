import QtQuick

// The filled button for what cannot be undone (the account's deletion): the error colour.
BusyButton {
    fillColor: Theme.error
}
