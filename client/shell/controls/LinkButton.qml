import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// A text that acts, such as "Register" after a question: a link-coloured button.
T.AbstractButton {
    id: control
    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: label.implicitHeight + topPadding + bottomPadding
    padding: 2
    font.pixelSize: 13
    font.bold: true
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    contentItem: Text {
        id: label
        text: control.text
        font.pixelSize: control.font.pixelSize
        font.bold: control.font.bold
        font.underline: control.hovered || control.visualFocus
        color: Theme.link
    }
    background: Item {
        FocusRing { control: control; radius: 4 }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }

    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
}
