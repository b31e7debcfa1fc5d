#pragma once

// The client's one connection to the service's realtime hub: starting, restarting and
// stopping it, keeping the joined hub groups in line with what the user has open, the
// latency ping and typing notices. What the UI sees of it lives in ConnectionStore.

#include "hub/HubConnection.h"
#include "realtime/RealtimeSinks.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class ConnectionStore;
class RealtimeDispatch;

// What the hub tells the presence feature about the connection. The bodies belong to
// presence: publishing the stored preference and showing the user's own status on their
// member entries.
class RealtimePresenceHook
{
public:
    virtual ~RealtimePresenceHook() = default;
    // After every successful start and every reconnect: publish the stored preference.
    virtual void onConnected() = 0;
    // The connection was lost and retries run: show the stored preference on the own entries.
    virtual void onReconnecting() = 0;
    // The connection closed for good or the hub was stopped: show `offline` on the own entries.
    virtual void onOffline() = 0;
};

struct RealtimeSettings
{
    QUrl hubUrl; // API origin + "/hubs/chat"
    std::chrono::milliseconds keepAliveInterval{15000};
    std::chrono::milliseconds serverTimeout{30000};
    QList<std::chrono::milliseconds> reconnectDelays = HubConnection::defaultReconnectDelays();
    qint64 pingIntervalMs = 20000;
    qint64 typingExpiryMs = 3000;

    static QUrl hubUrlFor(const QUrl &apiOrigin);
};

struct RealtimeDependencies
{
    // A valid access token with at least `marginSeconds` of life left (refreshing if needed),
    // or empty when there is none.
    std::function<QCoro::Task<QString>(int marginSeconds)> accessToken;
    // Whether an access token is stored at all (join requests only start the hub then).
    // Unset: treated as stored.
    std::function<QCoro::Task<bool>()> hasStoredToken;
    // Refreshes the session; `restartHub` asks the session to restart the hub afterwards.
    // True when new tokens were obtained.
    std::function<QCoro::Task<bool>(bool restartHub)> refreshSession;
    RealtimePresenceHook *presence = nullptr; // not owned; may be null
    Clock *clock = nullptr;                   // null: the system clock
};

class RealtimeClient : public QObject, public TypingSink
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(bool manualReconnectRunning READ manualReconnectRunning NOTIFY manualReconnectRunningChanged)

public:
    RealtimeClient(ConnectionStore *store, RealtimeSettings settings, RealtimeDependencies dependencies,
                   QObject *parent = nullptr);
    ~RealtimeClient() override;

    // Registers a handler of a hub event; it is attached to every connection built from now
    // on (before it starts) and to the current one.
    void on(const QString &event, HubHandler handler);

    // The table of the hub's events, registered here when this client is built. Until a
    // typing line of its own is attached, typing notices go to ConnectionStore.
    RealtimeDispatch *dispatch() const { return m_dispatch.get(); }

    QCoro::Task<> startSignalR();
    // Forgets every desired group and stops the connection.
    QCoro::Task<> stopSignalR();
    // Stops, keeping the desired groups, and starts again.
    QCoro::Task<> restartSignalR();

    QCoro::Task<> joinServer(const QString &serverId);
    QCoro::Task<> leaveServer(const QString &serverId);
    QCoro::Task<> joinChannel(const QString &channelId);
    QCoro::Task<> leaveChannel(const QString &channelId);
    QCoro::Task<> joinConversation(const QString &conversationId);
    QCoro::Task<> leaveConversation(const QString &conversationId);

    // Typing notices; sent only while Connected, otherwise dropped.
    QCoro::Task<> sendTyping(const QString &channelId);
    QCoro::Task<> sendConversationTyping(const QString &conversationId);

    // A typing notice that arrived from the hub: the entry (`userId`, `username`,
    // `displayName` and the scope id) goes to ConnectionStore under `scopeId` and expires
    // after the typing expiry unless another notice of the same user extends it.
    void receiveTyping(const QString &scopeId, const QJsonObject &entry);
    void typingStarted(const QString &scopeId, const QJsonObject &entry) override
    {
        receiveTyping(scopeId, entry);
    }

    // The connection banner's reconnect: restartSignalR with manualReconnectRunning set
    // while it runs; manualReconnectFinished() when it ends.
    QCoro::Task<> manualReconnect();
    Q_INVOKABLE void reconnect();
    bool manualReconnectRunning() const { return m_manualReconnectRunning; }

    // Runs one reconciliation pass (nothing unless Connected). False when an invocation failed.
    QCoro::Task<bool> reconcile();

    // State, for the shell and for tests.
    HubConnection *connection() const { return m_connection; }
    HubConnection::State connectionState() const;
    QStringList desiredServerIds() const { return m_desiredServers; }
    QStringList joinedServerIds() const { return m_joinedServers; }
    QString desiredChannelId() const { return m_desiredChannel; }
    QString joinedChannelId() const { return m_joinedChannel; }
    QString desiredConversationId() const { return m_desiredConversation; }
    QString joinedConversationId() const { return m_joinedConversation; }
    const RealtimeSettings &settings() const { return m_settings; }

