#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The enumerations the service sends, each with its wire name. `fromWire` answers
// nullopt for a value outside the enumeration; each record reader states which
// value stands in for it.

enum class PresenceStatus
{
    Online,
    Idle,
    Dnd,
    Offline
};

QString toWire(PresenceStatus status);
std::optional<PresenceStatus> presenceStatusFromWire(QStringView wire);
// Any value that is not one of the four names (or not a string) reads as Offline.
PresenceStatus readPresenceStatus(const QJsonValue &value);

// The server and channel permissions, in the service's order.
enum class PermissionName
{
    Administrator,
    ManageServerSettings,
    CreateInvites,
    ManageInvites,
    CreateChannels,
    EditChannels,
    DeleteChannels,
    ManageChannelOrder,
    ManageRoles,
    KickMembers,
    MuteMembers,
    MoveMembers,
    ManageMessages,
    AddReactions,
    ManageReactions,
    ManageCustomEmoji,
    UseExternalEmoji,
    BanMembers,
    TimeoutMembers,
    ViewChannel,
    SendMessages,
    ReadMessageHistory,
    Connect,
    Speak,
    Stream,
};
inline constexpr int PermissionNameCount = 25;

QString toWire(PermissionName permission);
std::optional<PermissionName> permissionNameFromWire(QStringView wire);
// Reads an array of permission names; unknown names and non-strings are dropped.
QList<PermissionName> readPermissionNames(const QJsonValue &value);

// `text` or `voice`; any other value reads as Text.
enum class ChannelType
{
    Text,
    Voice
};
QString toWire(ChannelType type);
std::optional<ChannelType> channelTypeFromWire(QStringView wire);

// `unicode` or `custom`; any other value reads as Unicode.
enum class ReactionKind
{
    Unicode,
    Custom
};
QString toWire(ReactionKind kind);
std::optional<ReactionKind> reactionKindFromWire(QStringView wire);

// `direct` or `group`; any other value reads as Direct.
enum class ConversationType
{
    Direct,
    Group
};
QString toWire(ConversationType type);
std::optional<ConversationType> conversationTypeFromWire(QStringView wire);

// A voice state's `action`: `joined`, any other value means the user left.
enum class VoiceAction
{
    Joined,
    Left
};
QString toWire(VoiceAction action);

// The client category of a notification, mapped from the service's `type`.
enum class NotificationKind
{
    ChannelTag,
    Reply,
    Reaction,
    FriendRequest,
    FriendAccepted,
    Conversation,
    ConversationVoicePing,
    System,
};
// The client name of the kind (`channelTag`, `reply`, ... `system`).
QString toWire(NotificationKind kind);
// Maps the service's notification `type`; every unknown type is System.
NotificationKind notificationKindFromType(QStringView serviceType);
