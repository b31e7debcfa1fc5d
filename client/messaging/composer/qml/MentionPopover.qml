pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Composer

// The mention list over a draft's text field: a section per kind, users with their avatar,
// presence, label in the member colour and "@" + username, roles with their colour dot,
// name and type. A press applies the item and leaves the focus in the field.
Rectangle {
    id: popover
    objectName: "mentionPopover"
    required property DraftField draft
    required property I18n i18n

    function t(key: string): string {
        void popover.i18n.revision
        return popover.i18n.t(key, {})
    }

    visible: popover.draft.mentionListOpen
    height: Math.min(list.contentHeight + 8, 320)
    radius: Theme.radius
    color: Theme.surfaceRaised
    border.color: Theme.border

    // The active item stays in view.
    Connections {
        target: popover.draft
        function onMentionListChanged() {
            if (list.count > popover.draft.activeSuggestion)
                list.positionViewAtIndex(popover.draft.activeSuggestion, ListView.Contain)
        }
    }
    ListView {
        id: list
        objectName: "mentionList"
        anchors.fill: parent
        anchors.margins: 4
        clip: true
        interactive: contentHeight > height
        model: popover.draft.mentions
        Accessible.role: Accessible.List
        Accessible.name: "Etiketleme önerileri"
        delegate: Column {
            id: item
            required property int index
            required property string kind
            required property string label
            required property string secondaryLabel
            required property string avatarUrl
            required property string colorHex
            required property string status
            required property bool active
            required property bool sectionStart
            width: ListView.view.width

            Text {
                textFormat: Text.PlainText
                visible: item.sectionStart
                topPadding: 4
                bottomPadding: 2
                leftPadding: 6
                text: popover.i18n.upperText(popover.t(item.kind === "user" ? "mentions.section.users" : "mentions.section.roles"))
                color: Theme.textMuted
                font.pixelSize: 11
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                id: entry
                width: parent.width
                height: 34
                radius: 6
                color: item.active ? Theme.selection : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: item.label + " " + item.secondaryLabel
                Accessible.selected: item.active

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 6
                    spacing: 8
                    Avatar {
                        visible: item.kind === "user"
                        anchors.verticalCenter: parent.verticalCenter
                        size: 24
                        name: item.label
                        source: item.avatarUrl
                        status: item.status
                    }
                    Rectangle {
                        visible: item.kind === "role"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 10
                        height: 10
                        radius: 5
                        color: item.colorHex.length > 0 ? item.colorHex : "#8b929a"
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: item.label
                        color: item.kind === "user" && item.colorHex.length > 0 ? item.colorHex : Theme.text
                        font.pixelSize: 14
                        font.bold: true
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: item.secondaryLabel
                        color: Theme.textMuted
                        font.pixelSize: 12
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onPressed: popover.draft.applySuggestion(item.index)
                }
            }
        }
    }
}
