import QtQuick

// A loader that builds its item the first time `wanted` holds and keeps it from then on:
// for views and dialogs that most sessions never open, so that building the page does not
// pay for them, while opening one again does not pay twice.
Loader {
    property bool wanted: false

    active: false
    onWantedChanged: if (wanted) active = true
    Component.onCompleted: if (wanted) active = true
}
