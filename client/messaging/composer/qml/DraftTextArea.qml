import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.Composer

// A text field that edits a C++ draft: every edit and caret move goes to the draft, keys go
// to the draft first, and when the draft changes the text itself (a mention or command
// applied, the draft cleared or rebuilt) the field takes its text and caret.
T.TextArea {
    id: control
    required property DraftField draft
    property bool syncing: false

    function syncFromDraft() {
        control.syncing = true
        control.text = control.draft.text
        control.cursorPosition = control.draft.caret >= 0 ? control.draft.caret : control.length
        control.syncing = false
    }

    implicitWidth: 200
    implicitHeight: Math.max(38, contentHeight + topPadding + bottomPadding)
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

    Component.onCompleted: control.syncFromDraft()
    onTextChanged: if (!control.syncing) control.draft.edit(control.text, control.cursorPosition)
    onCursorPositionChanged: if (!control.syncing) control.draft.moveCaret(control.cursorPosition)
    Keys.onPressed: (event) => {
        if (control.draft.handleKey(event.key, event.modifiers))
            event.accepted = true
    }

    Connections {
        target: control.draft
        function onCaretPlaced() { control.syncFromDraft() }
        function onFocusRequested() { Qt.callLater(control.forceActiveFocus) }
    }

    Text {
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
