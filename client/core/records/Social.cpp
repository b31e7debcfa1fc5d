// Readers of the conversation, friends and invite records.
#include "records/Conversation.h"
#include "records/Friends.h"
#include "records/Invite.h"
#include "records/JsonRead.h"

using namespace recordjson;
using namespace Qt::StringLiterals;

// A value that is not a JSON object gives nullopt, which readRecordList uses to drop that element
// of a members array. Otherwise the shared user fields come from readUserRefFields, and a missing
// or non-boolean isOwner reads as false.
std::optional<ConversationMember> ConversationMember::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ConversationMember m;
    m.readUserRefFields(o);
    m.isOwner = boolean(o, "isOwner"_L1);
    return m;
}

std::optional<ConversationLastMessage> ConversationLastMessage::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ConversationLastMessage m;
    m.authorId = string(o, "authorId"_L1);
    m.authorDisplayName = string(o, "authorDisplayName"_L1);
    m.content = string(o, "content"_L1);
    return m;
}

std::optional<Conversation> Conversation::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Conversation c;
    c.id = string(o, "id"_L1);
    // A type that is missing, not a string or not one of the known names reads as Direct rather
    // than rejecting the whole conversation.
    c.type = conversationTypeFromWire(string(o, "type"_L1)).value_or(ConversationType::Direct);
    c.name = optString(o, "name"_L1);
    // Anything but an array gives an empty member list. Elements that are not objects are skipped,
    // so the list can be shorter than the array sent.
    c.members = readRecordList<ConversationMember>(o.value("members"_L1));
    // A missing or non-object lastMessage stays nullopt, which tells "no last message" apart from
    // one with empty fields.
    c.lastMessage = ConversationLastMessage::fromJson(o.value("lastMessage"_L1));
    // When this is absent, activityAt falls back to updatedAt for sorting.
    c.lastMessageAt = optString(o, "lastMessageAt"_L1);
    c.updatedAt = string(o, "updatedAt"_L1);
    return c;
}

std::optional<Friend> Friend::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Friend f;
    f.readUserRefFields(o);
    // Any status other than the four known names, including a missing one, reads as Offline.
    f.status = readPresenceStatus(o.value("status"_L1));
    f.directConversationId = optString(o, "directConversationId"_L1);
    f.friendsSince = string(o, "friendsSince"_L1);
    return f;
}

std::optional<FriendRequestUser> FriendRequestUser::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    FriendRequestUser u;
    u.readUserRefFields(o);
    u.status = readPresenceStatus(o.value("status"_L1));
    return u;
}

std::optional<FriendRequest> FriendRequest::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    FriendRequest r;
    r.friendshipId = string(o, "friendshipId"_L1);
    // A missing or non-object user does not reject the request. It becomes a default
    // FriendRequestUser, so the request is still listed, with empty user fields and Offline
    // status.
    r.user = FriendRequestUser::fromJson(o.value("user"_L1)).value_or(FriendRequestUser{});
    r.createdAt = string(o, "createdAt"_L1);
    return r;
}

std::optional<BlockedUser> BlockedUser::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    BlockedUser b;
    b.readUserRefFields(o);
    b.blockedAt = string(o, "blockedAt"_L1);
    return b;
}

std::optional<FriendsOverview> FriendsOverview::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    FriendsOverview f;
    // Each of the five lists is read on its own. A missing or malformed list reads as empty and
    // never rejects the overview.
    f.friends = readRecordList<Friend>(o.value("friends"_L1));
    f.incomingRequests = readRecordList<FriendRequest>(o.value("incomingRequests"_L1));
    f.outgoingRequests = readRecordList<FriendRequest>(o.value("outgoingRequests"_L1));
    f.blockedUsers = readRecordList<BlockedUser>(o.value("blockedUsers"_L1));
    f.blockedByUsers = readRecordList<BlockedUser>(o.value("blockedByUsers"_L1));
    return f;
}

// Scans the six pairs in order and needs an exact, case-sensitive match. For example, "friends"
// gives Friends but "Friends" gives nullopt. Callers choose the fallback, as
// FriendSearchResult::fromJson does with None.
std::optional<RelationshipState> relationshipStateFromWire(QStringView wire)
{
    static const std::pair<QLatin1StringView, RelationshipState> states[] = {
        {"none"_L1, RelationshipState::None},         {"incoming"_L1, RelationshipState::Incoming},
        {"outgoing"_L1, RelationshipState::Outgoing}, {"rejected"_L1, RelationshipState::Rejected},
        {"friends"_L1, RelationshipState::Friends},   {"blocked"_L1, RelationshipState::Blocked},
    };
    for (const auto &[name, state] : states) {
        if (wire == name)
            return state;
    }
    return std::nullopt;
}

