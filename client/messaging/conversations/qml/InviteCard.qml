import QtQuick
import Parlora.Controls
import Parlora.Conversations

// A server invite sent as a conversation message: the server, its size, whether the invite
// still works, and the join (or open) button.
Rectangle {
    id: card
    objectName: "inviteCard"
    property string code
    required property InviteCards invites
    readonly property var state_: {
        void card.invites.revision
        return card.code.length > 0 ? card.invites.card(card.code) : ({})
    }

    width: parent ? Math.min(parent.width, 360) : 360
    height: column.implicitHeight + 20
    radius: 8
    color: Theme.surfaceRaised
    border.color: Theme.border
    Accessible.role: Accessible.Grouping
    Accessible.name: (card.state_.kicker || "") + " " + (card.state_.serverName || "")

    Column {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 4
        BodyText { text: card.state_.kicker || ""; color: Theme.accent; font.pixelSize: 11 }
        Row {
            spacing: 8
            visible: !card.state_.loading && !card.state_.unavailable
            Avatar { size: 36; name: card.state_.initials || ""; source: card.state_.iconUrl || "" }
            Column {
                BodyText { text: card.state_.serverName || ""; color: Theme.text; font.bold: true }
                BodyText { text: card.state_.membersText || ""; color: Theme.textMuted; font.pixelSize: 12 }
            }
        }
        BodyText { objectName: "inviteState"; text: card.state_.stateText || ""; color: Theme.textMuted; font.pixelSize: 12 }
        PushButton {
            objectName: "inviteJoinButton"
            visible: !card.state_.loading
            text: card.state_.buttonText || ""
            enabled: card.state_.buttonEnabled === true
            kind: "primary"
            Accessible.name: text
            onClicked: card.invites.join(card.code)
        }
    }
}
