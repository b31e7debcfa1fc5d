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

    function t(key: string): string {
        void content.i18n.revision // render again when the language changes
        return content.i18n.t(key, {})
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
            text: content.t("empty.kicker")
            muted: true
            font.pixelSize: 11
            font.capitalization: Font.AllUppercase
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
            text: content.t("voice.view.kicker")
            muted: true
            font.pixelSize: 11
            font.capitalization: Font.AllUppercase
        }
        Heading { width: parent.width; text: centre.channelName; font.pixelSize: 18 }
        PushButton {
            objectName: "leaveVoiceButton"
            kind: "danger"
            text: content.t("voice.view.leave")
            onClicked: content.module.navigation.leaveVoice()
        }
    }

    // A text channel: its header; the timeline fills the rest.
    Item {
        objectName: "chatPanel"
        visible: centre.view === ServerContentState.Text
        anchors.fill: parent
        Rectangle {
            id: chatHeader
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
                spacing: 10
                Heading {
                    objectName: "chatChannelName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "# " + centre.channelName
                    font.pixelSize: 16
                    wrapMode: Text.NoWrap
                }
                BodyText {
                    objectName: "chatChannelTopic"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    width: Math.min(implicitWidth, chatHeader.width - x - 32)
                    text: centre.topic
                    muted: true
                    elide: Text.ElideRight
                }
            }
        }
        Item {
            id: chatBody
            objectName: "chatBody"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: chatHeader.bottom
            anchors.bottom: parent.bottom
            anchors.margins: 1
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
            text: content.t("app.page.channelContent.readyKicker")
            muted: true
            font.pixelSize: 11
            font.capitalization: Font.AllUppercase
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
            text: content.t("app.page.channelContent.focusKicker")
            muted: true
            font.pixelSize: 11
            font.capitalization: Font.AllUppercase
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
