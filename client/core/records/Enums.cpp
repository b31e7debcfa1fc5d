/*
 * Converts enum values to and from their wire strings using one name table per enum, where the
 * entry at index i is the name of the enumerator with underlying value i. `lookup` scans a table
 * for an exact, case-sensitive match and casts the matching index back to the enum, while `name`
 * indexes the table directly. Because both sides depend on position, each table's order must
 * follow its enum's declaration order. Notification kinds also have a separate many-to-one table
 * that maps the service's event type strings onto the smaller `NotificationKind` set.
 */
#include "records/Enums.h"

#include <QJsonArray>

#include <array>

namespace {

// Linear scan with an exact byte comparison, so a match at position i becomes enum value i. For
// example, "idle" at index 1 yields `PresenceStatus` value 1. When no entry matches, the result is
// nullopt and the choice of default is left to the caller.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<const char *, N> &names, QStringView wire)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (wire == QLatin1StringView(names[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// An out-of-range value, such as an integer cast into the enum, gives an empty string instead of
// indexing past the table.
template <typename E, std::size_t N> QString name(const std::array<const char *, N> &names, E value)
{
    const auto i = static_cast<std::size_t>(value);
    return i < N ? QString::fromLatin1(names[i]) : QString();
}

// The order must match `PresenceStatus`, because both lookups use the index.
constexpr std::array<const char *, 4> presenceNames{"online", "idle", "dnd", "offline"};

// The length comes from `PermissionNameCount`, and the entries must follow the order of
// `PermissionName`.
constexpr std::array<const char *, PermissionNameCount> permissionNames{
    "Administrator",    "ManageServerSettings", "CreateInvites",   "ManageInvites",
    "CreateChannels",   "EditChannels",         "DeleteChannels",  "ManageChannelOrder",
    "ManageRoles",      "KickMembers",          "MuteMembers",     "MoveMembers",
    "ManageMessages",   "AddReactions",         "ManageReactions", "ManageCustomEmoji",
    "UseExternalEmoji", "BanMembers",           "TimeoutMembers",  "ViewChannel",
    "SendMessages",     "ReadMessageHistory",   "Connect",         "Speak",
    "Stream",
};

constexpr std::array<const char *, 2> channelTypeNames{"text", "voice"};
constexpr std::array<const char *, 2> reactionKindNames{"unicode", "custom"};
constexpr std::array<const char *, 2> conversationTypeNames{"direct", "group"};
constexpr std::array<const char *, 2> voiceActionNames{"joined", "left"};
constexpr std::array<const char *, 8> notificationKindNames{
    "channelTag",
    "reply",
    "reaction",
    "friendRequest",
    "friendAccepted",
    "conversation",
    "conversationVoicePing",
    "system",
};

// Pairs one service event type with the kind it is shown as. Several types can share a kind.
struct TypeMapping
{
    const char *serviceType;
    NotificationKind kind;
};
// For example, "user_tagged" and "role_tagged" both become `ChannelTag`. `System` has no entry and
// is reached only as the fallback.
constexpr std::array<TypeMapping, 10> notificationTypes{{
    {"user_tagged", NotificationKind::ChannelTag},
    {"role_tagged", NotificationKind::ChannelTag},
    {"reply_received", NotificationKind::Reply},
    {"message_reacted", NotificationKind::Reaction},
    {"conversation_message_reacted", NotificationKind::Reaction},
    {"friend_request_received", NotificationKind::FriendRequest},
    {"friend_request_accepted", NotificationKind::FriendAccepted},
    {"conversation_message_received", NotificationKind::Conversation},
    {"conversation_member_added", NotificationKind::Conversation},
    {"conversation_voice_ping", NotificationKind::ConversationVoicePing},
}};

} // namespace

QString toWire(PresenceStatus status)
{
    return name(presenceNames, status);
}

std::optional<PresenceStatus> presenceStatusFromWire(QStringView wire)
{
    return lookup<PresenceStatus>(presenceNames, wire);
}

PresenceStatus readPresenceStatus(const QJsonValue &value)
{
    // A non-string, missing or unrecognised status reads as `Offline`, so callers always get a
    // usable value.
    if (!value.isString())
        return PresenceStatus::Offline;
    return presenceStatusFromWire(value.toString()).value_or(PresenceStatus::Offline);
}

QString toWire(PermissionName permission)
{
    return name(permissionNames, permission);
}

std::optional<PermissionName> permissionNameFromWire(QStringView wire)
{
    return lookup<PermissionName>(permissionNames, wire);
}

QList<PermissionName> readPermissionNames(const QJsonValue &value)
{
    QList<PermissionName> out;
    // A value that is not an array yields an empty list.
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    // Entries that are not strings or are unknown names are dropped and duplicates are kept. For
    // example, ["Speak", 5, "Bogus", "Speak"] gives [Speak, Speak].
    for (const QJsonValue &e : array) {
        if (!e.isString())
            continue;
        if (const auto p = permissionNameFromWire(e.toString()))
            out.append(*p);
    }
    return out;
}

QString toWire(ChannelType type)
{
    return name(channelTypeNames, type);
}
std::optional<ChannelType> channelTypeFromWire(QStringView wire)
{
    return lookup<ChannelType>(channelTypeNames, wire);
}

QString toWire(ReactionKind kind)
{
    return name(reactionKindNames, kind);
}
std::optional<ReactionKind> reactionKindFromWire(QStringView wire)
{
    return lookup<ReactionKind>(reactionKindNames, wire);
}

QString toWire(ConversationType type)
{
    return name(conversationTypeNames, type);
}
std::optional<ConversationType> conversationTypeFromWire(QStringView wire)
{
    return lookup<ConversationType>(conversationTypeNames, wire);
}

// `VoiceAction` only has an outgoing conversion.
QString toWire(VoiceAction action)
{
    return name(voiceActionNames, action);
}

QString toWire(NotificationKind kind)
{
    return name(notificationKindNames, kind);
}

NotificationKind notificationKindFromType(QStringView serviceType)
{
    // Searches in table order, so the first matching row decides the kind. Any type not listed
    // becomes `System`.
    for (const TypeMapping &m : notificationTypes) {
        if (serviceType == QLatin1StringView(m.serviceType))
            return m.kind;
    }
    return NotificationKind::System;
}
