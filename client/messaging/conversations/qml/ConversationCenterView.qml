pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Composer
import Parlora.Conversations

// The conversation center: the empty card while nothing is open; else the header with its
// chips and actions, the summary block, the timeline, the typing line and the composer.
Rectangle {
    id: view
    objectName: "conversationCenter"
    required property ConversationsModule module
    required property I18n i18n
    signal linkActivated(string url)
    readonly property ConversationCenter center: view.module.center

    function t(key: string): string {
        void view.i18n.revision // render again when the language changes
        return view.i18n.t(key, {})
    }

    color: Theme.surface

    Column {
        objectName: "conversationCenterEmpty"
        visible: view.center.empty
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 6
        BodyText { text: view.t("social.conversationCenter.kicker"); color: Theme.accent; font.pixelSize: 12 }
        Heading { width: parent.width; text: view.t("social.conversationCenter.title"); font.pixelSize: 20 }
        BodyText { width: parent.width; text: view.t("social.conversationCenter.subtitle"); muted: true; wrapMode: Text.Wrap }
        Rectangle {
            width: parent.width
            height: emptyCard.implicitHeight + 20
            radius: 8
            color: Theme.surfaceRaised
            Column {
                id: emptyCard
                x: 10
                y: 10
                width: parent.width - 20
                BodyText { text: view.t("social.conversationCenter.emptyKicker"); color: Theme.accent; font.pixelSize: 11 }
                Heading { width: parent.width; text: view.t("social.conversationCenter.emptyTitle"); font.pixelSize: 15 }
                BodyText { width: parent.width; text: view.t("social.conversationCenter.emptyBody"); muted: true; wrapMode: Text.Wrap }
            }
        }
    }

    Item {
        anchors.fill: parent
        visible: !view.center.empty

        Column {
            id: header
            x: 16
            y: 12
            width: parent.width - 32
            spacing: 6
            Row {
                spacing: 10
                Avatar { objectName: "conversationAvatar"; size: 40; name: view.center.avatarLabel; source: view.center.avatarUrl }
                Column {
                    BodyText { text: view.center.kicker; color: Theme.accent; font.pixelSize: 11 }
                    Heading { objectName: "conversationTitle"; text: view.center.title; font.pixelSize: 17 }
                    BodyText { objectName: "conversationSubtitle"; text: view.center.subtitle; color: Theme.textMuted; font.pixelSize: 12 }
                }
            }
            Flow {
                width: parent.width
                spacing: 6
                Chip {
                    visible: view.center.hasSummary
                    text: view.center.isGroup ? view.t("social.conversationCenter.groupTypeChip")
                                              : view.t("social.conversationCenter.directTypeChip")
                }
                Chip { visible: view.center.lastMessageAtText.length > 0; text: view.center.lastMessageAtText }
                // Calls come with the voice session; until then the buttons stay disabled.
                PushButton {
                    objectName: "callButton"
                    visible: view.center.hasSummary
                    enabled: view.module.voiceAvailable
                    text: view.center.isGroup ? view.t("social.actions.startGroupCall") : view.t("social.actions.call")
                    Accessible.name: text
                }
                PushButton {
                    objectName: "addPeopleButton"
                    visible: view.module.canAddPeople
                    text: view.t("social.actions.addPeople")
                    Accessible.name: text
                    onClicked: view.module.openAddPeople()
                }
                PushButton {
                    objectName: "renameGroupButton"
                    visible: view.center.canRename
                    text: view.t("social.actions.renameGroup")
                    Accessible.name: text
                    onClicked: view.module.openRename()
                }
            }
            BodyText { width: parent.width; text: view.center.summaryText; muted: true; wrapMode: Text.Wrap; font.pixelSize: 12 }
            BodyText {
                width: parent.width
                text: view.t("social.conversationCenter.safeChatLabel") + ": " + view.t("social.conversationCenter.safeChatBody")
                color: Theme.textMuted
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
            Flow {
                objectName: "memberPills"
                width: parent.width
                spacing: 4
                Repeater {
                    model: view.center.memberPills
                    delegate: Chip {
                        required property string modelData
                        text: modelData
                    }
                }
                Chip { visible: view.center.sharedServerLabel.length > 0; text: view.center.sharedServerLabel }
                Chip {
                    visible: view.center.hasSummary
                    text: view.t("social.conversationCenter.noActiveVoice")
                }
            }
        }

        ConversationTimeline {
            anchors.top: header.bottom
            anchors.topMargin: 8
            anchors.bottom: typing.top
            width: parent.width
            center: view.center
            invites: view.module.invites
            i18n: view.i18n
            onLinkActivated: url => view.linkActivated(url)
        }

        TypingLine {
            id: typing
            anchors.bottom: composer.top
            width: parent.width
            height: 20
            typing: view.module.typing
        }

        Item {
            id: composer
            objectName: "conversationComposer"
            anchors.bottom: parent.bottom
            width: parent.width
            height: field.height + 16

            PushButton {
                id: attach
                objectName: "attachButton"
                x: 12
                anchors.verticalCenter: field.verticalCenter
                text: "+"
                enabled: false
                padding: 4
                Accessible.name: view.t("social.friendsCenter.attachOptionsAria")
            }
            // Enter sends; Shift+Enter breaks the line, and the field grows with its lines.
            TextAreaField {
                id: field
                objectName: "conversationField"
                y: 8
                anchors.left: attach.right
                anchors.leftMargin: 8
                anchors.right: buttons.left
                anchors.rightMargin: 8
                minimumHeight: 36
                topPadding: 8
                bottomPadding: 8
                text: view.center.text
                placeholderText: view.center.placeholder
                onTextChanged: if (text !== view.center.text) view.center.text = text
                function submit(event: var) {
                    if (event.modifiers & Qt.ShiftModifier) {
                        event.accepted = false
                        return
                    }
                    view.center.sendText()
                }
                Keys.onReturnPressed: event => field.submit(event)
                Keys.onEnterPressed: event => field.submit(event)
                Keys.onMenuPressed: editMenu.openAt(cursorRectangle.x, cursorRectangle.y + cursorRectangle.height)

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (eventPoint) => editMenu.openAt(eventPoint.position.x, eventPoint.position.y)
                }
                EditMenu {
                    id: editMenu
                    target: field
                }
                Accessible.role: Accessible.EditableText
                Accessible.name: placeholderText
                Accessible.multiLine: true
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: field.verticalCenter
                spacing: 4
                PushButton { text: "GIF"; enabled: false; padding: 4; Accessible.name: view.t("chat.addGif") }
                PushButton { iconName: "smile"; enabled: false; padding: 4; Accessible.name: view.t("chat.emoji") }
                PushButton {
                    objectName: "conversationSendButton"
                    kind: "primary"
                    iconName: "send"
                    padding: 4
                    enabled: view.center.canSend
                    Accessible.name: view.center.sending ? view.t("chat.sending") : view.t("chat.send")
                    onClicked: view.center.sendText()
                }
            }
        }
    }

    component Chip: Rectangle {
        property alias text: label.text
        width: label.implicitWidth + 14
        height: 22
        radius: 11
        color: Theme.surfaceRaised
        BodyText { id: label; anchors.centerIn: parent; color: Theme.text; font.pixelSize: 11 }
    }
}
