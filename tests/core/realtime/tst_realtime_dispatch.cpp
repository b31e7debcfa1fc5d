// The hub's event table on its own: which rows exist and which still wait for their store,
// lenient payload reading, the rows that only concern the signed-in user, the counts
// snapshot, typing, the coalesced server reload and the texts of the two toasts. The server
// sink records calls and holds each reload open until the test releases it, so overlapping
// reloads can be seen.

#include "i18n/I18n.h"
#include "notifications/NotificationStore.h"
#include "notifications/UnreadStore.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeDispatch.h"

#include <QCoro/QCoroSignal>
#include <QSet>
#include <QtTest>

namespace {

// Its opened signal is what every suspended reloadServer coroutine waits on, so a single emit
// resumes all of them together.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

// Records what the dispatch asks of the servers; reloads wait for release().
class RecordingServers : public QObject, public ServerEventSink
{
public:
    // Each sink call appends one line of text here, so a whole test can be checked with a single
    // list comparison.
    QStringList calls;
    // running counts reloads that are suspended at the gate. maxRunning is its peak, which shows
    // how many reloads ever overlapped.
    int running = 0;
    int maxRunning = 0;
    Gate gate;

    // Resumes every reload currently waiting at the gate, not just one.
    void release() { emit gate.opened(); }

    // Records the reload at once, then stays suspended until release(), so the dispatch sees the
    // reload as still running.
    QCoro::Task<> reloadServer(QString serverId) override
    {
        calls.append(QStringLiteral("reload ") + serverId);
        // The pre-increment counts this reload before the peak is taken; for example, two reloads
        // that overlap raise maxRunning to 2.
        maxRunning = std::max(maxRunning, ++running);
        co_await qCoro(&gate, &Gate::opened);
        --running;
    }
    // Completes at once; only reloads are held open.
    QCoro::Task<> dropServer(QString serverId) override
    {
        calls.append(QStringLiteral("drop ") + serverId);
        co_return;
    }
    void setMemberStatus(const QString &userId, PresenceStatus status) override
    {
        // toWire prints the status as its wire text; the rows expect, for example, "status u1
        // dnd".
        calls.append(QStringLiteral("status %1 %2").arg(userId, toWire(status)));
    }
    void setMemberProfile(const ProfileChange &change) override
    {
        // Prints the patch as compact JSON, and QJsonObject writes its keys in sorted order, so
        // the expected strings list avatarUrl before displayName.
        calls.append(
            QStringLiteral("profile %1 %2")
                .arg(change.userId,
                     QString::fromUtf8(QJsonDocument(change.patch()).toJson(QJsonDocument::Compact))));
    }
    void setMemberMute(const QString &serverId, const QString &userId, bool isMuted) override
    {
        // The flag goes through arg() as a number, so the rows expect 1 or 0.
        calls.append(QStringLiteral("mute %1 %2 %3").arg(serverId, userId).arg(isMuted));
    }
    void setMemberTextMute(const QString &serverId, const QString &userId, bool isTextMuted) override
    {
        calls.append(QStringLiteral("textMute %1 %2 %3").arg(serverId, userId).arg(isTextMuted));
    }
    void setMemberTimeout(const QString &serverId, const QString &userId,
                          const std::optional<QString> &timedOutUntil) override
    {
        // A cleared timeout has no value and is printed as "none".
        calls.append(
            QStringLiteral("timeout %1 %2 %3").arg(serverId, userId, timedOutUntil.value_or("none")));
    }
};

// Records what the dispatch asks of the friends store.
class RecordingFriends : public QObject, public FriendsEventSink
{
public:
    QStringList calls;
    QCoro::Task<> reloadFriends() override
    {
        calls.append(QStringLiteral("reload"));
        co_return;
    }
    void updateFriendStatus(const QString &userId, PresenceStatus status) override
    {
        calls.append(QStringLiteral("status %1 %2").arg(userId, toWire(status)));
    }
    void removeFriendEntry(const QString &userId) override
    {
        calls.append(QStringLiteral("remove ") + userId);
    }
    void updateUserProfile(const ProfileChange &change) override
    {
        calls.append(
            QStringLiteral("profile %1 %2")
                .arg(change.userId,
                     QString::fromUtf8(QJsonDocument(change.patch()).toJson(QJsonDocument::Compact))));
    }
};

// Keeps every partial update of the signed-in user and counts the calls that end the session.
class RecordingSession : public QObject, public SessionEventSink
{
public:
    QList<QJsonObject> updates;
    int ended = 0;
    void updateOwnUser(const QJsonObject &partial) override { updates.append(partial); }
    void endSession() override { ++ended; }
};

class RecordingConversations : public QObject, public ConversationEventSink
{
public:
    QStringList calls;
    // The friends tests compare only the refreshes, which other conversation calls would otherwise
    // mix into.
    QStringList refreshed; // the ids of the refreshes alone
    // Message ids seen so far. appendConversationMessage returns true only the first time it sees
    // an id, as a store that ignores duplicates would.
    QSet<QString> ids;

