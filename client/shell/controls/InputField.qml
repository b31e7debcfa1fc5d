import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// A labelled single-line text field: the label stands above the box and is the
// field's accessible name; the placeholder keeps at least 4.5:1 against the box.
// A right click, the menu key or Shift+F10 opens the cut/copy/paste/select-all menu.
T.TextField {
    id: control
    property string label
    property bool invalid: false

    readonly property real labelHeight: label.length > 0 ? labelText.implicitHeight + 6 : 0

    implicitWidth: Math.max(200, placeholder.implicitWidth + leftPadding + rightPadding)
    implicitHeight: labelHeight + Math.max(36, contentHeight + 16)
    topPadding: labelHeight + 8
    bottomPadding: 8
    leftPadding: 10
    rightPadding: 10
    font.pixelSize: 14
    color: Theme.text
    placeholderTextColor: Theme.placeholder
    selectionColor: Theme.selection
    selectedTextColor: Theme.text
    verticalAlignment: TextInput.AlignVCenter
    hoverEnabled: true
    selectByMouse: true

    Text {
        id: labelText
        textFormat: Text.PlainText
        visible: control.label.length > 0
        text: control.label
        color: Theme.textMuted
        font.pixelSize: 12
        font.bold: true
    }

    Text {
        id: placeholder
        textFormat: Text.PlainText
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height - control.topPadding - control.bottomPadding
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        elide: Text.ElideRight
        visible: !control.length && !control.preeditText
    }

    background: Rectangle {
        y: control.labelHeight
        width: control.width
        height: control.height - control.labelHeight
        radius: Theme.radius
        color: Theme.fieldBackground
        border.width: control.activeFocus || control.invalid ? 2 : 1
        border.color: control.invalid ? Theme.danger
                    : control.activeFocus ? Theme.focusRing
                    : control.hovered ? Theme.fieldBorderHover : Theme.fieldBorder
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => editMenu.openAt(eventPoint.position.x, eventPoint.position.y)
    }
    Keys.onMenuPressed: editMenu.openAt(cursorRectangle.x, cursorRectangle.y + cursorRectangle.height)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            editMenu.openAt(cursorRectangle.x, cursorRectangle.y + cursorRectangle.height)
            event.accepted = true
        }
    }

    EditMenu {
        id: editMenu
        objectName: "editMenu"
        target: control
    }

    Accessible.role: Accessible.EditableText
    Accessible.name: label
    Accessible.description: placeholderText
}
