import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// A check box; `label` names it for assistive technology when no text stands beside
// it. Toggle and Press from assistive technology flip it as a click does.
T.CheckBox {
    id: control
    property string label: text

    // The text's left padding already makes room for the box when there is a text.
    implicitWidth: Math.max(implicitIndicatorWidth, implicitContentWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitIndicatorHeight + topPadding + bottomPadding,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 4
    spacing: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 4
        color: control.checked ? Theme.primary : Theme.fieldBackground
        border.width: control.checked ? 0 : 1
        border.color: control.hovered ? Theme.fieldBorderHover : Theme.fieldBorder
        Icon {
            anchors.centerIn: parent
            visible: control.checked
            name: "check"
            size: 16
        }
        FocusRing { control: control; radius: 7 }
    }
    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: control.text.length > 0 ? control.indicator.width + control.spacing : 0
        text: control.text
        color: control.enabled ? Theme.text : Theme.disabledText
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }

    function flip() {
        if (!enabled)
            return
        toggle()
        toggled()
    }

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.onToggleAction: flip()
    Accessible.onPressAction: flip()
}