    QCoro::Task<> refreshConversation(QString conversationId) override
    {
        calls.append(QStringLiteral("refresh ") + conversationId);
        refreshed.append(conversationId);
        co_return;
    }
    bool appendConversationMessage(const Message &message) override
    {
        calls.append(QStringLiteral("append %1 %2").arg(message.conversationId, message.id));
        const bool fresh = !ids.contains(message.id);
        ids.insert(message.id);
        return fresh;
    }
    void updateConversationMessage(const Message &message) override
    {
        calls.append(QStringLiteral("update %1 %2").arg(message.conversationId, message.id));
    }
    void deleteConversationMessage(const QString &conversationId, const QString &messageId) override
    {
        calls.append(QStringLiteral("delete %1 %2").arg(conversationId, messageId));
    }
    void setConversationMessageReactions(const QString &conversationId, const QString &messageId,
                                         const QList<Reaction> &reactions) override
    {
        calls.append(
            QStringLiteral("reactions %1 %2 %3").arg(conversationId, messageId).arg(reactions.size()));
    }
    void updateConversationProfiles(const ProfileChange &change) override
    {
        calls.append(QStringLiteral("profile %1 %2").arg(change.userId, change.displayName.value_or("-")));
    }
};

// Wires conversations, servers, session and notifications to a fresh dispatch, with "me" as the
// signed-in user. Friends are not attached here; friendsRows attaches them itself.
struct Fixture
{
    Fixture()
    {
        // Each recorder is passed in both roles, as the QObject owner and as the sink interface;
        // detachedSinkIsNotCalled shows the dispatch stops calling a sink once its owner is gone.
        dispatch.attachConversations(&conversations, &conversations);
        dispatch.attachServers(&servers, &servers);
        dispatch.attachSession(&session, &session);
        dispatch.attachNotifications(&notifications);
        // Rows whose userId is "me" are the ones treated as concerning the signed-in user.
        dispatch.setCurrentUser([] { return QStringLiteral("me"); });
    }
    // Reloads a test leaves open end, so that no coroutine stays suspended.
    ~Fixture()
    {
        // Each release can end some reloads and start follow-ups that wait at the gate again, so
        // releasing is repeated. The limit of 10 keeps a test that never settles from looping
        // forever.
        for (int i = 0; i < 10 && servers.running > 0; ++i) {
            servers.release();
            QCoreApplication::processEvents();
        }
    }
    void send(const char *event, const QJsonValue &payload)
    {
        // Wraps the payload as the event's single argument and fails the test if the event name is
        // unknown.
        QVERIFY(dispatch.dispatch(QString::fromLatin1(event), QJsonArray{payload}));
    }

    RecordingServers servers;
    RecordingConversations conversations;
    RecordingSession session;
    NotificationStore notifications;
    // Declared last, the dispatch is destroyed first, before any sink it points at.
    RealtimeDispatch dispatch;
};

} // namespace

class TstRealtimeDispatch : public QObject
{
    Q_OBJECT

private slots:
    void tableAndUnwiredParts();
    void lenientPayloads_data();
    void lenientPayloads();
    void profileFanOut();
    void conversationRows_data();
    void conversationRows();
    void friendsRows_data();
    void friendsRows();
    void notificationCounts();
    void platformAccessRevokedSignsOutAfterTheEvent();
    void typingReachesTheConnectionStore();
    void serverReloadsCoalesce();
    void detachedSinkIsNotCalled();
    void toastTexts();
};

