#pragma once

// Client of a SignalR hub over the JSON hub protocol and the WebSocket transport:
// negotiation, handshake, invocations, server-to-client calls, keep-alive, server time-out
// and automatic reconnect with a list of delays.

#include "hub/HubHandlers.h"
#include "hub/HubProtocol.h"
#include "hub/HubResult.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;

namespace hubdetail {
// A result that one coroutine awaits and the connection fills in.
struct Pending
{
    std::optional<HubResult> result;
    std::coroutine_handle<> waiter;
};
} // namespace hubdetail

class HubConnection : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Disconnected,
        Connecting,
        Connected,
        Disconnecting,
        Reconnecting
    };
    Q_ENUM(State)

    // Called before each negotiation (first start and every reconnect attempt); an empty token
    // sends no credentials. A throwing provider fails that attempt.
    using AccessTokenProvider = std::function<QCoro::Task<QString>()>;
    using AccessTokenGetter = std::function<QString()>;

    // `url` is the hub endpoint, e.g. http://127.0.0.1:5080/hubs/chat.
    HubConnection(const QUrl &url, AccessTokenProvider accessToken, QObject *parent = nullptr);
    HubConnection(const QUrl &url, AccessTokenGetter accessToken, QObject *parent = nullptr);
    ~HubConnection() override;

    // Settings; change them while Disconnected.
    void setKeepAliveInterval(std::chrono::milliseconds interval) { m_keepAliveInterval = interval; }
    std::chrono::milliseconds keepAliveInterval() const { return m_keepAliveInterval; }
    void setServerTimeout(std::chrono::milliseconds timeout) { m_serverTimeout = timeout; }
    std::chrono::milliseconds serverTimeout() const { return m_serverTimeout; }
    // Delay before the 1st, 2nd, ... reconnect attempt; after the last failed attempt the
    // connection closes for good. An empty list disables automatic reconnect.
    void setReconnectDelays(QList<std::chrono::milliseconds> delays)
    {
        m_reconnectDelays = std::move(delays);
    }
    QList<std::chrono::milliseconds> reconnectDelays() const { return m_reconnectDelays; }
    // Uses the caller's network manager for negotiation (not owned) instead of a private one.
    void setNetworkAccessManager(QNetworkAccessManager *manager);

    static QList<std::chrono::milliseconds> defaultReconnectDelays();
    static constexpr int MaxNegotiateRedirects = 10;
    // Largest message, and largest unfinished record, the connection buffers from the server;
    // past it the connection closes with a protocol error.
    static constexpr qsizetype MaxIncomingMessageSize = 4 * 1024 * 1024;

    QUrl url() const { return m_url; }
    State state() const { return m_state; }
    // The id the server gave the current connection; empty unless Connected.
    QString connectionId() const { return m_connectionId; }

    // Registers a handler of a server-to-client invocation (method names ignore case). Handlers
    // run inside the connection's message processing: they may invoke, send or stop, but must
    // not delete the connection (use deleteLater()).
    void on(const QString &method, HubHandler handler) { m_handlers.on(method, std::move(handler)); }
    void off(const QString &method) { m_handlers.off(method); }

    // Negotiates, opens the WebSocket and completes the handshake. Fails (without retrying) with
    // the error of the first failing step; a refused negotiation carries its HTTP status.
    QCoro::Task<HubResult> start();
    // Closes the connection without reconnecting; pending invocations fail. Completes once
    // Disconnected.
    QCoro::Task<HubResult> stop();

    // Invokes a hub method and waits for its completion: the result value, or a failure with the
    // hub's error text (kind Invocation) or the reason the connection could not deliver it.
    QCoro::Task<HubResult> invoke(const QString &method, const QJsonArray &arguments = {});
    // Sends a non-blocking invocation (no completion is expected). Fails only when not Connected.
    HubResult send(const QString &method, const QJsonArray &arguments = {});

Q_SIGNALS:
    void stateChanged(HubConnection::State state);
    // The connection was lost and automatic reconnect begins.
    void reconnecting(const HubError &error);
    void reconnected(const QString &connectionId);
    // The connection ended for good (stopped, closed by the server, or retries exhausted); the
    // error is empty (kind None) for a clean stop. Not emitted when start() fails.
    void closed(const HubError &error);

private:
    void setState(State state);
    void beginAttempt();
    void onAccessToken(quint64 attempt, const QString &token, const QString &error);
    void negotiate(const QUrl &url, int hop);
    void onNegotiated(QNetworkReply *reply, int hop);
    void openSocket(const QUrl &url, const QString &connectionToken);
    void onSocketConnected();
    void onSocketData(QByteArrayView data);
    bool processRecord(QByteArrayView record);
    void onHandshakeDone();
    void onServerTimeout();
    void onKeepAlive();
    bool sendFrame(const QByteArray &frame);

    void attemptFailed(const HubError &error);
    void transportClosed(const HubError &error);
    void startReconnecting(const HubError &error);
    void scheduleRetry();
    void completeClose(const HubError &error);
    void cancelAttempt();
    void releaseSocket();
    void failPendingInvocations(const HubError &error);
    QNetworkAccessManager *network();

    static QCoro::Task<> fetchAccessToken(QPointer<HubConnection> self, AccessTokenProvider provider,
                                          quint64 attempt);

    QUrl m_url;
    AccessTokenProvider m_accessToken;
    HubHandlerRegistry m_handlers;
    State m_state = State::Disconnected;
    QString m_connectionId;

    std::chrono::milliseconds m_keepAliveInterval{15000};
    std::chrono::milliseconds m_serverTimeout{30000};
    QList<std::chrono::milliseconds> m_reconnectDelays;

    QPointer<QNetworkAccessManager> m_network;
    bool m_ownsNetwork = false;

    // The current connection attempt; callbacks of older attempts are ignored.
    quint64 m_attempt = 0;
    QString m_token;
    QString m_negotiatedConnectionId;
    QPointer<QNetworkReply> m_reply;
    QWebSocket *m_socket = nullptr;
    bool m_handshakeDone = false;
    HubFrameReader m_reader;
    QTimer m_keepAliveTimer;
    QTimer m_serverTimeoutTimer;
    QTimer m_retryTimer;
    int m_retryIndex = 0;
    HubError m_lastError;
    bool m_stopRequested = false;
    bool m_reconnectAllowed = true;

    std::shared_ptr<hubdetail::Pending> m_startPending;
    std::vector<std::shared_ptr<hubdetail::Pending>> m_stopWaiters;
    QHash<QString, std::shared_ptr<hubdetail::Pending>> m_pending;
    quint64 m_nextInvocationId = 0;
};
