import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// A drop-down choice in the client's palette; `label` names it for assistive
// technology. The owner gives `displayText` and a delegate's `text` per entry.
T.ComboBox {
    id: control
    property string label

    implicitWidth: 220
    implicitHeight: 36
    leftPadding: 10
    rightPadding: 30
    font.pixelSize: 13
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    indicator: Icon {
        x: control.width - width - 8
        y: (control.height - height) / 2
        name: "caret-down"
        size: 16
    }
    contentItem: Text {
        textFormat: Text.PlainText
        text: control.displayText
        color: control.enabled ? Theme.text : Theme.disabledText
        font: control.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.radius
        color: control.down ? Theme.secondaryPressed : control.hovered ? Theme.secondaryHover : Theme.secondary
        border.width: 1
        border.color: Theme.secondaryBorder
        FocusRing { control: control }
    }
    popup: T.Popup {
        y: control.height + 4
        width: control.width
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            radius: Theme.radius
            color: Theme.surfaceRaised
            border.color: Theme.secondaryBorder
        }
    }

    Accessible.role: Accessible.ComboBox
    Accessible.name: label
    Accessible.onPressAction: if (!popup.visible) popup.open()
}
