// Readers of the read state, voice and notification records.
#include "records/JsonRead.h"
#include "records/Notification.h"
#include "records/ReadState.h"
#include "records/Voice.h"

#include <algorithm>

using namespace recordjson;
using namespace Qt::StringLiterals;

// Only a non-object yields nullopt; an object with missing fields still produces a record.
std::optional<ReadState> ReadState::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ReadState r;
    r.channelId = string(o, "channelId"_L1);
    // A negative unread count from the server is clamped to zero.
    r.unreadCount = std::max(0, integer(o, "unreadCount"_L1));
    r.firstUnreadAt = optString(o, "firstUnreadAt"_L1);
    r.firstUnreadMessageId = optString(o, "firstUnreadMessageId"_L1);
    r.lastReadAt = optString(o, "lastReadAt"_L1);
    r.lastReadMessageId = optString(o, "lastReadMessageId"_L1);
    return r;
}

std::optional<VoiceParticipant> VoiceParticipant::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    VoiceParticipant p;
    p.userId = string(o, "userId"_L1);
    // userId is read first because it is passed to string as the value used when displayName is
    // missing.
    p.displayName = string(o, "displayName"_L1, p.userId);
    p.avatarUrl = optString(o, "avatarUrl"_L1);
    return p;
}

std::optional<ChannelVoiceSnapshot> ChannelVoiceSnapshot::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ChannelVoiceSnapshot s;
    s.channelId = string(o, "channelId"_L1);
    // readRecordList is given the raw value, so a missing or malformed participants field is
    // handled there.
    s.participants = readRecordList<VoiceParticipant>(o.value("participants"_L1));
    return s;
}

std::optional<VoiceState> VoiceState::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    VoiceState s;
    // Any action other than exactly "joined", including a missing one, is read as Left.
    s.action = string(o, "action"_L1) == "joined"_L1 ? VoiceAction::Joined : VoiceAction::Left;
    s.userId = string(o, "userId"_L1);
    s.displayName = optString(o, "displayName"_L1);
    s.avatarUrl = optString(o, "avatarUrl"_L1);
    s.channelId = optString(o, "channelId"_L1);
    s.conversationId = optString(o, "conversationId"_L1);
    return s;
}

std::optional<NotificationItem> NotificationItem::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    NotificationItem n;
    n.id = string(o, "id"_L1);
    n.rawType = string(o, "type"_L1);
    // rawType is kept beside the mapped kind, so the original type string is still available
    // whatever kind it maps to.
    n.type = notificationKindFromType(n.rawType);
    n.friendshipId = optString(o, "friendshipId"_L1);
    n.serverId = optString(o, "serverId"_L1);
    n.serverName = optString(o, "serverName"_L1);
    n.channelId = optString(o, "channelId"_L1);
    n.channelName = optString(o, "channelName"_L1);
    n.messageId = optString(o, "messageId"_L1);
    n.conversationId = optString(o, "conversationId"_L1);
    n.conversationName = optString(o, "conversationName"_L1);
    n.conversationMessageId = optString(o, "conversationMessageId"_L1);
    // Actor fields are read only when actor is an object; otherwise they are left unset.
    if (const QJsonValue a = o.value("actor"_L1); a.isObject()) {
        const QJsonObject actor = a.toObject();
        n.actorId = optString(actor, "userId"_L1);
        n.actorDisplayName = optString(actor, "displayName"_L1);
        n.actorAvatarUrl = optString(actor, "avatarUrl"_L1);
    }
    n.title = optString(o, "title"_L1);
    n.body = optString(o, "body"_L1);
    // preview is a copy of body.
    n.preview = n.body;
    n.isRead = boolean(o, "isRead"_L1);
    n.createdAt = string(o, "createdAt"_L1);
    n.readAt = optString(o, "readAt"_L1);
    return n;
}

// Accepts either a bare array or an object that wraps the array under notifications.
QList<NotificationItem> NotificationItem::listFromJson(const QJsonValue &value)
{
    if (value.isObject())
        return readRecordList<NotificationItem>(value.toObject().value("notifications"_L1));
    return readRecordList<NotificationItem>(value);
}

namespace {

// A later entry for the same channel replaces an earlier one; the positive filter runs last.
void setCount(QHash<QString, int> &counts, const QString &channelId, const QJsonValue &count)
{
    // A count that narrow cannot convert to int is skipped, which leaves any earlier count for
    // that channel in place.
    if (const auto n = narrow<int>(count))
        counts.insert(channelId, *n);
}

} // namespace

ChannelTagCounts ChannelTagCounts::fromJson(const QJsonValue &value)
{
    // Unwrap {"channelTagCounts": ...} (iteratively; nesting is bounded by the JSON parser anyway).
    QJsonValue v = value;
    // For example, {"channelTagCounts":{"channelTagCounts":[...]}} unwraps twice to reach the
    // array.
    while (v.isObject() && v.toObject().contains("channelTagCounts"_L1))
        v = v.toObject().value("channelTagCounts"_L1);

    ChannelTagCounts result;
    // Two forms are accepted: an array of {channelId, count} objects, or an object that maps each
    // channel id to its count.
    if (v.isArray()) {
        const QJsonArray entries = v.toArray();
        for (const QJsonValue &e : entries) {
            // Entries that are not objects, or that lack a string channelId, are skipped.
            if (!e.isObject())
                continue;
            const QJsonObject entry = e.toObject();
            const QJsonValue channelId = entry.value("channelId"_L1);
            if (channelId.isString())
                setCount(result.counts, channelId.toString(), entry.value("count"_L1));
        }
    } else if (v.isObject()) {
        const QJsonObject map = v.toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            setCount(result.counts, it.key(), it.value());
    }
    // Zero and negative counts are removed only after every entry is read, so
    // [{"channelId":"a","count":3},{"channelId":"a","count":0}] leaves no entry for a.
    result.counts.removeIf([](const auto &entry) { return entry.value() <= 0; });
    return result;
}