void TstRealtimeDispatch::tableAndUnwiredParts()
{
    RealtimeDispatch dispatch;
    const QStringList events = dispatch.events();
    // The table has 33 rows and, because the set has the same size, no event name appears twice.
    QCOMPARE(events.size(), 33);
    QCOMPARE(QSet<QString>(events.begin(), events.end()).size(), 33);
    // An unknown event is reported by returning false; it is not silently accepted.
    QVERIFY(!dispatch.dispatch(QStringLiteral("NoSuchEvent"), {}));
    // What still waits for the store of its own feature. Wiring one of them removes it here.
    QCOMPARE(dispatch.unwiredParts(), (QStringList{
                                          "UserProfileUpdated/Voice",
                                          "ServerMuteStateChanged/Voice",
                                          "VoiceChannelMoveRequested/Voice",
                                          "VoiceStateChanged/Voice",
                                          "ConversationVoiceStateChanged/Voice",
                                          "ConversationVoicePingReceived/Voice",
                                          "NotificationCreated/NotificationCenter",
                                      }));
    // Every row is registered at the hub's registration point of a new client.
    ConnectionStore store;
    RealtimeClient realtime(&store, RealtimeSettings{}, RealtimeDependencies{});
    // A client built with default settings registers the same rows in the same order as a dispatch
    // on its own.
    QCOMPARE(realtime.dispatch()->events(), events);
}

void TstRealtimeDispatch::lenientPayloads_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonValue>("payload");
    QTest::addColumn<QStringList>("calls");
    const auto row = [](const char *name, const char *event, const QJsonValue &payload, QStringList calls) {
        QTest::newRow(name) << QString::fromLatin1(event) << payload << calls;
    };
    // Fields the row does not use, such as "extra", are ignored.
    row("presence", "PresenceChanged", QJsonObject{{"userId", "u1"}, {"status", "dnd"}, {"extra", 1}},
        {"status u1 dnd"});
    // Statuses the client does not know read as offline, for members as for friends.
    row("presence unknown status", "PresenceChanged", QJsonObject{{"userId", "u1"}, {"status", "busy"}},
        {"status u1 offline"});
    row("presence status of wrong type", "PresenceChanged", QJsonObject{{"userId", "u1"}, {"status", 3}},
        {"status u1 offline"});
    // Without a userId there is nobody to update, so no call is made.
    row("presence without user", "PresenceChanged", QJsonObject{{"status", "dnd"}}, {});
    // A friend's presence also updates that user's member entries through the server sink.
    row("friend presence, server half", "FriendPresenceChanged",
        QJsonObject{{"userId", "u2"}, {"status", "idle"}}, {"status u2 idle"});
    row("friend presence unknown, server half", "FriendPresenceChanged",
        QJsonObject{{"userId", "u2"}, {"status", "away"}}, {"status u2 offline"});
    row("layout", "ChannelLayoutChanged", QJsonObject{{"serverId", "s1"}}, {"reload s1"});
    row("roles", "ServerRolesChanged", QJsonObject{{"serverId", "s1"}}, {"reload s1"});
    row("members", "ServerMembersChanged", QJsonObject{{"serverId", "s1"}}, {"reload s1"});
    row("server", "ServerUpdated", QJsonObject{{"serverId", "s1"}}, {"reload s1"});
    row("server id of wrong type", "ServerUpdated", QJsonObject{{"serverId", 7}}, {});
    // A null payload is sent as an event with no arguments at all; see lenientPayloads.
    row("no payload", "ServerUpdated", QJsonValue(), {});
    row("payload not an object", "ServerRemoved", QJsonArray{"s1"}, {});
    row("removed", "ServerRemoved", QJsonObject{{"serverId", "s1"}}, {"drop s1"});
    // A ban drops the server only when it names the signed-in user and isActive is a real true.
    // The next three rows vary each of these conditions and expect no call.
    row("banned", "ServerBanStateChanged",
        QJsonObject{{"serverId", "s1"}, {"userId", "me"}, {"isActive", true}}, {"drop s1"});
    row("ban lifted", "ServerBanStateChanged",
        QJsonObject{{"serverId", "s1"}, {"userId", "me"}, {"isActive", false}}, {});
    row("someone else banned", "ServerBanStateChanged",
        QJsonObject{{"serverId", "s1"}, {"userId", "u2"}, {"isActive", true}}, {});
    row("ban flag of wrong type", "ServerBanStateChanged",
        QJsonObject{{"serverId", "s1"}, {"userId", "me"}, {"isActive", "true"}}, {});
    // With no userId in the payload, mute rows apply to the signed-in user, "me".
    row("muted", "ServerMuteStateChanged", QJsonObject{{"serverId", "s1"}, {"isMuted", true}},
        {"mute s1 me 1"});
    row("mute flag missing", "ServerMuteStateChanged", QJsonObject{{"serverId", "s1"}}, {});
    row("text muted", "ServerTextMuteStateChanged", QJsonObject{{"serverId", "s1"}, {"isTextMuted", false}},
        {"textMute s1 me 0"});
    // The timestamp is passed through as text, unparsed.
    row("timed out", "ServerTimeoutStateChanged",
        QJsonObject{{"serverId", "s1"}, {"userId", "u2"}, {"timedOutUntil", "2030-01-01T00:00:00Z"}},
        {"timeout s1 u2 2030-01-01T00:00:00Z"});
    row("timeout ended", "ServerTimeoutStateChanged",
        QJsonObject{{"serverId", "s1"}, {"userId", "u2"}, {"timedOutUntil", QJsonValue::Null}},
        {"timeout s1 u2 none"});
    // A conversation event leaves the server sink untouched.
    row("unwired row", "ConversationUpdated", QJsonObject{{"conversationId", "c1"}}, {});
}

