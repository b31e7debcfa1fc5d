import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// The client's button. `kind` is "primary", "secondary" or "danger". Assistive
// technology sees a button named by its text whose Press action clicks it. With
// `iconName` the button shows that icon instead of its text (name it with Accessible.name).
T.Button {
    id: control
    property string kind: "secondary"
    property string iconName

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 8
    leftPadding: 14
    rightPadding: 14
    font.pixelSize: 13
    font.bold: kind === "primary"
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    readonly property color fill: !enabled ? Theme.disabledBackground
        : kind === "primary" ? (down ? Theme.primaryPressed : hovered ? Theme.primaryHover : Theme.primary)
        : (down ? Theme.secondaryPressed : hovered ? Theme.secondaryHover : Theme.secondary)
    readonly property color ink: !enabled ? Theme.disabledText
        : kind === "primary" ? Theme.primaryText
        : kind === "danger" ? Theme.dangerText : Theme.secondaryText

    // Without ids: the content is deferred, so the sizes come from the children in their order
    // (the label, then the icon).
    contentItem: Item {
        implicitWidth: control.iconName.length > 0 ? 16 : children[0].implicitWidth
        implicitHeight: control.iconName.length > 0 ? 16 : children[0].implicitHeight
        Text {
            anchors.fill: parent
            visible: control.iconName.length === 0
            textFormat: Text.PlainText
            text: control.text
            font: control.font
            color: control.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Icon {
            anchors.centerIn: parent
            visible: control.iconName.length > 0
            name: control.iconName
            size: 16
            opacity: control.enabled ? 1 : 0.5
        }
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 32
        radius: Theme.radius
        color: control.fill
        border.width: control.kind === "primary" || control.flat ? 0 : 1
        border.color: Theme.secondaryBorder
        FocusRing { control: control }
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    // Qt Quick's buttons ignore the Press action of assistive technology.
    Accessible.onPressAction: if (enabled) clicked()
}
