pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Composer

// The slash list of the composer: each command with its bot's avatar (else the command's
// initial), "/" + name, the bot's name, the syntax and the description.
Rectangle {
    id: popover
    objectName: "commandPopover"
    required property Composer composer
    required property I18n i18n

    function t(key: string): string {
        void popover.i18n.revision
        return popover.i18n.t(key, {})
    }

    visible: popover.composer.commandListOpen
    height: Math.min(title.implicitHeight + list.contentHeight + 12, 360)
    radius: Theme.radius
    color: Theme.surfaceRaised
    border.color: Theme.border

    Text {
        id: title
        textFormat: Text.PlainText
        x: 10
        y: 6
        text: popover.i18n.upperText(popover.t("chat.slashSuggestions.title"))
        color: Theme.textMuted
        font.pixelSize: 11
        font.bold: true
    }
    // The active item stays in view.
    Connections {
        target: popover.composer
        function onCommandListChanged() {
            if (list.count > popover.composer.activeCommand)
                list.positionViewAtIndex(popover.composer.activeCommand, ListView.Contain)
        }
    }
    ListView {
        id: list
        objectName: "commandList"
        anchors.fill: parent
        anchors.margins: 4
        anchors.topMargin: title.implicitHeight + 8
        clip: true
        model: popover.composer.commands
        Accessible.role: Accessible.List
        Accessible.name: popover.t("chat.slashSuggestions.aria")
        delegate: Rectangle {
            id: item
            required property int index
            required property string name
            required property string botName
            required property string botAvatarUrl
            required property string syntax
            required property string description
            required property bool active
            width: ListView.view.width
            height: 48
            radius: 6
            color: item.active ? Theme.selection : "transparent"
            Accessible.role: Accessible.ListItem
            Accessible.name: "/" + item.name + " " + item.botName
            Accessible.selected: item.active
            Avatar {
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                size: 28
                name: item.name
                source: item.botAvatarUrl
            }
            Column {
                x: 44
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - 8
                Row {
                    spacing: 8
                    Text { textFormat: Text.PlainText; text: "/" + item.name; color: Theme.text; font.bold: true; font.pixelSize: 14 }
                    Text { textFormat: Text.PlainText; text: item.botName; color: Theme.textMuted; font.pixelSize: 12 }
                    Text { textFormat: Text.PlainText; text: item.syntax; color: Theme.link; font.pixelSize: 12; font.family: "monospace" }
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: item.description
                    color: Theme.textMuted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
            MouseArea {
                anchors.fill: parent
                onPressed: popover.composer.applyCommand(item.index)
            }
        }
    }
}