QString toWire(RelationshipState state)
{
    // Each enumerator returns inside the switch, so the final return is reached only by a value
    // outside the enumeration, such as one cast from an integer. Such a value is written as
    // "none".
    switch (state) {
    case RelationshipState::None:
        return QStringLiteral("none");
    case RelationshipState::Incoming:
        return QStringLiteral("incoming");
    case RelationshipState::Outgoing:
        return QStringLiteral("outgoing");
    case RelationshipState::Rejected:
        return QStringLiteral("rejected");
    case RelationshipState::Friends:
        return QStringLiteral("friends");
    case RelationshipState::Blocked:
        return QStringLiteral("blocked");
    }
    return QStringLiteral("none");
}

std::optional<FriendSearchResult> FriendSearchResult::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    FriendSearchResult r;
    r.readUserRefFields(o);
    r.status = readPresenceStatus(o.value("status"_L1));
    // An unknown or missing state reads as None, which the interface treats as "a request can be
    // sent".
    r.relationshipState =
        relationshipStateFromWire(string(o, "relationshipState"_L1)).value_or(RelationshipState::None);
    r.friendshipId = optString(o, "friendshipId"_L1);
    return r;
}

std::optional<MutualServer> MutualServer::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    MutualServer m;
    m.serverId = string(o, "serverId"_L1);
    m.name = string(o, "name"_L1);
    m.iconUrl = optString(o, "iconUrl"_L1);
    // A non-number reads as 0. A fraction is truncated toward zero, so 12.9 gives 12, and a value
    // beyond int range is clamped.
    m.memberCount = integer(o, "memberCount"_L1);
    return m;
}

std::optional<ProfileSummary> ProfileSummary::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ProfileSummary p;
    p.readUserRefFields(o);
    p.status = readPresenceStatus(o.value("status"_L1));
    p.isCurrentUser = boolean(o, "isCurrentUser"_L1);
    p.isBot = boolean(o, "isBot"_L1);
    p.isFriend = boolean(o, "isFriend"_L1);
    p.friendsSince = optString(o, "friendsSince"_L1);
    p.directConversationId = optString(o, "directConversationId"_L1);
    p.mutualServers = readRecordList<MutualServer>(o.value("mutualServers"_L1));
    p.mutualFriends = readRecordList<UserRef>(o.value("mutualFriends"_L1));
    return p;
}

std::optional<Invite> Invite::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Invite i;
    i.id = string(o, "id"_L1);
    i.code = string(o, "code"_L1);
    i.createdAt = string(o, "createdAt"_L1);
    i.expiresAt = optString(o, "expiresAt"_L1);
    // nullopt when missing or not a number. Together with a value of 0, this means the invite has
    // no use limit.
    i.maxUses = optInteger(o, "maxUses"_L1);
    i.useCount = integer(o, "useCount"_L1);
    i.creatorDisplayName = string(o, "creatorDisplayName"_L1);
    return i;
}

// An expiry equal to now already counts as expired. An expiresAt that Timestamp::parse cannot read
// yields an invalid Timestamp and is ignored rather than blocking.
bool InvitePreview::isUsable(const Timestamp &now) const
{
    if (expiresAt) {
        const Timestamp expiry = Timestamp::parse(*expiresAt);
        if (expiry.isValid() && expiry <= now)
            return false;
    }
    // Follows the same rule as Invite::isUsedUp. With maxUses 5 and useCount 5 the invite is not
    // usable, but with maxUses 0 it stays usable at any useCount.
    return !(maxUses && *maxUses > 0 && useCount >= *maxUses);
}

std::optional<InvitePreview> InvitePreview::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    InvitePreview p;
    p.serverId = string(o, "serverId"_L1);
    p.serverName = string(o, "serverName"_L1);
    p.serverIconUrl = optString(o, "serverIconUrl"_L1);
    p.memberCount = integer(o, "memberCount"_L1);
    p.expiresAt = optString(o, "expiresAt"_L1);
    p.maxUses = optInteger(o, "maxUses"_L1);
    // useCount reads as 0 when missing, so a preview without it is never treated as used up.
    p.useCount = integer(o, "useCount"_L1);
    return p;
}
