import QtQuick
import Parlora.Controls

// A text that acts, such as "Register" after a question: link-coloured, focusable, and
// a link for assistive technology whose Press action follows it. (Qt Quick's buttons
// always report the button role, so this is not one of them.)
Item {
    id: control
    property string text
    property alias font: label.font
    signal clicked()

    implicitWidth: label.implicitWidth + 4
    implicitHeight: label.implicitHeight + 4
    activeFocusOnTab: true

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: control.text
        color: Theme.link
        font.pixelSize: 13
        font.bold: true
        font.underline: hover.hovered || control.activeFocus
    }
    FocusRing { shown: control.activeFocus; radius: 4 }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: control.clicked() }
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: clicked()
}
