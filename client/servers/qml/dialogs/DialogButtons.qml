import QtQuick
import QtQuick.Layouts
import Parlora.Controls

// The cancel and confirm buttons at the foot of a server dialog.
RowLayout {
    id: buttons
    property string cancelText
    property string confirmText
    property string confirmKind: "primary"
    property bool confirmEnabled: true

    signal cancel()
    signal confirm()

    function focusCancel() { cancelButton.forceActiveFocus() }

    Layout.fillWidth: true
    Layout.topMargin: 4
    spacing: 8

    Item { Layout.fillWidth: true }
    PushButton {
        id: cancelButton
        objectName: "cancelButton"
        text: buttons.cancelText
        onClicked: buttons.cancel()
    }
    PushButton {
        objectName: "confirmButton"
        kind: buttons.confirmKind
        text: buttons.confirmText
        enabled: buttons.confirmEnabled
        onClicked: buttons.confirm()
    }
}
