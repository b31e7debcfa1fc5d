import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// A multi-line text field that grows with its lines: the box, the placeholder and the focus
// and hover borders the single-line field has.
T.TextArea {
    id: control
    property real minimumHeight: 38

    implicitWidth: 200
    implicitHeight: Math.max(minimumHeight, contentHeight + topPadding + bottomPadding)
    topPadding: 9
    bottomPadding: 9
    leftPadding: 10
    rightPadding: 10
    font.pixelSize: 14
    color: Theme.text
    placeholderTextColor: Theme.placeholder
    selectionColor: Theme.selection
    selectedTextColor: Theme.text
    wrapMode: TextEdit.Wrap
    selectByMouse: true
    hoverEnabled: true
    activeFocusOnTab: true

    Text {
        textFormat: Text.PlainText
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        elide: Text.ElideRight
        visible: !control.length && !control.preeditText
    }

    background: Rectangle {
        radius: Theme.radius
        color: Theme.fieldBackground
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? Theme.focusRing
                    : control.hovered ? Theme.fieldBorderHover : Theme.fieldBorder
    }
}
