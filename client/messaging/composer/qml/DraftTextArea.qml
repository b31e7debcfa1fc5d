import QtQuick
import Parlora.Controls
import Parlora.Composer

// A text field that edits a C++ draft: every edit and caret move goes to the draft, keys go
// to the draft first, and when the draft changes the text itself (a mention or command
// applied, the draft cleared or rebuilt) the field takes its text and caret.
TextAreaField {
    id: control
    required property DraftField draft
    property bool syncing: false

    function syncFromDraft() {
        control.syncing = true
        control.text = control.draft.text
        control.cursorPosition = control.draft.caret >= 0 ? control.draft.caret : control.length
        control.syncing = false
    }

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
}
