pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.I18n
import Parlora.Friends

// The settings screen's part of the profile tab: the direct-messages switch and the list of
// people the user blocked, each with its unblock button.
ColumnLayout {
    id: section
    required property FriendsModule module
    required property I18n i18n
    // The signed-in account (allowDirectMessagesFromNonFriends is read).
    property var user: ({})
    readonly property bool allowDirectMessages: user.allowDirectMessagesFromNonFriends !== false

    spacing: 10
    function t(key: string, params: var): string {
        return section.i18n.t(key, params || {})
    }
    function blockedAtText(value: string): string {
        const formatted = section.i18n.formatDate(value)
        return t("settings.profile.blockedAt", {value: formatted.length > 0 ? formatted : value})
    }

    CheckField {
        objectName: "directMessagesSwitch"
        Layout.fillWidth: true
        label: section.t("settings.profile.directMessagesTitle")
        Accessible.name: label
        checked: section.allowDirectMessages
        enabled: !section.module.directMessagesSaving
        // Nothing changes before the answer: the box follows the stored value.
        onToggled: {
            checked = Qt.binding(() => section.allowDirectMessages)
            section.module.toggleDirectMessages(section.allowDirectMessages)
        }
    }
    BodyText {
        Layout.fillWidth: true
        muted: true
        wrapMode: Text.Wrap
        text: section.t("settings.profile.directMessagesSubtitle")
    }

    RowLayout {
        Layout.fillWidth: true
        Heading { Layout.fillWidth: true; text: section.t("settings.profile.blockedTitle") }
        BodyText {
            muted: true
            text: section.t("common.peopleCount", {count: section.module.store.blockedModel.count})
        }
    }
    BodyText {
        Layout.fillWidth: true
        muted: true
        wrapMode: Text.Wrap
        text: section.t("settings.profile.blockedSubtitle")
    }
    BodyText {
        objectName: "blockedEmpty"
        Layout.fillWidth: true
        visible: section.module.store.blockedModel.count === 0
        muted: true
        wrapMode: Text.Wrap
        text: section.t("settings.profile.blockedEmpty")
    }
    Repeater {
        model: section.module.store.blockedModel
        delegate: RowLayout {
            id: blocked
            required property string userId
            required property string username
            required property string displayName
            required property var avatarUrl
            required property string blockedAt
            objectName: "blocked_" + username
            Layout.fillWidth: true
            spacing: 8
            Avatar { size: 32; name: blocked.displayName; source: blocked.avatarUrl || "" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                BodyText { text: blocked.displayName; font.bold: true }
                BodyText { text: "@" + blocked.username; muted: true }
                BodyText { text: section.blockedAtText(blocked.blockedAt); muted: true }
            }
            PushButton {
                objectName: "unblockButton"
                readonly property bool running: section.module.busy["block:" + blocked.userId] === true
                enabled: !running
                text: running ? section.t("settings.profile.unblocking") : section.t("settings.profile.unblock")
                Accessible.name: text
                onClicked: section.module.unblockFromSettings(blocked.userId)
            }
        }
    }
}