void TstRealtimeDispatch::lenientPayloads()
{
    QFETCH(QString, event);
    QFETCH(QJsonValue, payload);
    QFETCH(QStringList, calls);
    Fixture f;
    // Null and undefined payloads become an empty argument list. Every row must still return true,
    // because the event names are all known.
    QVERIFY(f.dispatch.dispatch(event, payload.isUndefined() || payload.isNull() ? QJsonArray{}
                                                                                 : QJsonArray{payload}));
    QCOMPARE(f.servers.calls, calls);
    // None of these rows concerns the signed-in user's own record.
    QVERIFY(f.session.updates.isEmpty());
}

void TstRealtimeDispatch::friendsRows_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("refreshed");
    // refreshed defaults to empty, because most friends rows refresh no conversation.
    const auto row = [](const char *name, const char *event, const QJsonObject &payload, QStringList calls,
                        QStringList refreshed = {}) {
        QTest::newRow(name) << QString::fromLatin1(event) << payload << calls << refreshed;
    };
    row("presence", "FriendPresenceChanged", {{"userId", "u2"}, {"status", "idle"}}, {"status u2 idle"});
    row("unknown presence reads offline", "FriendPresenceChanged", {{"userId", "u2"}, {"status", "away"}},
        {"status u2 offline"});
    row("presence without user", "FriendPresenceChanged", {{"status", "idle"}}, {});
    row("profile", "UserProfileUpdated", {{"userId", "u2"}, {"displayName", "Ann"}},
        {R"(profile u2 {"displayName":"Ann"})"});
    row("friendship", "FriendshipUpdated", {{"friendshipId", "f1"}}, {"reload"});
    // A friendship that names a direct conversation also refreshes that conversation, on the
    // conversations sink.
    row("friendship with conversation", "FriendshipUpdated", {{"directConversationId", "c1"}}, {"reload"},
        {"c1"});
    // The entry is removed before the friends list is reloaded, and the reload happens even
    // without a userId, as the next row shows.
    row("removed", "FriendshipRemoved", {{"userId", "u2"}}, {"remove u2", "reload"});
    row("removed without user", "FriendshipRemoved", {}, {"reload"});
    row("block", "UserBlockUpdated", {}, {"reload"});
    row("request notification", "NotificationCreated", {{"type", "friend_request_received"}, {"id", "n1"}},
        {"reload"});
    row("accepted notification", "NotificationCreated", {{"type", "friend_request_accepted"}, {"id", "n1"}},
        {"reload"});
    // A notification that names a friendship reloads friends whatever its type; a user_tagged
    // notification without one changes nothing.
    row("notification naming a friendship", "NotificationCreated",
        {{"type", "system"}, {"friendshipId", "f1"}, {"id", "n1"}}, {"reload"});
    row("other notification", "NotificationCreated", {{"type", "user_tagged"}, {"id", "n1"}}, {});
}

void TstRealtimeDispatch::friendsRows()
{
    QFETCH(QString, event);
    QFETCH(QJsonObject, payload);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, refreshed);
    Fixture f;
    RecordingFriends friends;
    RecordingConversations conversations;
    f.dispatch.attachFriends(&friends, &friends);
    // Attaching a second conversations recorder makes the refreshes reach this local one, which is
    // the recorder the test checks.
    f.dispatch.attachConversations(&conversations, &conversations);
    QVERIFY(f.dispatch.dispatch(event, QJsonArray{payload}));
    QCOMPARE(friends.calls, calls);
    QCOMPARE(conversations.refreshed, refreshed);
}

