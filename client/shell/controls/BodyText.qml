import QtQuick
import Parlora.Controls

// Any other visible text: on the accessibility tree as static text named by its text.
Text {
    textFormat: Text.PlainText
    property bool muted: false
    color: muted ? Theme.textMuted : Theme.text
    font.pixelSize: 13
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
