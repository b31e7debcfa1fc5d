#pragma once

#include "service/RateLimiter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QTcpSocket;
class QThreadPool;
class QWebSocket;
class QWebSocketServer;

namespace parlora::service {

class Backplane;
class Database;
class Router;
struct RequestHead;
struct ServiceOptions;
struct UserRecord;

// The realtime hub at /hubs/chat: the SignalR JSON hub protocol over WebSockets.
//
// POST /hubs/chat/negotiate (bearer token) hands out a connection id and a one-time
// connection token; the WebSocket GET /hubs/chat?id=<connectionToken> (token again in
// access_token or an Authorization header) carries the handshake, record-separated JSON
// messages, keep-alive pings and the hub methods. Groups are per connection; a user may
// hold several connections.
//
// The upgrade request is refused with an HTTP status and the service's error body:
// 401 (token missing, invalid or expired), 403 (banned, or another user than the one
// that negotiated), 404 (unknown or expired connection token), 409 (the connection
// already has a socket).
//
// With a backplane (another instance's hub on the same database), every fan-out is published
// there too, and what the other instances publish is delivered to this hub's connections.
// Groups stay per connection on the instance that holds it.
//
// Connections live on the service's thread. The fan-out and group calls below may also come
// from the database workers that handle requests: what needs the database is looked up on the
// calling thread, and the delivery follows on the hub's thread in the order of the calls.
// With a pool, the hub's own database work (authenticating an upgrade, the checks of joins and
// typing, presence) runs there and continues on the hub's thread; a connection's records wait
// while one of its invocations is being checked, so they are answered in order.
class ChatHub : public QObject
{
    Q_OBJECT

public:
    // Resolves an access token to its user; throws ApiError (401, or 403 for a ban).
    using Authenticator = std::function<UserRecord(QByteArrayView token)>;

    // Close code of a socket whose claim on its connection lapsed during the WebSocket
    // handshake (the connection token expired in between).
    static constexpr int CloseUnknownConnection = 4404;
    // Largest message (and unterminated record) a client may send.
    static constexpr qsizetype MaxMessageSize = 64 * 1024;

    ChatHub(const Database &db, const ServiceOptions &options, Authenticator authenticate,
            QObject *parent = nullptr);
    ~ChatHub() override;

    // Shares every fan-out with the other instances through `backplane` (which outlives the hub).
    void attachBackplane(Backplane *backplane);
    // Runs the hub's database work on `pool` (which outlives the hub); on the hub's thread
    // without one.
    void setPool(QThreadPool *pool) { m_pool = pool; }

    // Registers POST /hubs/chat/negotiate.
    void registerRoutes(Router &router);
    // Checks a WebSocket upgrade request for /hubs/chat and takes its socket (the request
    // unread in its buffer); refusals are answered with an HTTP status.
    void handleUpgrade(QTcpSocket *socket, const RequestHead &head);
    // Sends every connection a Close message (reconnect allowed) and closes the sockets.
    void shutdown();

    // Group names. Channel and conversation groups carry typing notices; later events
    // use the same groups.
    static QString serverGroup(const QString &serverId);
    static QString channelGroup(const QString &channelId);
    static QString conversationGroup(const QString &conversationId);

    // Fan-out of a server-to-client invocation (`method` with `arguments`). Each returns
    // the number of this instance's connections it was sent to (0 when called from another
    // thread, where it is sent later); `exceptConnectionId` (a connection id as negotiated) is
    // skipped.
    int sendToGroup(const QString &group, const QString &method, const QJsonArray &arguments,
                    const QString &exceptConnectionId = {});
    int sendToUser(const QString &userId, const QString &method, const QJsonArray &arguments,
                   const QString &exceptConnectionId = {});
    // Every connection of the given users, each once.
    int sendToUsers(const QStringList &userIds, const QString &method, const QJsonArray &arguments,
                    const QString &exceptConnectionId = {});
    // Every connection of every member of the server, whatever groups they joined.
    int sendToServerMembers(const QString &serverId, const QString &method, const QJsonArray &arguments,
                            const QString &exceptConnectionId = {});

