import QtQuick
import Parlora.Controls

// A title: on the accessibility tree as a heading named by its text.
Text {
    textFormat: Text.PlainText
    color: Theme.text
    font.bold: true
    font.pixelSize: 18
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