void TstRealtimeDispatch::profileFanOut()
{
    Fixture f;
    // Another user: member entries only.
    f.send("UserProfileUpdated",
           QJsonObject{
               {"userId", "u2"}, {"displayName", "Ann"}, {"avatarUrl", QJsonValue::Null}, {"username", 4}});
    QCOMPARE(f.servers.calls, QStringList{R"(profile u2 {"avatarUrl":null,"displayName":"Ann"})"});
    QVERIFY(f.session.updates.isEmpty());
    // The signed-in user: the stored user too.
    f.send("UserProfileUpdated",
           QJsonObject{
               {"userId", "me"}, {"displayName", "Me"}, {"avatarUrl", "https://a/b.png"}, {"username", "m"}});
    // The update of the stored user carries the profile fields without the userId.
    const QJsonObject own{{"displayName", "Me"}, {"avatarUrl", "https://a/b.png"}, {"username", "m"}};
    QCOMPARE(f.session.updates, QList<QJsonObject>{own});
    // A profile without a userId reaches no sink; the server calls stay at 2, those for u2 and for
    // "me".
    f.send("UserProfileUpdated", QJsonObject{{"displayName", "Nobody"}});
    QCOMPARE(f.servers.calls.size(), 2);
}

void TstRealtimeDispatch::conversationRows_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonValue>("payload");
    QTest::addColumn<QStringList>("calls");
    const QJsonObject message{{"id", "m1"}, {"conversationId", "c1"}, {"authorId", "u2"}, {"content", "hi"}};
    const auto row = [](const char *name, const char *event, const QJsonValue &payload, QStringList calls) {
        QTest::newRow(name) << QString::fromLatin1(event) << payload << calls;
    };
    row("created", "ConversationMessageCreated", message, {"append c1 m1"});
    // A message keyed by channelId instead of conversationId is not a conversation message and is
    // ignored, as is one without an id.
    row("created without conversation", "ConversationMessageCreated",
        QJsonObject{{"id", "m1"}, {"channelId", "ch1"}}, {});
    row("created without id", "ConversationMessageCreated", QJsonObject{{"conversationId", "c1"}}, {});
    row("updated", "ConversationMessageUpdated", message, {"update c1 m1"});
    row("reactions", "ConversationMessageReactionUpdated",
        QJsonObject{{"conversationId", "c1"}, {"messageId", "m1"}, {"reactions", QJsonArray{}}},
        {"reactions c1 m1 0"});
    row("deleted", "ConversationMessageDeleted", QJsonObject{{"conversationId", "c1"}, {"messageId", "m1"}},
        {"delete c1 m1"});
    row("deleted without message", "ConversationMessageDeleted", QJsonObject{{"conversationId", "c1"}}, {});
    row("summary changed", "ConversationUpdated", QJsonObject{{"conversationId", "c1"}}, {"refresh c1"});
    row("summary id of wrong type", "ConversationUpdated", QJsonObject{{"conversationId", 1}}, {});
    // FriendshipUpdated refreshes the direct conversation only when one is named.
    row("friendship with a direct line", "FriendshipUpdated", QJsonObject{{"directConversationId", "c7"}},
        {"refresh c7"});
    row("friendship without one", "FriendshipUpdated", QJsonObject{}, {});
    // The conversations recorder prints only the display name, or "-" when there is none.
    row("profile", "UserProfileUpdated", QJsonObject{{"userId", "u2"}, {"displayName", "Ann"}},
        {"profile u2 Ann"});
}

void TstRealtimeDispatch::conversationRows()
{
    QFETCH(QString, event);
    QFETCH(QJsonValue, payload);
    QFETCH(QStringList, calls);
    Fixture f;
    QVERIFY(f.dispatch.dispatch(event, QJsonArray{payload}));
    QCOMPARE(f.conversations.calls, calls);
}