    // Takes the user's connections out of the server's group and its channels' groups
    // (after the user left or lost the server).
    void removeUserFromServerGroups(const QString &userId, const QString &serverId);
    // Takes every connection out of the server's channel groups its user may no longer
    // see (after roles, permission rules or the layout changed), here and on the other
    // instances.
    void recheckChannelGroups(const QString &serverId);

    // Sends every connection of a platform-banned user PlatformAccessRevoked, then closes it
    // with a final Close message (no reconnect); called after a ban, also one recorded by
    // another process.
    void closeBannedUsersConnections();

    // While one lives on a thread, the fan-outs called there wait, in order, and go to the hub
    // when it ends: a request's events leave once its handler returned (its transactions
    // committed), so a client that hears one reads what it announces.
    class HeldEvents
    {
    public:
        HeldEvents();
        ~HeldEvents();
        HeldEvents(const HeldEvents &) = delete;
        HeldEvents &operator=(const HeldEvents &) = delete;

    private:
        friend class ChatHub;
        std::vector<std::pair<ChatHub *, std::function<void()>>> m_events;
        HeldEvents *m_outer;
    };

    // Open connections that completed the handshake.
    int connectionCount() const;
    QStringList connectionIds(const QString &userId) const;
    QStringList groupsOf(const QString &connectionId) const;

private:
    struct Connection;
    struct Negotiated
    {
        QString connectionId;
        QString userId;
        qint64 expiresAtMs = 0;
        bool claimed = false; // a socket is in its WebSocket handshake
    };
    // What a hub method answers: a result, or an error for the completion.
    // What a hub method's check found in the database: an error for the completion (empty
    // when allowed) and what the method goes on with.
    struct Check
    {
        QString error;
        QJsonObject payload;
    };
    // What a hub method answers: a result, or an error for the completion; or a check to run on
    // the pool first, and what follows it on the hub's thread while the connection is open.
    struct Outcome
    {
        QJsonValue result = QJsonValue(QJsonValue::Undefined);
        QString error;
        std::function<Check(const Database &)> check;
        std::function<QString(Connection &, const Check &)> then; // the completion's error
    };
    using Method = Outcome (ChatHub::*)(Connection &, const QJsonArray &);

    void onNewWebSocket();
    void accept(QWebSocket *socket);
    void refuse(QTcpSocket *socket, int status, const QString &code, const QString &message);
    void onText(Connection &connection, const QString &message);
    // Processes the complete records in the connection's buffer, unless an invocation is
    // being checked.
    void drain(Connection &connection);
    void completeInvocation(Connection &connection, const QString &invocationId, const Outcome &outcome);
    // Runs `work` (database work only, no hub state) on the pool, then `then` on the hub's
    // thread; both at once on the hub's thread without a pool or once shutting down.
    void offload(std::function<void()> work, std::function<void()> then);
    // The same in the order of the calls (presence: a connection's opening before its closing).
    void inOrder(std::function<void()> work, std::function<void()> then);
    void runNextInOrder();
    // Waits until no work of the hub runs on the pool.
    void waitForOffloaded();
    void continueUpgrade(QTcpSocket *socket, const RequestHead &head, const QString &userId);
    bool processRecord(Connection &connection, QByteArrayView record);
    bool handshake(Connection &connection, QByteArrayView record);
    void invoke(Connection &connection, const QString &target, const QString &invocationId,
                const QJsonArray &arguments);
    void send(Connection &connection, const QByteArray &frame);
    // Closes a connection whose peer leaves more than the allowed output unread.
    bool closeIfBacklogged(Connection &connection);
    bool takeInvocationToken(Connection &connection);
    bool typingThrottled(Connection &connection, const QString &scope);
    void checkNegotiationLimits(const QString &userId);
    int sendToAll(const std::vector<Connection *> &targets, const QString &method,
                  const QJsonArray &arguments, const QString &exceptConnectionId,
                  const QString &exceptUserId = {});
    void leaveLostChannels(const QString &serverId);
    void leaveLostChannels(const QHash<QString, QSet<QString>> &viewers);
    // Sends the banned users' connections PlatformAccessRevoked and closes them.
    void closeConnectionsOf(const QSet<QString> &bannedUserIds);
    void closeWithError(Connection &connection, const QString &error, bool allowReconnect = false);
    void drop(Connection &connection);
    void onKeepAlive(Connection &connection);
    void onTimeout(Connection &connection);
    void purgeExpiredNegotiations();
    void presenceOpened(Connection &connection);
    void presenceClosed(Connection &connection);
    void queuePresence(const QString &userId, const QString &status);
    void flushPresence();
    void onHeartbeat();