signals:
    void manualReconnectRunningChanged();
    void manualReconnectFinished();
    // The hub is back after a gap (an automatic reconnect or a restart) and its groups are
    // joined again: events sent meanwhile were missed, so views catch up.
    void resumed();

private:
    struct Flight
    {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct FlightAwaiter
    {
        Flight *flight;
        bool await_ready() const noexcept { return flight->done; }
        void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<> runStart(std::shared_ptr<Flight> flight);
    static void finishFlight(Flight &flight);
    bool onStarted(HubConnection *connection);
    // Returns the stop of the forgotten connection (already running).
    QCoro::Task<> stopInternal(bool keepDesired);
    QCoro::Task<QString> accessToken(int marginSeconds) const;
    HubConnection *buildConnection();
    static QCoro::Task<> retire(QPointer<HubConnection> connection);
    QCoro::Task<> applyDesired();
    QCoro::Task<bool> groupCall(QPointer<HubConnection> connection, QString method, QString id);
    bool isConnected() const;
    bool isDisconnected() const;

    void startPingLoop();
    void cancelPingLoop();
    QCoro::Task<> ping(quint64 generation);

    void onReconnecting(HubConnection *connection);
    QCoro::Task<> onReconnected(HubConnection *connection);
    void onClosed(HubConnection *connection);

    void setManualReconnectRunning(bool running);
    void presenceConnected();
    void presenceReconnecting();
    void presenceOffline();

    ConnectionStore *m_store;
    RealtimeSettings m_settings;
    RealtimeDependencies m_deps;
    Clock *m_clock;
    QList<QPair<QString, HubHandler>> m_handlers;
    std::unique_ptr<RealtimeDispatch> m_dispatch;

    QPointer<HubConnection> m_connection;
    std::shared_ptr<Flight> m_startFlight;

    quint64 m_pingGeneration = 0;
    quint64 m_pingTimer = 0;

    // scope id + ":" + user id -> clock timer id
    QHash<QString, quint64> m_typingTimers;

    QStringList m_desiredServers; // in the order they were asked for
    QStringList m_joinedServers;
    QString m_desiredChannel, m_joinedChannel;
    QString m_desiredConversation, m_joinedConversation;

    bool m_manualReconnectRunning = false;
};

// The composer's typing throttle: at most one notice per interval. After a notice further
// keystrokes are ignored until the interval has passed.
class TypingThrottle
{
public:
    explicit TypingThrottle(Clock *clock = nullptr, qint64 intervalMs = 2000);
    // True when a notice should be sent now (and starts a new interval).
    bool tryAcquire();
    // Forgets the last notice (e.g. the composer switched to another scope).
    void reset() { m_last.reset(); }

private:
    Clock *m_clock;
    qint64 m_intervalMs;
    std::optional<qint64> m_last;
};
