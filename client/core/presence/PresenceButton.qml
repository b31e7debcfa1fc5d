pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.Presence

// The user panel's presence button: the own status (or, in a voice session, where the user
// talks) in the status colour; it opens a menu of the four statuses with the stored choice
// marked. The labels are fixed Turkish texts.
Item {
    id: root
    objectName: "presenceControl"

    required property PresenceModule presence
    readonly property var labels: ({ online: "Çevrim içi", idle: "Dışarıda", dnd: "Meşgul", offline: "Çevrim dışı" })
    readonly property color statusColor: Appearance.presenceColor(presence.ownStatus)

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    T.AbstractButton {
        id: button
        objectName: "presenceButton"
        anchors.fill: parent
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        padding: 6
        leftPadding: 8
        rightPadding: 8
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        text: root.presence.saving ? "Kaydediliyor..."
            : root.presence.voiceLocation.length > 0 ? root.presence.voiceLocation
            : root.labels[root.presence.ownStatus]
        contentItem: Row {
            spacing: 6
            Rectangle {
                objectName: "presenceButtonDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 10
                radius: 5
                color: root.statusColor
            }
            Text {
                textFormat: Text.PlainText
                objectName: "presenceButtonLabel"
                width: Math.min(implicitWidth, button.width - 32)
                text: button.text
                color: root.statusColor
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
        background: Rectangle {
            radius: 6
            color: button.down ? Theme.secondaryPressed : button.hovered ? Theme.secondaryHover : Theme.secondary
            border.color: root.statusColor
            FocusRing { control: button; radius: 8 }
        }
        onClicked: menu.open()
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: text
        Accessible.onPressAction: clicked()
    }

    T.Popup {
        id: menu
        objectName: "presenceMenu"
        y: -height - 4
        width: Math.max(button.width, 160)
        implicitHeight: options.implicitHeight + topPadding + bottomPadding
        padding: 4
        focus: true
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        background: Rectangle {
            radius: 8
            color: Theme.surfaceRaised
            border.color: Theme.border
        }
        Column {
            id: options
            width: menu.availableWidth
            spacing: 2
            Repeater {
                model: ["online", "idle", "dnd", "offline"]
                delegate: T.AbstractButton {
                    id: option
                    required property string modelData
                    objectName: "presenceOption_" + modelData
                    width: menu.availableWidth
                    implicitHeight: 30
                    padding: 6
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    checkable: false
                    checked: root.presence.preference === option.modelData
                    text: root.labels[option.modelData]
                    contentItem: Row {
                        spacing: 8
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 10
                            height: 10
                            radius: 5
                            color: Appearance.presenceColor(option.modelData)
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: option.text
                            color: Theme.text
                            font.pixelSize: 13
                            font.bold: option.checked
                        }
                    }
                    background: Rectangle {
                        radius: 4
                        color: option.checked ? Theme.selection : option.hovered ? Theme.secondaryHover : "transparent"
                        FocusRing { control: option; radius: 6 }
                    }
                    onClicked: {
                        menu.close()
                        root.presence.choose(option.modelData)
                    }
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: text
                    Accessible.checkable: true
                    Accessible.checked: checked
                    Accessible.onPressAction: clicked()
                }
            }
        }
    }
}