void TstRealtimeDispatch::notificationCounts()
{
    Fixture f;
    f.send("NotificationCountsUpdated",
           QJsonObject{{"unreadCount", 4}, {"channelTagCounts", QJsonObject{{"c1", 2}, {"c2", 0}}}});
    QCOMPARE(f.notifications.unreadCount(), 4);
    QCOMPARE(f.notifications.channelTagCount("c1"), 2);
    // A count that is no number reads as 0; a huge one stays a valid count.
    f.send("NotificationCountsUpdated", QJsonObject{{"unreadCount", "7"}, {"channelTagCounts", "x"}});
    QCOMPARE(f.notifications.unreadCount(), 0);
    QCOMPARE(f.notifications.channelTagCount("c1"), 0);
    // 1e300 is beyond the range of int and is clamped to INT_MAX instead of wrapping around.
    f.send("NotificationCountsUpdated", QJsonObject{{"unreadCount", 1e300}});
    QCOMPARE(f.notifications.unreadCount(), INT_MAX);
    // Counts per conversation replace the inbox's numbers when sent; other values are dropped.
    f.send("NotificationCountsUpdated",
           QJsonObject{{"unreadCount", 3},
                       {"conversationCounts", QJsonObject{{"v1", 2}, {"v2", "1"}, {"v3", 0}, {"v4", 1}}}});
    QCOMPARE(f.notifications.conversationUnreadCount("v1"), 2);
    QCOMPARE(f.notifications.conversationUnreadCount("v2"), 0);
    QCOMPARE(f.notifications.conversationUnreadCount("v4"), 1);
    // When conversationCounts is left out, the earlier per-conversation counts stay as they were.
    f.send("NotificationCountsUpdated", QJsonObject{{"unreadCount", 3}});
    QCOMPARE(f.notifications.conversationUnreadCount("v1"), 2);
}

void TstRealtimeDispatch::platformAccessRevokedSignsOutAfterTheEvent()
{
    Fixture f;
    // The event has no arguments at all, yet dispatch still accepts it.
    QVERIFY(f.dispatch.dispatch(QStringLiteral("PlatformAccessRevoked"), {}));
    // The sign-out stops the hub that is still delivering this event: it runs afterwards.
    QCOMPARE(f.session.ended, 0);
    // QTRY_COMPARE runs the event loop until the deferred sign-out has happened.
    QTRY_COMPARE(f.session.ended, 1);
}

void TstRealtimeDispatch::typingReachesTheConnectionStore()
{
    ConnectionStore store;
    // Uses a real client so that typing goes through its wiring into the ConnectionStore.
    RealtimeClient realtime(&store, RealtimeSettings{}, RealtimeDependencies{});
    RealtimeDispatch &dispatch = *realtime.dispatch();
    dispatch.dispatch(QStringLiteral("TypingStarted"), {QJsonObject{{"channelId", "c1"},
                                                                    {"userId", "u2"},
                                                                    {"username", "ann"},
                                                                    {"displayName", "Ann"},
                                                                    {"extra", true}}});
    // The stored entry keeps only the four typing fields; "extra" is dropped.
    const QJsonObject ann{{"channelId", "c1"}, {"userId", "u2"}, {"username", "ann"}, {"displayName", "Ann"}};
    QCOMPARE(store.typing("c1"), QList<QJsonObject>{ann});
    dispatch.dispatch(QStringLiteral("ConversationTypingStarted"),
                      {QJsonObject{{"conversationId", "d1"}, {"userId", "u3"}, {"displayName", 5}}});
    // A conversation typing entry is stored under its conversationId. A missing username and a
    // displayName of the wrong type both become empty strings.
    const QJsonObject other{
        {"conversationId", "d1"}, {"userId", "u3"}, {"username", ""}, {"displayName", ""}};
    QCOMPARE(store.typing("d1"), QList<QJsonObject>{other});
    // Without a user there is nobody to show.
    dispatch.dispatch(QStringLiteral("TypingStarted"), {QJsonObject{{"channelId", "c2"}}});
    QVERIFY(store.typing("c2").isEmpty());
}

