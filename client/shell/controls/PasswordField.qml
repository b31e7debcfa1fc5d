import QtQuick
import Parlora.Controls

// A labelled field whose text is masked on screen and for assistive technology; its
// menu offers paste and select all only.
InputField {
    echoMode: TextInput.Password
    passwordMaskDelay: 0
    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
    Accessible.passwordEdit: true
}