    // What one fan-out is addressed to; published as is on the backplane.
    struct Fanout
    {
        enum Kind
        {
            Group,
            User,
            ServerMembers,
            LeaveServer,  // the user's connections leave the server's groups
            Users,        // every connection of `userIds`
            RecheckServer // connections leave the server's channel groups they lost
        };
        Kind kind = Group;
        QString target; // group name, user id or server id
        QString method;
        QJsonArray arguments;
        QString exceptConnectionId;
        QString exceptUserId;
        QString serverId;    // LeaveServer: the server, `target` is the user
        QStringList userIds; // Users
        QStringList groups;  // LeaveServer: the groups to leave, when already looked up
        // RecheckServer, when already looked up: who may view each of the server's channels.
        std::optional<QHash<QString, QSet<QString>>> viewers;
    };
    int fanOut(const Fanout &fanout);
    // The same fan-out with what needs the database looked up (server members as users, the
    // groups a user leaves), for delivery on another thread.
    Fanout resolved(Fanout fanout) const;
    int deliver(const Fanout &fanout);
    void onBackplaneMessage(const QByteArray &message);
    void log(int status) const;

    std::vector<Connection *> members(const QString &group) const;
    void join(Connection &connection, const QString &group);
    void leave(Connection &connection, const QString &group);

    Outcome joinServer(Connection &, const QJsonArray &);
    Outcome leaveGroup(Connection &, const QJsonArray &, QString (*groupName)(const QString &));
    Outcome leaveServer(Connection &, const QJsonArray &);
    Outcome joinChannel(Connection &, const QJsonArray &);
    Outcome leaveChannel(Connection &, const QJsonArray &);
    Outcome joinConversation(Connection &, const QJsonArray &);
    Outcome leaveConversation(Connection &, const QJsonArray &);
    Outcome ping(Connection &, const QJsonArray &);
    Outcome startTyping(Connection &, const QJsonArray &);
    Outcome startConversationTyping(Connection &, const QJsonArray &);
    static QJsonObject typingPayload(const Database &db, const QString &userId, const char *scopeField,
                                     const QString &scopeId);

    const Database &m_db;
    const ServiceOptions &m_options;
    Authenticator m_authenticate;
    QWebSocketServer *m_webSockets = nullptr;
    QHash<QString, Negotiated> m_negotiated;                                // by connection token
    std::unordered_map<QString, std::unique_ptr<Connection>> m_connections; // by connection id
    QHash<QString, Connection *> m_byToken;
    QHash<QString, QSet<Connection *>> m_byUser;
    QHash<QString, QSet<Connection *>> m_groups;
    std::vector<std::unique_ptr<Connection>> m_dropped; // deleted on the next event loop pass
    QElapsedTimer m_clock;
    RateLimiter m_invocations; // by connection id
    Backplane *m_backplane = nullptr;
    QString m_instanceId; // marks what this hub published, so that it is delivered only once
    QTimer m_heartbeat;   // keeps this instance's live connections counted (Presence.h)
    bool m_beating = false;
    std::vector<std::pair<QString, QString>> m_presenceQueue; // user id, status to announce
    QThreadPool *m_pool = nullptr;
    bool m_inline = false; // shutting down: no more work on the pool
    std::deque<std::pair<std::function<void()>, std::function<void()>>> m_ordered;
    bool m_orderedBusy = false;
    std::mutex m_offloadedMutex;
    std::condition_variable m_offloadedDone;
    int m_offloaded = 0; // work of the hub running on the pool
};

} // namespace parlora::service
