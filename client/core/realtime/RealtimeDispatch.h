#pragma once

// The one table of the hub's server events: for each event the payload it reads and what
// runs with it. Payloads are read leniently: fields the table does not name are ignored and
// a field of the wrong type counts as missing. The stores are reached through the sinks
// their modules attach; an event whose store is not attached changes nothing.

#include "realtime/RealtimeSinks.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class NotificationStore;
class RealtimeClient;
class UnreadStore;

// What the dispatch shows the user: the two toasts of the table, with their texts resolved
// from the dictionary.
struct RealtimeNotices
{
    std::function<QString(const QString &key, const QVariantMap &params)> translate;
    std::function<void(const QString &text)> error;
    std::function<void(const QString &text)> info;
};

class RealtimeDispatch : public QObject
{
    Q_OBJECT

public:
    // The store area a part of a row acts on.
    enum class Area
    {
        Session,
        Messages,
        Unread,
        Typing,
        Servers,
        Notifications,
        NotificationCenter,
        Friends,
        Conversations,
        Voice,
    };
    Q_ENUM(Area)

    explicit RealtimeDispatch(QObject *parent = nullptr);
    ~RealtimeDispatch() override;

    // Registers every row at the hub's registration point: attached to every connection
    // built from now on, before it starts.
    void registerWith(RealtimeClient &realtime);

    // Runs the row of `event` (exact hub name) with the invocation's arguments (payload
    // first). False when the table has no such event.
    bool dispatch(const QString &event, const QJsonArray &arguments);

    // The 33 event names in table order.
    QStringList events() const;
    // Every part of a row that does nothing yet because its store is not built, as
    // "Event/Area" (for example "FriendPresenceChanged/Friends").
    QStringList unwiredParts() const;

    // The signed-in user's id (empty while none); events about "the signed-in user" compare
    // with it.
    void setCurrentUser(std::function<QString()> currentUserId);
    QString currentUserId() const;

    // Sinks and stores; `lifetime` (the object that owns the sink) guards against use after
    // it is gone. Attaching again replaces.
    void attachSession(SessionEventSink *sink, QObject *lifetime);
    void attachMessages(MessageEventSink *sink, QObject *lifetime);
    void attachServers(ServerEventSink *sink, QObject *lifetime);
    void attachTyping(TypingSink *sink, QObject *lifetime);
    void attachFriends(FriendsEventSink *sink, QObject *lifetime);
    void attachConversations(ConversationEventSink *sink, QObject *lifetime);
    void attachUnread(UnreadStore *unread);
    void attachNotifications(NotificationStore *notifications);
    void setNotices(RealtimeNotices notices);

    // ---- shared reactions
    // GET /friends and hand the overview to the friends store; failures are ignored.
    void reloadFriends();
    // GET /conversations/{id} and insert or replace that summary; failures are ignored.
    void refreshConversation(const QString &conversationId);
    // The whole snapshot of a stored server. Requests for a server whose reload is running
    // coalesce into one more reload after it, so the last snapshot still wins.
    void reloadServer(const QString &serverId);
    // Leave what belongs to the server and remove it from the stores.
    void dropServer(const QString &serverId);
    // The signed-in user's status on their own member entries in every server.
    void showOwnPresence(PresenceStatus status);

    // ---- the texts of the table
    // A forced voice move failed: a warning in the log and the error toast.
    void reportVoiceMoveFailed(const QString &reason);
    // The invitation toast of a conversation's voice ping, names trimmed with the
    // localised fallbacks.
    QString voicePingText(const QString &actorDisplayName, const QString &conversationName) const;

    // Reloads of servers started so far (diagnostics and benchmarks).
    int serverReloadsStarted() const { return m_reloadsStarted; }
    // Reloads running at this moment.
    int serverReloadsRunning() const { return m_reloadsRunning; }

private:
    using Handler = void (RealtimeDispatch::*)(const QJsonObject &payload);
    struct Part
    {
        Area area;
        Handler handler = nullptr; // null: the store is not built yet
    };
    struct Row
    {
        QString event;
        QList<Part> parts;
    };
    struct Reload
    {
        bool again = false;
    };

    void buildTable();
    QCoro::Task<> runReloads(QString serverId);
    MessageEventSink *messages() const;
    ServerEventSink *servers() const;
    SessionEventSink *session() const;
    TypingSink *typing() const;

    // Rows, one function per part.
    void newMessage(const QJsonObject &payload);
    void messageUpdated(const QJsonObject &payload);
    void messageReactionUpdated(const QJsonObject &payload);
    void messageDeleted(const QJsonObject &payload);
    void typingStarted(const QJsonObject &payload);
    void conversationTypingStarted(const QJsonObject &payload);
    void presenceChanged(const QJsonObject &payload);
    void profileUpdated(const QJsonObject &payload);
    void conversationProfileUpdated(const QJsonObject &payload);
    void friendshipUpdated(const QJsonObject &payload);
    void conversationUpdated(const QJsonObject &payload);
    void conversationMessageCreated(const QJsonObject &payload);
    void conversationMessageUpdated(const QJsonObject &payload);
    void conversationMessageReactionUpdated(const QJsonObject &payload);
    void conversationMessageDeleted(const QJsonObject &payload);
    void friendPresenceChanged(const QJsonObject &payload);
    void friendProfileUpdated(const QJsonObject &payload);
    void friendsReloadEvent(const QJsonObject &payload);
    void friendshipRemoved(const QJsonObject &payload);
    void friendNotification(const QJsonObject &payload);
    static ProfileChange profileChange(const QJsonObject &payload);
    void serverReloadEvent(const QJsonObject &payload);
    void serverRemoved(const QJsonObject &payload);
    void serverBanStateChanged(const QJsonObject &payload);
    void serverMuteStateChanged(const QJsonObject &payload);
    void serverTextMuteStateChanged(const QJsonObject &payload);
    void serverTimeoutStateChanged(const QJsonObject &payload);
    void notificationCountsUpdated(const QJsonObject &payload);
    void platformAccessRevoked(const QJsonObject &payload);

    QList<Row> m_rows;
    QHash<QString, qsizetype> m_index; // event -> row
    std::function<QString()> m_currentUserId;

    // A store's sink, good while the object that owns it lives.
    template <typename Sink> struct Attached
    {
        Sink *sink = nullptr;
        QPointer<QObject> lifetime;
        Sink *get() const { return lifetime ? sink : nullptr; }
    };
    Attached<MessageEventSink> m_messages;
    Attached<ServerEventSink> m_servers;
    Attached<SessionEventSink> m_session;
    Attached<TypingSink> m_typing;
    Attached<FriendsEventSink> m_friends;
    Attached<ConversationEventSink> m_conversations;
    QPointer<UnreadStore> m_unread;
    QPointer<NotificationStore> m_notifications;
    RealtimeNotices m_notices;

    QHash<QString, Reload> m_reloads; // servers whose reload is running
    int m_reloadsStarted = 0;
    int m_reloadsRunning = 0;
};
