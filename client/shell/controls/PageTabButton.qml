import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// One tab of a side list of tabs: a page tab for assistive technology, drawn as a
// button that is filled while its page shows.
T.TabButton {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 8
    font.pixelSize: 13
    font.bold: checked
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    // The owner says which page shows; a click only asks for it.
    checkable: false
    autoExclusive: false

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: control.checked ? Theme.primaryText : Theme.secondaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 32
        radius: Theme.radius
        color: control.checked ? (control.down ? Theme.primaryPressed : control.hovered ? Theme.primaryHover : Theme.primary)
                               : (control.down ? Theme.secondaryPressed : control.hovered ? Theme.secondaryHover : Theme.secondary)
        border.width: control.checked ? 0 : 1
        border.color: Theme.secondaryBorder
        FocusRing { control: control }
    }

    Accessible.name: text
    Accessible.selected: checked
    Accessible.onPressAction: clicked()
}
