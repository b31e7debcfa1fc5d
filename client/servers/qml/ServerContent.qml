import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Servers

// The centre of the server workspace: the empty state without a server, the voice view
// of a voice channel, the chat panel of a text channel, else the waiting panel.
Rectangle {
    id: content
    objectName: "serverContent"
    required property ServersModule module
    required property I18n i18n

    signal createOrJoinRequested()

    readonly property alias contentState: centre
    // Where the chat panel's timeline goes: below the channel header.
    readonly property Item chatArea: chatBody
    // The places of the typing line and of the composer under the timeline.
    readonly property Item typingArea: typingSlot
    readonly property Item composerArea: composerSlot

    function t(key: string): string {
        void content.i18n.revision // render again when the language changes
        return content.i18n.t(key, {})
    }
    // A kicker: the text in the language's capitals.
    function upper(key: string): string {
        return content.i18n.upperText(content.t(key))
    }

    color: Theme.background
    border.color: Theme.border

    ServerContentState {
        id: centre
        module: content.module
    }

    // No server: the empty state with the create-or-join button.
    Column {
        objectName: "emptyState"
        visible: centre.view === ServerContentState.NoServer
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8
        BodyText {
            text: content.upper("empty.kicker")
            muted: true
            font.pixelSize: 11
        }
        Heading { width: parent.width; text: content.t("empty.title"); font.pixelSize: 18 }
        BodyText { width: parent.width; text: content.t("empty.body"); muted: true; wrapMode: Text.Wrap }
        PushButton {
            objectName: "emptyAddServerButton"
            kind: "primary"
            text: content.t("empty.addServer")
            onClicked: content.createOrJoinRequested()
        }
    }

    // A voice channel: its stage (the voice view arrives with the voice session).
    Column {
        objectName: "voiceView"
        visible: centre.view === ServerContentState.Voice
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8
        BodyText {
            text: content.upper("voice.view.kicker")
            muted: true
            font.pixelSize: 11
        }
        Heading { width: parent.width; text: centre.channelName; font.pixelSize: 18 }
        PushButton {
            objectName: "leaveVoiceButton"
            kind: "danger"
            text: content.t("voice.view.leave")
            onClicked: content.module.navigation.leaveVoice()
        }
    }

    // A text channel: its header, the timeline, the typing line and the composer.
    Item {
        objectName: "chatPanel"
        visible: centre.view === ServerContentState.Text
        anchors.fill: parent
        Rectangle {
            id: chatHeader
            objectName: "chatHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 1
            height: 52
            color: Theme.surface
            Row {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.right: membersChip.left
                anchors.rightMargin: 12
                spacing: 10
                Heading {
                    id: channelHeading
                    objectName: "chatChannelName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "# " + centre.channelName
                    font.pixelSize: 16
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                BodyText {
                    objectName: "chatChannelTopic"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - channelHeading.width - parent.spacing)
                    // The channel's topic, else the server's focus text, else the default.
                    text: centre.subtitle.length > 0 ? centre.subtitle : content.t("app.page.serverFocusDefault")
                    muted: true
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Rectangle {
                id: membersChip
                objectName: "membersChip"
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                anchors.rightMargin: 16
                width: membersText.implicitWidth + 20
                height: 26
                radius: 13
                color: Theme.background
                border.color: Theme.border
                Accessible.role: Accessible.StaticText
                Accessible.name: membersText.text
                BodyText {
                    id: membersText
                    anchors.centerIn: parent
                    text: {
                        void content.i18n.revision
                        return content.i18n.t("common.membersCount",
                                              { count: content.i18n.formatNumber(centre.memberCount) })
                    }
                    muted: true
                    font.pixelSize: 12
                }
            }
        }
        Item {
            id: chatBody
            objectName: "chatBody"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: chatHeader.bottom
            anchors.bottom: typingSlot.top
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            anchors.topMargin: 1
        }
        // Who else is typing; the line arrives with the composer.
        Item {
            id: typingSlot
            objectName: "typingLineSlot"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: composerSlot.top
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            height: 22
        }
        // The composer's place under the timeline.
        Item {
            id: composerSlot
            objectName: "composerSlot"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 1
            height: childrenRect.height
        }
    }

    // A server without a usable channel selection.
    Column {
        objectName: "waitingPanel"
        visible: centre.view === ServerContentState.Waiting
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 8
        BodyText {
            text: content.upper("app.page.channelContent.readyKicker")
            muted: true
            font.pixelSize: 11
        }
        Heading { width: parent.width; text: content.t("app.page.channelContent.waitingTitle"); font.pixelSize: 18 }
        BodyText {
            width: parent.width
            text: content.t("app.page.channelContent.waitingBody")
            muted: true
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 8 }
        BodyText {
            text: content.upper("app.page.channelContent.focusKicker")
            muted: true
            font.pixelSize: 11
        }
        BodyText { width: parent.width; text: content.t("app.page.channelContent.noActiveChannel"); font.bold: true }
        BodyText {
            width: parent.width
            text: centre.focusText.length > 0 ? centre.focusText : content.t("app.page.serverFocusDefault")
            muted: true
            wrapMode: Text.Wrap
        }
    }
}
