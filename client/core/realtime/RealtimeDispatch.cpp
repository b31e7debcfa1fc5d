/*
 * Routes the hub's server events to the client's stores through a table built in the constructor.
 * Each row pairs an exact event name with parts, and each part names a store area plus a member
 * handler, or null when nothing runs there. registerWith subscribes one callback per row, and each
 * callback calls dispatch, which finds the row through m_index and calls its non-null handlers in
 * order with the first argument as payload. Handlers resolve sinks that read as null once their
 * owner is gone, and return without effect when a sink or required id is missing. Server reloads
 * are coalesced per server id.
 */
#include "realtime/RealtimeDispatch.h"

#include "notifications/NotificationStore.h"
#include "notifications/UnreadStore.h"
#include "realtime/RealtimeClient.h"
#include "records/JsonRead.h"
#include "records/Notification.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <algorithm>
#include <climits>

namespace {

// Messages below warning level from this category are dropped unless logging rules enable them.
Q_LOGGING_CATEGORY(lcDispatch, "parlora.realtime.dispatch", QtWarningMsg)

// ---- lenient payload reading: a field of the wrong type reads as missing

QString text(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// Unlike text, this keeps an absent or non-string field (nullopt) apart from a present empty
// string, so a change can tell "not sent" from "set to empty".
std::optional<QString> optionalText(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Returning nullopt for a missing or non-bool field lets callers skip the update instead of
// reading false.
std::optional<bool> flag(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

// A channel message; conversation messages and records without ids are not.
std::optional<Message> channelMessage(const QJsonObject &payload)
{
    std::optional<Message> message = Message::fromJson(payload);
    if (!message || message->id.isEmpty() || message->channelId.isEmpty())
        return std::nullopt;
    return message;
}

// A conversation message; channel messages and records without ids are not.
std::optional<Message> conversationMessage(const QJsonObject &payload)
{
    // A record carrying both a channel id and a conversation id is rejected here, so it can only
    // ever be treated as a channel message.
    std::optional<Message> message = Message::fromJson(payload);
    if (!message || message->id.isEmpty() || message->conversationId.isEmpty() ||
        !message->channelId.isEmpty())
        return std::nullopt;
    return message;
}

// The typing entry a notice leaves: the user's names and the scope's id field.
QJsonObject typingEntry(const QJsonObject &payload, QLatin1StringView scopeKey, const QString &scopeId)
{
    // For example, a channel notice with userId "u1" and channelId "c9" yields {userId:"u1",
    // username:"", displayName:"", channelId:"c9"}; missing name fields become empty strings
    // rather than being left out.
    QJsonObject entry{{QStringLiteral("userId"), text(payload, QLatin1String("userId"))},
                      {QStringLiteral("username"), text(payload, QLatin1String("username"))},
                      {QStringLiteral("displayName"), text(payload, QLatin1String("displayName"))}};
    entry.insert(scopeKey, scopeId);
    return entry;
}

} // namespace

// Builds a partial user object holding only the fields the change carries, so fields absent from
// the event are left alone by whoever merges it.
QJsonObject ProfileChange::patch() const
{
    QJsonObject partial;
    if (displayName)
        partial.insert(QStringLiteral("displayName"), *displayName);
    if (avatarUrl)
        partial.insert(QStringLiteral("avatarUrl"), *avatarUrl ? QJsonValue(**avatarUrl) : QJsonValue());
    if (username)
        partial.insert(QStringLiteral("username"), *username);
    return partial;
}

RealtimeDispatch::RealtimeDispatch(QObject *parent) : QObject(parent)
{
    buildTable();
}

RealtimeDispatch::~RealtimeDispatch() = default;

void RealtimeDispatch::buildTable()
{
    using A = Area;
    // Each row's position in m_rows is recorded before it is appended, so m_index maps the name to
    // that row's index; a name added twice would leave the index pointing at the later row while
    // events still lists both.
    const auto row = [this](const char *event, QList<Part> parts) {
        m_index.insert(QString::fromLatin1(event), m_rows.size());
        m_rows.append(Row{QString::fromLatin1(event), std::move(parts)});
    };
    // Messages of channels.
    row("NewMessage", {{A::Messages, &RealtimeDispatch::newMessage}});
    row("MessageUpdated", {{A::Messages, &RealtimeDispatch::messageUpdated}});
    row("MessageReactionUpdated", {{A::Messages, &RealtimeDispatch::messageReactionUpdated}});
    row("MessageDeleted", {{A::Messages, &RealtimeDispatch::messageDeleted}});
    row("TypingStarted", {{A::Typing, &RealtimeDispatch::typingStarted}});
    // Presence and profiles.
    row("PresenceChanged", {{A::Servers, &RealtimeDispatch::presenceChanged}});
    row("FriendPresenceChanged", {{A::Friends, &RealtimeDispatch::friendPresenceChanged},
                                  {A::Servers, &RealtimeDispatch::presenceChanged}});
    // One event fans out to several stores; parts run in the listed order, and the Voice part is a
    // placeholder that dispatch skips.
    row("UserProfileUpdated", {{A::Servers, &RealtimeDispatch::profileUpdated},
                               {A::Friends, &RealtimeDispatch::friendProfileUpdated},
                               {A::Conversations, &RealtimeDispatch::conversationProfileUpdated},
                               {A::Voice, nullptr}});
    // Friends.
    row("FriendshipUpdated", {{A::Friends, &RealtimeDispatch::friendsReloadEvent},
                              {A::Conversations, &RealtimeDispatch::friendshipUpdated}});
    row("FriendshipRemoved", {{A::Friends, &RealtimeDispatch::friendshipRemoved}});
    row("UserBlockUpdated", {{A::Friends, &RealtimeDispatch::friendsReloadEvent}});
    // Servers.
    row("ChannelLayoutChanged", {{A::Servers, &RealtimeDispatch::serverReloadEvent}});
    row("ServerRolesChanged", {{A::Servers, &RealtimeDispatch::serverReloadEvent}});
    row("ServerMembersChanged", {{A::Servers, &RealtimeDispatch::serverReloadEvent}});
    row("ServerUpdated", {{A::Servers, &RealtimeDispatch::serverReloadEvent}});
    row("ServerRemoved", {{A::Servers, &RealtimeDispatch::serverRemoved}});
    row("ServerBanStateChanged", {{A::Servers, &RealtimeDispatch::serverBanStateChanged}});
    row("ServerMuteStateChanged",
        {{A::Servers, &RealtimeDispatch::serverMuteStateChanged}, {A::Voice, nullptr}});
    row("ServerTextMuteStateChanged", {{A::Servers, &RealtimeDispatch::serverTextMuteStateChanged}});
    row("ServerTimeoutStateChanged", {{A::Servers, &RealtimeDispatch::serverTimeoutStateChanged}});
    // Voice.
    row("VoiceChannelMoveRequested", {{A::Voice, nullptr}});
    row("VoiceStateChanged", {{A::Voice, nullptr}});
    row("ConversationVoiceStateChanged", {{A::Voice, nullptr}});
    row("ConversationVoicePingReceived", {{A::Voice, nullptr}});
    // Conversations.
    row("ConversationUpdated", {{A::Conversations, &RealtimeDispatch::conversationUpdated}});
    row("ConversationMessageCreated", {{A::Conversations, &RealtimeDispatch::conversationMessageCreated}});
    row("ConversationMessageUpdated", {{A::Conversations, &RealtimeDispatch::conversationMessageUpdated}});
    row("ConversationMessageReactionUpdated",
        {{A::Conversations, &RealtimeDispatch::conversationMessageReactionUpdated}});
    row("ConversationMessageDeleted", {{A::Conversations, &RealtimeDispatch::conversationMessageDeleted}});
    row("ConversationTypingStarted", {{A::Typing, &RealtimeDispatch::conversationTypingStarted}});
    // Notifications and the session.
    row("NotificationCreated",
        {{A::NotificationCenter, nullptr}, {A::Friends, &RealtimeDispatch::friendNotification}});
    row("NotificationCountsUpdated", {{A::Notifications, &RealtimeDispatch::notificationCountsUpdated}});
    row("PlatformAccessRevoked", {{A::Session, &RealtimeDispatch::platformAccessRevoked}});
}

void RealtimeDispatch::registerWith(RealtimeClient &realtime)
{
    // Callbacks held by the client may outlive this object, so each checks the guarded pointer and
    // becomes a no-op once the dispatch is destroyed.
    QPointer<RealtimeDispatch> self(this);
    for (const Row &row : std::as_const(m_rows)) {
        // The name is copied into the lambda so the callback does not depend on m_rows staying
        // unchanged.
        const QString event = row.event;
        realtime.on(event, [self, event](const QJsonArray &arguments) {
            if (self)
                self->dispatch(event, arguments);
        });
    }
}

bool RealtimeDispatch::dispatch(const QString &event, const QJsonArray &arguments)
{
    // Unknown names return false without reading the arguments, letting the caller tell unhandled
    // events apart.
    const auto it = m_index.constFind(event);
    if (it == m_index.cend())
        return false;
    // Events without a payload (or with a payload that is no object) read every field as missing.
    const QJsonObject payload = arguments.at(0).toObject();
    const Row &row = m_rows.at(it.value());
    // Every part of the row runs against the same payload object; a part with a null handler is
    // skipped rather than treated as an error.
    for (const Part &part : row.parts) {
        if (part.handler)
            (this->*part.handler)(payload);
    }
    return true;
}

QStringList RealtimeDispatch::events() const
{
    QStringList names;
    for (const Row &row : m_rows)
        names.append(row.event);
    return names;
}

QStringList RealtimeDispatch::unwiredParts() const
{
    // Area is registered with Q_ENUM, so its enumerator names can be read at runtime to label each
    // null part, for example "UserProfileUpdated/Voice" or
    // "NotificationCreated/NotificationCenter".
    const QMetaEnum areas = QMetaEnum::fromType<Area>();
    QStringList parts;
    for (const Row &row : m_rows) {
        for (const Part &part : row.parts) {
            if (!part.handler)
                parts.append(row.event + QLatin1Char('/') + QLatin1String(areas.valueToKey(int(part.area))));
        }
    }
    return parts;
}

// ---- attachment

void RealtimeDispatch::setCurrentUser(std::function<QString()> currentUserId)
{
    m_currentUserId = std::move(currentUserId);
}

QString RealtimeDispatch::currentUserId() const
{
    // With no provider set, the id is empty, and every handler that compares against the signed-in
    // user then does nothing.
    return m_currentUserId ? m_currentUserId() : QString();
}

void RealtimeDispatch::attachSession(SessionEventSink *sink, QObject *lifetime)
{
    // The sink is used only while lifetime is alive; a null lifetime makes the sink read as absent
    // from the start.
    m_session = {sink, lifetime};
}

void RealtimeDispatch::attachMessages(MessageEventSink *sink, QObject *lifetime)
{
    m_messages = {sink, lifetime};
}

void RealtimeDispatch::attachServers(ServerEventSink *sink, QObject *lifetime)
{
    m_servers = {sink, lifetime};
}

void RealtimeDispatch::attachTyping(TypingSink *sink, QObject *lifetime)
{
    m_typing = {sink, lifetime};
}

void RealtimeDispatch::attachFriends(FriendsEventSink *sink, QObject *lifetime)
{
    m_friends = {sink, lifetime};
}

void RealtimeDispatch::attachConversations(ConversationEventSink *sink, QObject *lifetime)
{
    m_conversations = {sink, lifetime};
}

void RealtimeDispatch::attachUnread(UnreadStore *unread)
{
    // Held through a guarded pointer, so a store destroyed later reads as null and its updates are
    // skipped.
    m_unread = unread;
}

void RealtimeDispatch::attachNotifications(NotificationStore *notifications)
{
    m_notifications = notifications;
}

void RealtimeDispatch::setNotices(RealtimeNotices notices)
{
    m_notices = std::move(notices);
}

MessageEventSink *RealtimeDispatch::messages() const
{
    return m_messages.get();
}

ServerEventSink *RealtimeDispatch::servers() const
{
    return m_servers.get();
}

SessionEventSink *RealtimeDispatch::session() const
{
    return m_session.get();
}

TypingSink *RealtimeDispatch::typing() const
{
    return m_typing.get();
}

// ---- shared reactions

void RealtimeDispatch::reloadFriends()
{
    if (FriendsEventSink *friends = m_friends.get())
        friends->reloadFriends();
}

void RealtimeDispatch::refreshConversation(const QString &conversationId)
{
    // An empty id is ignored so payloads without the field never trigger a request.
    if (ConversationEventSink *conversations = m_conversations.get();
        conversations && !conversationId.isEmpty())
        conversations->refreshConversation(conversationId);
}

void RealtimeDispatch::reloadServer(const QString &serverId)
{
    // Requests are dropped while no server sink is attached, so nothing is queued for a later
    // attach.
    if (serverId.isEmpty() || !servers())
        return;
    const auto running = m_reloads.find(serverId);
    // A reload already running for this server is not started twice; the request only marks that
    // one more run is needed after the current one.
    if (running != m_reloads.end()) {
        running->again = true;
        return;
    }
    // The entry goes in before the loop starts, so requests arriving while the first reload is
    // awaited find it and coalesce.
    m_reloads.insert(serverId, Reload{});
    runReloads(serverId);
}

QCoro::Task<> RealtimeDispatch::runReloads(QString serverId)
{
    QPointer<RealtimeDispatch> self(this);
    // Example: request A starts a reload; B and C arrive during it and both just set again. When
    // the reload finishes the loop runs once more, so three requests cause two reloads and the
    // last one sees the newest state.
    for (;;) {
        ServerEventSink *sink = servers();
        if (!sink)
            break;
        // again is cleared before each run, so only requests arriving during that run cause
        // another pass.
        m_reloads[serverId].again = false;
        ++m_reloadsStarted;
        ++m_reloadsRunning;
        co_await sink->reloadServer(serverId);
        // If the dispatch was destroyed during the await, the coroutine leaves without touching
        // any member, including the counters and m_reloads.
        if (!self)
            co_return;
        --m_reloadsRunning;
        // value() returns a default Reload with again false if the entry is gone, which ends the
        // loop.
        if (!m_reloads.value(serverId).again)
            break;
    }
    // Removing the entry lets the next request for this server start a new loop; a detached sink
    // also ends up here.
    m_reloads.remove(serverId);
}

void RealtimeDispatch::dropServer(const QString &serverId)
{
    if (ServerEventSink *sink = servers(); sink && !serverId.isEmpty())
        sink->dropServer(serverId);
}

void RealtimeDispatch::showOwnPresence(PresenceStatus status)
{
    const QString me = currentUserId();
    // Nothing is shown while no user is signed in.
    if (ServerEventSink *sink = servers(); sink && !me.isEmpty())
        sink->setMemberStatus(me, status);
}

// ---- texts

void RealtimeDispatch::reportVoiceMoveFailed(const QString &reason)
{
    qCWarning(lcDispatch).noquote() << "[signalr] forced voice move failed" << reason;
    // The warning is always logged; the toast needs both the translator and the error callback
    // set, and translation uses no parameters.
    if (m_notices.error && m_notices.translate)
        m_notices.error(m_notices.translate(QStringLiteral("signalr.voiceMoveFailed"), {}));
}

QString RealtimeDispatch::voicePingText(const QString &actorDisplayName,
                                        const QString &conversationName) const
{
    // Without a translator no text can be built, so the empty string is returned.
    if (!m_notices.translate)
        return {};
    const QString actor = actorDisplayName.trimmed();
    const QString label = conversationName.trimmed();
    // Names are trimmed first, so a name of only spaces falls back like an empty one: "  Ana  "
    // becomes "Ana", and "   " becomes the translated unknown-user text.
    return m_notices.translate(
        QStringLiteral("signalr.voicePingInvite"),
        {{QStringLiteral("actor"),
          actor.isEmpty() ? m_notices.translate(QStringLiteral("common.unknown"), {}) : actor},
         {QStringLiteral("label"),
          label.isEmpty() ? m_notices.translate(QStringLiteral("signalr.voicePingDefaultLabel"), {})
                          : label}});
}

// ---- rows

void RealtimeDispatch::newMessage(const QJsonObject &payload)
{
    const std::optional<Message> message = channelMessage(payload);
    MessageEventSink *sink = messages();
    // Payloads missing either id, or without a parsed message, and a missing sink all end here
    // before anything is counted.
    if (!message || !sink)
        return;
    // A repeated delivery of a loaded message is neither shown nor counted twice.
    if (!sink->appendMessage(*message) || !m_unread)
        return;
    const QString me = currentUserId();
    // The signed-in user's own messages never raise their unread count.
    if (!me.isEmpty() && message->authorId == me)
        return;
    // A message counts as seen only when its channel is on screen and scrolled to the bottom; in
    // any other channel, or scrolled up, it is counted.
    const bool onScreenAtBottom =
        m_unread->viewportChannelId() == message->channelId && m_unread->viewportAtBottom();
    if (!onScreenAtBottom)
        m_unread->incrementFromMessage(message->channelId, message->id, message->createdAt);
}

void RealtimeDispatch::messageUpdated(const QJsonObject &payload)
{
    if (const std::optional<Message> message = channelMessage(payload); message && messages())
        messages()->updateMessage(*message);
}

void RealtimeDispatch::messageReactionUpdated(const QJsonObject &payload)
{
    const QString channelId = text(payload, QLatin1String("channelId"));
    const QString messageId = text(payload, QLatin1String("messageId"));
    if (!messages() || channelId.isEmpty() || messageId.isEmpty())
        return;
    // The reaction list replaces the stored one; a missing or malformed reactions field is handed
    // to readRecordList unchanged.
    messages()->setMessageReactions(channelId, messageId,
                                    readRecordList<Reaction>(payload.value(QLatin1String("reactions"))));
}

void RealtimeDispatch::messageDeleted(const QJsonObject &payload)
{
    const QString channelId = text(payload, QLatin1String("channelId"));
    const QString messageId = text(payload, QLatin1String("messageId"));
    if (messages() && !channelId.isEmpty() && !messageId.isEmpty())
        messages()->deleteMessage(channelId, messageId);
}

void RealtimeDispatch::typingStarted(const QJsonObject &payload)
{
    const QString channelId = text(payload, QLatin1String("channelId"));
    // A notice without a user id is dropped, since no typing entry could be keyed to it.
    if (typing() && !channelId.isEmpty() && !text(payload, QLatin1String("userId")).isEmpty())
        typing()->typingStarted(channelId, typingEntry(payload, QLatin1String("channelId"), channelId));
}

void RealtimeDispatch::conversationTypingStarted(const QJsonObject &payload)
{
    const QString conversationId = text(payload, QLatin1String("conversationId"));
    // Same rules as channel typing, but keyed by conversation id and with conversationId as the
    // entry's scope field.
    if (typing() && !conversationId.isEmpty() && !text(payload, QLatin1String("userId")).isEmpty())
        typing()->typingStarted(conversationId,
                                typingEntry(payload, QLatin1String("conversationId"), conversationId));
}

void RealtimeDispatch::presenceChanged(const QJsonObject &payload)
{
    const QString userId = text(payload, QLatin1String("userId"));
    // An unknown status reads as offline, as it does for a friend.
    const PresenceStatus status =
        presenceStatusFromWire(text(payload, QLatin1String("status"))).value_or(PresenceStatus::Offline);
    // Applied to member entries in every server through the server sink; an empty user id changes
    // nothing.
    if (servers() && !userId.isEmpty())
        servers()->setMemberStatus(userId, status);
}

void RealtimeDispatch::friendPresenceChanged(const QJsonObject &payload)
{
    const QString userId = text(payload, QLatin1String("userId"));
    // A friend entry with an unknown status reads as offline.
    const PresenceStatus status =
        presenceStatusFromWire(text(payload, QLatin1String("status"))).value_or(PresenceStatus::Offline);
    if (FriendsEventSink *friends = m_friends.get(); friends && !userId.isEmpty())
        friends->updateFriendStatus(userId, status);
}

void RealtimeDispatch::friendProfileUpdated(const QJsonObject &payload)
{
    // The same lenient profile parse is shared by the servers, friends and conversations parts of
    // UserProfileUpdated.
    const ProfileChange change = profileChange(payload);
    if (FriendsEventSink *friends = m_friends.get(); friends && !change.userId.isEmpty())
        friends->updateUserProfile(change);
}

void RealtimeDispatch::friendsReloadEvent(const QJsonObject &)
{
    reloadFriends();
}

void RealtimeDispatch::friendshipRemoved(const QJsonObject &payload)
{
    const QString userId = text(payload, QLatin1String("userId"));
    // The entry is removed at once for a quick update, and the reload that follows replaces the
    // list with the server's overview anyway.
    if (FriendsEventSink *friends = m_friends.get(); friends && !userId.isEmpty())
        friends->removeFriendEntry(userId);
    reloadFriends();
}

// Friend requests and acceptances, and anything naming a friendship, change the overview.
void RealtimeDispatch::friendNotification(const QJsonObject &payload)
{
    const QString type = text(payload, QLatin1String("type"));
    // Other notification types reach the friends store only when they carry a non-empty
    // friendshipId.
    if (type == QLatin1String("friend_request_received") ||
        type == QLatin1String("friend_request_accepted") ||
        !text(payload, QLatin1String("friendshipId")).isEmpty())
        reloadFriends();
}

ProfileChange RealtimeDispatch::profileChange(const QJsonObject &payload)
{
    ProfileChange change;
    change.userId = text(payload, QLatin1String("userId"));
    change.displayName = optionalText(payload, QLatin1String("displayName"));
    // Read separately from optionalText because an explicit JSON null must become a clear request;
    // any other type leaves avatarUrl unset.
    const QJsonValue avatar = payload.value(QLatin1String("avatarUrl"));
    if (avatar.isString())
        change.avatarUrl = std::optional<QString>(avatar.toString());
    else if (avatar.isNull())
        change.avatarUrl = std::optional<QString>();
    change.username = optionalText(payload, QLatin1String("username"));
    return change;
}

void RealtimeDispatch::profileUpdated(const QJsonObject &payload)
{
    const ProfileChange change = profileChange(payload);
    if (change.userId.isEmpty())
        return;

    // Only the signed-in user's own profile changes also patch the session user; every change also
    // goes to server members and message authors.
    if (session() && change.userId == currentUserId())
        session()->updateOwnUser(change.patch());
    if (servers())
        servers()->setMemberProfile(change);
    if (messages())
        messages()->updateAuthorProfile(change);
}

void RealtimeDispatch::conversationProfileUpdated(const QJsonObject &payload)
{
    const ProfileChange change = profileChange(payload);
    if (ConversationEventSink *sink = m_conversations.get(); sink && !change.userId.isEmpty())
        sink->updateConversationProfiles(change);
}

void RealtimeDispatch::friendshipUpdated(const QJsonObject &payload)
{
    // The friendship event names the direct conversation to refresh; without that field nothing is
    // requested.
    refreshConversation(text(payload, QLatin1String("directConversationId")));
}

void RealtimeDispatch::conversationUpdated(const QJsonObject &payload)
{
    refreshConversation(text(payload, QLatin1String("conversationId")));
}

void RealtimeDispatch::conversationMessageCreated(const QJsonObject &payload)
{
    ConversationEventSink *sink = m_conversations.get();
    // Ids are validated by conversationMessage; a message also carrying a channel id is not
    // appended here.
    if (const std::optional<Message> message = conversationMessage(payload); sink && message)
        sink->appendConversationMessage(*message);
}

void RealtimeDispatch::conversationMessageUpdated(const QJsonObject &payload)
{
    ConversationEventSink *sink = m_conversations.get();
    if (const std::optional<Message> message = conversationMessage(payload); sink && message)
        sink->updateConversationMessage(*message);
}

void RealtimeDispatch::conversationMessageReactionUpdated(const QJsonObject &payload)
{
    ConversationEventSink *sink = m_conversations.get();
    const QString conversationId = text(payload, QLatin1String("conversationId"));
    const QString messageId = text(payload, QLatin1String("messageId"));
    if (sink && !conversationId.isEmpty() && !messageId.isEmpty())
        sink->setConversationMessageReactions(
            conversationId, messageId, readRecordList<Reaction>(payload.value(QLatin1String("reactions"))));
}

void RealtimeDispatch::conversationMessageDeleted(const QJsonObject &payload)
{
    ConversationEventSink *sink = m_conversations.get();
    const QString conversationId = text(payload, QLatin1String("conversationId"));
    const QString messageId = text(payload, QLatin1String("messageId"));
    if (sink && !conversationId.isEmpty() && !messageId.isEmpty())
        sink->deleteConversationMessage(conversationId, messageId);
}

void RealtimeDispatch::serverReloadEvent(const QJsonObject &payload)
{
    reloadServer(text(payload, QLatin1String("serverId")));
}

void RealtimeDispatch::serverRemoved(const QJsonObject &payload)
{
    dropServer(text(payload, QLatin1String("serverId")));
}

void RealtimeDispatch::serverBanStateChanged(const QJsonObject &payload)
{
    const QString me = currentUserId();
    if (me.isEmpty() || text(payload, QLatin1String("userId")) != me)
        return;
    // Only an active ban on the signed-in user drops the server; a lifted ban or a missing
    // isActive flag changes nothing.
    if (flag(payload, QLatin1String("isActive")).value_or(false))
        dropServer(text(payload, QLatin1String("serverId")));
}

void RealtimeDispatch::serverMuteStateChanged(const QJsonObject &payload)
{
    const QString serverId = text(payload, QLatin1String("serverId"));
    // The payload's user id is not read; the flag is applied to the signed-in user's entry, and a
    // missing flag skips the update.
    const std::optional<bool> muted = flag(payload, QLatin1String("isMuted"));
    const QString me = currentUserId();
    if (servers() && !serverId.isEmpty() && muted && !me.isEmpty())
        servers()->setMemberMute(serverId, me, *muted);
}

void RealtimeDispatch::serverTextMuteStateChanged(const QJsonObject &payload)
{
    const QString serverId = text(payload, QLatin1String("serverId"));
    const std::optional<bool> muted = flag(payload, QLatin1String("isTextMuted"));
    const QString me = currentUserId();
    if (servers() && !serverId.isEmpty() && muted && !me.isEmpty())
        servers()->setMemberTextMute(serverId, me, *muted);
}

void RealtimeDispatch::serverTimeoutStateChanged(const QJsonObject &payload)
{
    const QString serverId = text(payload, QLatin1String("serverId"));
    const QString userId = text(payload, QLatin1String("userId"));
    if (servers() && !serverId.isEmpty() && !userId.isEmpty())
        servers()->setMemberTimeout(serverId, userId, optionalText(payload, QLatin1String("timedOutUntil")));
}

void RealtimeDispatch::notificationCountsUpdated(const QJsonObject &payload)
{
    if (!m_notifications)
        return;
    const QJsonValue count = payload.value(QLatin1String("unreadCount"));
    // The total is clamped to 0..INT_MAX and then truncated, so -3 gives 0 and 5.7 gives 5; a
    // missing or non-number field counts as 0.
    const double unread = count.isDouble() ? std::clamp(count.toDouble(), 0.0, double(INT_MAX)) : 0.0;
    // The unread items per conversation, when the service sends them, move the inbox badges.
    std::optional<QHash<QString, int>> conversations;
    const QJsonValue perConversation = payload.value(QLatin1String("conversationCounts"));
    if (perConversation.isObject()) {
        conversations.emplace();
        const QJsonObject counts = perConversation.toObject();
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            // Only numbers of at least 1 are kept: {"a":2, "b":0, "c":"x", "d":1e12} becomes
            // {"a":2, "d":INT_MAX}.
            if (it.value().isDouble() && it.value().toDouble() >= 1)
                conversations->insert(it.key(), int(std::min(it.value().toDouble(), double(INT_MAX))));
        }
    }
    m_notifications->applyCountsSnapshot(
        int(unread), ChannelTagCounts::fromJson(payload.value(QLatin1String("channelTagCounts"))),
        conversations);
}

void RealtimeDispatch::platformAccessRevoked(const QJsonObject &)
{
    // The sign-out stops the hub, so it runs after this event's handling has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The lambda runs later through the event loop, and since this object is its context,
            // Qt drops the call if the dispatch is destroyed first.
            if (SessionEventSink *sink = session())
                sink->endSession();
        },
        Qt::QueuedConnection);
}
