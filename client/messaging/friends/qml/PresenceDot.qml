import QtQuick
import Parlora.Controls

// A presence dot: every dot of the friends views takes its colour from colorOf().
Rectangle {
    id: dot
    property string status: "offline"

    function colorOf(value: string): color {
        return Appearance.presenceColor(value)
    }

    implicitWidth: 10
    implicitHeight: 10
    radius: width / 2
    color: colorOf(status)
    Accessible.ignored: true
}
