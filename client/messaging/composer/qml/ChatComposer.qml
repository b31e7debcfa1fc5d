pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Composer
import Parlora.Attachments

// The composer under the timeline, top to bottom: the picked attachments, the reply bar,
// the command bar and the text field with the GIF, emoji and send buttons; the slash and
// mention lists open above the field.
Item {
    id: root
    objectName: "chatComposer"
    required property Composer composer
    required property I18n i18n

    function t(key: string): string {
        void root.i18n.revision // render again when the language changes
        return root.i18n.t(key, {})
    }

    implicitHeight: column.implicitHeight + 16
    height: implicitHeight

    Column {
        id: column
        x: 12
        y: 6
        width: root.width - 24
        spacing: 6

        AttachmentTray {
            width: parent.width
            attachments: root.composer.attachments
            i18n: root.i18n
            sending: root.composer.sending
        }

        Rectangle {
            objectName: "replyBar"
            visible: root.composer.hasReply
            width: parent.width
            height: 30
            radius: 6
            color: Theme.surfaceRaised
            Row {
                anchors.verticalCenter: parent.verticalCenter
                x: 10
                width: parent.width - 50
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    text: root.t("chat.replying")
                    color: Theme.textMuted
                    font.pixelSize: 12
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "replyAuthor"
                    text: root.composer.replyAuthor
                    color: Theme.text
                    font.bold: true
                    font.pixelSize: 12
                }
                Text {
                    objectName: "replyPreviewText"
                    width: parent.width - x
                    text: root.composer.replyPreview
                    textFormat: Text.PlainText
                    color: Theme.textMuted
                    elide: Text.ElideRight
                    font.pixelSize: 12
                }
            }
            PushButton {
                objectName: "clearReplyButton"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                iconName: "close"
                padding: 2
                leftPadding: 8
                rightPadding: 8
                Accessible.name: root.t("chat.clearReply")
                onClicked: root.composer.clearReply()
            }
        }

        Rectangle {
            objectName: "commandBar"
            visible: root.composer.hasCommand
            width: parent.width
            height: commandColumn.implicitHeight + 10
            radius: 6
            color: Theme.surfaceRaised
            Accessible.role: Accessible.StaticText
            Accessible.name: root.composer.commandSyntax + " " + root.composer.commandDescription
            Column {
                id: commandColumn
                x: 10
                y: 5
                width: parent.width - 20
                Row {
                    spacing: 8
                    Text { textFormat: Text.PlainText; text: root.composer.commandBotName; color: Theme.text; font.bold: true; font.pixelSize: 12 }
                    Text { textFormat: Text.PlainText; text: root.composer.commandSyntax; color: Theme.link; font.pixelSize: 12; font.family: "monospace" }
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: root.composer.commandDescription
                    color: Theme.textMuted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }

        Item {
            width: parent.width
            height: field.height

            PushButton {
                id: attachButton
                objectName: "attachButton"
                anchors.left: parent.left
                anchors.verticalCenter: field.verticalCenter
                text: "+"
                padding: 4
                enabled: !root.composer.sending && root.composer.attachments.canAddMoreAttachments
                Accessible.name: root.t("chat.attachFile")
                onClicked: root.composer.attachments.pick()
            }
            DraftTextArea {
                id: field
                objectName: "composerField"
                draft: root.composer
                anchors.left: attachButton.right
                anchors.leftMargin: 6
                anchors.right: buttons.left
                anchors.rightMargin: 8
                enabled: !root.composer.sending
                placeholderText: {
                    void root.i18n.revision
                    return root.i18n.t("chat.placeholder", { channel: root.composer.channelName })
                }
                Accessible.name: placeholderText
            }

            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: field.verticalCenter
                spacing: 4
                // Neither has an action yet.
                PushButton {
                    objectName: "gifButton"
                    text: "GIF"
                    padding: 4
                    Accessible.name: root.t("chat.addGif")
                }
                PushButton {
                    objectName: "emojiButton"
                    iconName: "smile"
                    padding: 4
                    Accessible.name: root.t("chat.emoji")
                }
                PushButton {
                    objectName: "sendButton"
                    kind: "primary"
                    iconName: "send"
                    padding: 4
                    enabled: root.composer.canSend
                    Accessible.name: root.composer.sending ? root.t("chat.sending") : root.t("chat.send")
                    onClicked: root.composer.send()
                }
            }

            CommandPopover {
                anchors.left: field.left
                anchors.right: field.right
                anchors.bottom: field.top
                anchors.bottomMargin: 6
                composer: root.composer
                i18n: root.i18n
            }
            MentionPopover {
                anchors.left: field.left
                anchors.right: field.right
                anchors.bottom: field.top
                anchors.bottomMargin: 6
                draft: root.composer
                i18n: root.i18n
            }
        }
    }
}