// Traced: five s1 events start one reload and leave one waiting, and the s2 event starts its own,
// so there are 2 calls and 2 running. A release ends both and starts the waiting s1 follow-up
// (call 3). Two events during that follow-up queue just one more (call 4). In total 4 reloads
// start, and at most 2 ever overlap.
void TstRealtimeDispatch::serverReloadsCoalesce()
{
    Fixture f;
    for (int i = 0; i < 5; ++i)
        f.send("ServerUpdated", QJsonObject{{"serverId", "s1"}});
    f.send("ChannelLayoutChanged", QJsonObject{{"serverId", "s2"}});
    // One reload per server runs; the events that came meanwhile wait as one more.
    QCOMPARE(f.servers.calls, (QStringList{"reload s1", "reload s2"}));
    QCOMPARE(f.dispatch.serverReloadsRunning(), 2);
    // Ends both held reloads; only s1 had events waiting, so only s1 starts again.
    f.servers.release();
    QTRY_COMPARE(f.servers.calls, (QStringList{"reload s1", "reload s2", "reload s1"}));
    QCOMPARE(f.servers.running, 1);
    // An event during the follow-up reload: one more after it, not one per event.
    f.send("ServerMembersChanged", QJsonObject{{"serverId", "s1"}});
    f.send("ServerMembersChanged", QJsonObject{{"serverId", "s1"}});
    f.servers.release();
    QTRY_COMPARE(f.servers.calls.size(), 4);
    QCOMPARE(f.servers.calls.last(), "reload s1");
    // The fourth reload ends with nothing waiting, so the dispatch becomes idle.
    f.servers.release();
    QTRY_COMPARE(f.dispatch.serverReloadsRunning(), 0);
    QCOMPARE(f.dispatch.serverReloadsStarted(), 4);
    QCOMPARE(f.servers.maxRunning, 2);
    // Idle again: the next event starts at once.
    f.send("ServerUpdated", QJsonObject{{"serverId", "s1"}});
    QCOMPARE(f.servers.calls.size(), 5);
    f.servers.release();
    // Releases that last reload so that no coroutine outlives the test.
    QTRY_COMPARE(f.dispatch.serverReloadsRunning(), 0);
}

void TstRealtimeDispatch::detachedSinkIsNotCalled()
{
    RealtimeDispatch dispatch;
    dispatch.setCurrentUser([] { return QStringLiteral("me"); });
    {
        // The recorder is destroyed at the end of this block, while the dispatch still has it
        // attached.
        RecordingServers servers;
        dispatch.attachServers(&servers, &servers);
    }
    // The sink's owner is gone: the events change nothing and nothing crashes.
    dispatch.dispatch(QStringLiteral("ServerUpdated"), {QJsonObject{{"serverId", "s1"}}});
    dispatch.dispatch(QStringLiteral("PresenceChanged"),
                      {QJsonObject{{"userId", "u"}, {"status", "online"}}});
    // Showing one's own presence would otherwise call the server sink; here it must also do
    // nothing.
    dispatch.showOwnPresence(PresenceStatus::Idle);
    // No reload was even counted as started for the server event.
    QCOMPARE(dispatch.serverReloadsStarted(), 0);
}

void TstRealtimeDispatch::toastTexts()
{
    I18n i18n;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("tr")}) {
        QStringList errors;
        RealtimeDispatch dispatch;
        RealtimeNotices notices;
        // Both toasts go through this hook, so each language resolves its own keys through I18n.
        notices.translate = [&i18n, language](const QString &key, const QVariantMap &params) {
            return i18n.tIn(language, key, params);
        };
        notices.error = [&errors](const QString &text) { errors.append(text); };
        dispatch.setNotices(notices);

        // A failed voice move also logs a warning. Declaring it here keeps it from being reported
        // as unexpected output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(R"(^\[signalr\] forced voice move failed)"));
        dispatch.reportVoiceMoveFailed(QStringLiteral("timeout"));
        const bool en = language == QLatin1String("en");
        QCOMPARE(errors,
                 QStringList{en ? "The voice channel could not be changed." : "Ses kanalı değiştirilemedi."});
        // The names are trimmed before they are put into the text.
        QCOMPARE(dispatch.voicePingText(QStringLiteral("  Ann "), QStringLiteral(" Crew ")),
                 en ? "Ann is inviting you to voice chat for Crew"
                    : "Ann seni Crew için sesli sohbete çağırıyor");
        // A blank name falls back to "Unknown", and an empty server name falls back to "voice
        // chat", in each language.
        QCOMPARE(dispatch.voicePingText(QStringLiteral(" "), QString()),
                 en ? "Unknown is inviting you to voice chat for voice chat"
                    : "Bilinmiyor seni sesli sohbet için sesli sohbete çağırıyor");
    }
}

QTEST_GUILESS_MAIN(TstRealtimeDispatch)
#include "tst_realtime_dispatch.moc"
