import QtQuick
import Parlora.Controls

// A labelled field whose text is masked on screen and for assistive technology; its
// menu offers paste and select all only.
InputField {
    // Marks the field for the masked accessibility interface from its first moment.
    readonly property bool concealsText: true
    echoMode: TextInput.Password
    passwordMaskDelay: 0
    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
    Accessible.passwordEdit: true
}
