/*
 * Runs one client connection to a hub over a WebSocket: an access token is fetched, an HTTP
 * negotiate request (following its redirects) yields a connection token, the socket is opened with
 * it, and a handshake record must be answered before the state becomes Connected. Every
 * asynchronous step carries the attempt number it started with and is dropped once m_attempt has
 * moved on, which is how cancelAttempt and the destructor silence stale replies, sockets and token
 * fetches. Callers await a shared Pending that complete() fills; start, stop and invoke each hand
 * out one. A lost connection after the handshake walks m_reconnectDelays, retrying from
 * Reconnecting until a handshake succeeds or the delays run out, and then completeClose ends in
 * Disconnected.
 */
#include "hub/HubConnection.h"

#include "hub/HubLog.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include <exception>
#include <utility>

using namespace std::chrono_literals;

namespace {

using hubdetail::Pending;

// Fills in a pending result and resumes its waiter from the event loop, so that the awaiting
// code never runs inside the connection's own message processing.
void complete(const std::shared_ptr<Pending> &pending, HubResult result)
{
    // A Pending is completed once: a null pointer or one that already holds a result is left as it
    // is, so later failures cannot overwrite an earlier outcome.
    if (!pending || pending->result)
        return;
    pending->result = std::move(result);
    // The waiter is taken out before it is resumed, so a second call cannot resume the same
    // coroutine twice. Without an application object there is no event loop to queue on, and the
    // waiter resumes at once.
    if (auto waiter = std::exchange(pending->waiter, {})) {
        if (auto *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        } else {
            waiter.resume();
        }
    }
}

// Awaits one Pending: when the result is already set (for example a start that failed at once) the
// coroutine does not suspend at all.
struct PendingAwaiter
{
    Pending *pending;
    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { pending->waiter = waiter; }
    // The result is moved out, so each Pending gives its result to a single await.
    HubResult await_resume() { return std::move(*pending->result); }
};

// The awaiter is a named local: g++ 12 may destroy a temporary awaiter twice.
QCoro::Task<HubResult> awaitPending(std::shared_ptr<Pending> pending)
{
    // The task holds the shared_ptr for its whole life, so the Pending stays alive while awaited
    // even after the connection has dropped it from m_pending or m_startPending.
    PendingAwaiter awaiter{pending.get()};
    co_return co_await awaiter;
}

std::shared_ptr<Pending> makePending()
{
    return std::make_shared<Pending>();
}

// Used only when the reply carries no reason phrase of its own; any code not listed gets the
// generic text.
QString reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QStringLiteral("HTTP error");
    }
}

// A status of 0 means the failure came with no HTTP status (network error, bad JSON, missing
// token).
HubError negotiationError(const QString &detail, int status = 0)
{
    return HubError{HubError::Kind::Negotiation,
                    QStringLiteral("Failed to complete negotiation with the server: Error: %1").arg(detail),
                    status};
}

// Appends name=value pairs, percent-encoded, to the URL's query.
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    // The existing query is kept in its encoded form and each pair is percent-encoded before it is
    // appended, so for a URL with no query, {negotiateVersion, 1} gives "negotiateVersion=1", and
    // a second pair is joined with '&'.
    QString query = url.query(QUrl::FullyEncoded);
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

constexpr QLatin1String kNotConnected("Cannot send data if the connection is not in the 'Connected' State.");
constexpr QLatin1String
    kInvocationCanceled("Invocation canceled due to the underlying connection being closed.");

// Raised both when the socket itself refuses a message over the limit and when the reader's
// unfinished record grows past it.
HubError oversizedMessage()
{
    return HubError{
        HubError::Kind::Protocol,
        QStringLiteral("The server sent a message that exceeds the maximum message size of %1 bytes.")
            .arg(HubConnection::MaxIncomingMessageSize)};
}

} // namespace

HubConnection::HubConnection(const QUrl &url, AccessTokenProvider accessToken, QObject *parent)
    : QObject(parent), m_url(url), m_accessToken(std::move(accessToken)),
      m_reconnectDelays(defaultReconnectDelays())
{
    // All three timers are single-shot and re-armed by hand: the keep-alive on each outgoing
    // frame, the server timeout on each incoming one, the retry timer once per scheduled retry.
    m_keepAliveTimer.setSingleShot(true);
    m_serverTimeoutTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &HubConnection::onKeepAlive);
    connect(&m_serverTimeoutTimer, &QTimer::timeout, this, &HubConnection::onServerTimeout);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // A stop that arrives while a retry is waiting changes the state, so a late timeout must
        // not begin another attempt.
        if (m_state == State::Reconnecting)
            beginAttempt();
    });
}

HubConnection::HubConnection(const QUrl &url, AccessTokenGetter accessToken, QObject *parent)
    : HubConnection(url, AccessTokenProvider([getter = std::move(accessToken)]() -> QCoro::Task<QString> {
                        // Wraps the synchronous getter in the asynchronous provider; with no
                        // getter the token is empty and negotiation sends no Authorization header.
                        co_return getter ? getter() : QString();
                    }),
                    parent)
{
}

HubConnection::~HubConnection()
{
    // Raising the attempt number makes any token fetch or negotiate reply still under way ignore
    // its result.
    ++m_attempt;
    if (m_reply) {
        // Signals are disconnected before the abort so the abort's own finished or disconnected
        // signal cannot call back into the object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    const HubError destroyed{HubError::Kind::Closed, QStringLiteral("The hub connection was destroyed.")};
    // The waiters resume later from the event loop (see complete), after this object is gone, each
    // with a final result: start and invocations fail, stop succeeds.
    complete(m_startPending, HubResult::failure(destroyed));
    failPendingInvocations(destroyed);
    for (const auto &waiter : std::exchange(m_stopWaiters, {}))
        complete(waiter, HubResult::success());
    // Only a manager that network() created itself is deleted; one set from outside belongs to its
    // caller.
    if (m_ownsNetwork)
        delete m_network.data();
}

QList<std::chrono::milliseconds> HubConnection::defaultReconnectDelays()
{
    // Index k of the list is the wait before retry k+1: the first retry is immediate, then 1 s, 3
    // s, 5 s and 10 s; a sixth failure exhausts the list and closes the connection.
    return {0ms, 1000ms, 3000ms, 5000ms, 10000ms};
}

void HubConnection::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    // A manager created here is dropped at once; the given one is used but never owned.
    if (m_ownsNetwork)
        delete m_network.data();
    m_network = manager;
    m_ownsNetwork = false;
}

QNetworkAccessManager *HubConnection::network()
{
    // Created lazily on the first negotiation when no manager was set, and marked as owned.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_ownsNetwork = true;
    }
    return m_network;
}

void HubConnection::setState(State state)
{
    // stateChanged is emitted only on a real change. Its slots may call start or stop
    // re-entrantly, which is why callers re-check m_state right after setState.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

// ---- start and stop ------------------------------------------------------------------------

QCoro::Task<HubResult> HubConnection::start()
{
    // Only a Disconnected connection can start; otherwise the caller gets a task whose result is
    // already set.
    if (m_state != State::Disconnected) {
        return awaitPending([] {
            auto p = makePending();
            complete(p, HubResult::failure(
                            HubError::Kind::InvalidState,
                            QStringLiteral(
                                "Cannot start a HubConnection that is not in the 'Disconnected' state.")));
            return p;
        }());
    }
    m_stopRequested = false;
    m_startPending = makePending();
    // A local copy keeps the Pending alive: a synchronous failure inside beginAttempt (an invalid
    // URL) clears m_startPending before this returns, and the task still delivers that failure.
    auto pending = m_startPending;
    setState(State::Connecting);
    // A slot of stateChanged may already have stopped the connection, in which case no attempt is
    // made.
    if (m_state == State::Connecting)
        beginAttempt();
    return awaitPending(std::move(pending));
}

QCoro::Task<HubResult> HubConnection::stop()
{
    auto pending = makePending();
    switch (m_state) {
    case State::Disconnected:
        complete(pending, HubResult::success());
        break;
    // A stop during Disconnecting waits for the close already under way.
    case State::Disconnecting:
        m_stopWaiters.push_back(pending);
        break;
    case State::Connecting:
        m_stopRequested = true;
        cancelAttempt();
        // The start caller receives the "stopped during negotiation" failure, while the stop
        // itself succeeds at once because attemptFailed already moved to Disconnected.
        attemptFailed(HubError{HubError::Kind::Closed,
                               QStringLiteral("The connection was stopped during negotiation.")});
        complete(pending, HubResult::success());
        break;
    case State::Reconnecting:
        m_stopRequested = true;
        m_stopWaiters.push_back(pending);
        cancelAttempt();
        // An empty error: closed reports no failure for a requested stop.
        completeClose(HubError{});
        break;
    case State::Connected:
        m_stopRequested = true;
        m_stopWaiters.push_back(pending);
        setState(State::Disconnecting);
        // A stateChanged slot may already have closed the connection and resolved this waiter.
        if (m_state != State::Disconnecting)
            break;
        m_keepAliveTimer.stop();
        if (m_socket) {
            // The close record is sent before the socket is closed; the stop completes when the
            // socket's disconnected signal reaches transportClosed in Disconnecting.
            sendFrame(HubProtocol::serializeClose());
            // The server timeout stays armed: a peer that never answers the close is dropped then.
            m_socket->close();
        } else {
            completeClose(HubError{});
        }
        break;
    }
    return awaitPending(std::move(pending));
}

// ---- one connection attempt: token, negotiation, WebSocket, handshake -------------------------

void HubConnection::beginAttempt()
{
    // Every callback of this attempt (token, negotiate reply) compares its captured number with
    // m_attempt and does nothing when they differ.
    const quint64 attempt = ++m_attempt;
    m_handshakeDone = false;
    // Reset per attempt so a Close record with allowReconnect false from an earlier connection
    // does not block reconnects of this one.
    m_reconnectAllowed = true;
    // Started without being awaited: the coroutine reports back through onAccessToken.
    fetchAccessToken(QPointer<HubConnection>(this), m_accessToken, attempt);
}

// The QPointer and the by-value provider keep the coroutine valid if the connection is destroyed
// while the token is awaited; then the result is simply dropped.
QCoro::Task<> HubConnection::fetchAccessToken(QPointer<HubConnection> self, AccessTokenProvider provider,
                                              quint64 attempt)
{
    QString token;
    QString error;
    // Any exception from the provider becomes an error text instead of escaping the coroutine.
    try {
        if (provider)
            token = co_await provider();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (self)
        self->onAccessToken(attempt, token, error);
}

void HubConnection::onAccessToken(quint64 attempt, const QString &token, const QString &error)
{
    if (attempt != m_attempt)
        return;
    // An empty error text means the token was obtained; an empty token is allowed and only leaves
    // out the Authorization header.
    if (!error.isEmpty()) {
        attemptFailed(HubError{HubError::Kind::Negotiation,
                               QStringLiteral("Failed to get an access token: %1").arg(error)});
        return;
    }
    m_token = token;
    negotiate(m_url, 0);
}

void HubConnection::negotiate(const QUrl &url, int hop)
{
    // Only http and https hub URLs are accepted; openSocket later turns them into ws and wss.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        attemptFailed(negotiationError(QStringLiteral("Invalid hub URL '%1'").arg(url.toDisplayString())));
        return;
    }
    QUrl target = url;
    QString path = target.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    target.setPath(path + QStringLiteral("/negotiate"));
    target = withQuery(target, {{QStringLiteral("negotiateVersion"), QStringLiteral("1")}});

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain;charset=UTF-8"));
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    // Value in milliseconds: a negotiate request that transfers nothing for 30 s is aborted and
    // reported through the network error path.
    request.setTransferTimeout(30000);

    QNetworkReply *reply = network()->post(request, QByteArray());
    // Kept so cancelAttempt can abort the request while it runs.
    m_reply = reply;
    const quint64 attempt = m_attempt;
    connect(reply, &QNetworkReply::finished, this, [this, reply, attempt, hop] {
        // The reply is freed even when it belongs to an old attempt; only a current one is
        // processed.
        reply->deleteLater();
        if (attempt != m_attempt)
            return;
        m_reply = nullptr;
        onNegotiated(reply, hop);
    });
}

void HubConnection::onNegotiated(QNetworkReply *reply, int hop)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP status of 0 means no status was received, so it falls through to the network error
    // check below; 1xx and anything from 300 up fail here with the status kept.
    if (status >= 300 || (status > 0 && status < 200)) {
        QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
        if (reason.isEmpty())
            reason = reasonPhrase(status);
        attemptFailed(
            negotiationError(QStringLiteral("%1: Status code '%2'").arg(reason).arg(status), status));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        attemptFailed(negotiationError(reply->errorString()));
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        attemptFailed(negotiationError(QStringLiteral("Invalid negotiation response")));
        return;
    }
    const QJsonObject answer = doc.object();

    // An error text sent by the server fails the attempt with that text unchanged.
    if (const QJsonValue error = answer.value(QLatin1String("error")); error.isString()) {
        attemptFailed(HubError{HubError::Kind::Negotiation, error.toString(), status});
        return;
    }

    // A redirect starts a new negotiation at the given URL; hop counts redirects, so with a limit
    // N the N-th redirect is followed and the (N+1)-th fails.
    if (const QJsonValue redirect = answer.value(QLatin1String("url")); redirect.isString()) {
        if (hop + 1 > MaxNegotiateRedirects) {
            attemptFailed(HubError{HubError::Kind::Negotiation,
                                   QStringLiteral("Negotiate redirection limit exceeded.")});
            return;
        }
        // The redirect may bring its own access token, which replaces the one used so far for the
        // rest of this attempt.
        if (const QJsonValue token = answer.value(QLatin1String("accessToken")); token.isString()) {
            m_token = token.toString();
        }
        negotiate(QUrl(redirect.toString()), hop + 1);
        return;
    }

    const int version = answer.value(QLatin1String("negotiateVersion")).toInt(0);
    const QString connectionId = answer.value(QLatin1String("connectionId")).toString();
    // Version 0 responses have no separate token, so the connection id serves as the token.
    const QString connectionToken =
        version >= 1 ? answer.value(QLatin1String("connectionToken")).toString() : connectionId;
    if (connectionToken.isEmpty()) {
        attemptFailed(negotiationError(QStringLiteral("The negotiation response has no connection token")));
        return;
    }

    bool webSocketText = false;
    const QJsonArray transports = answer.value(QLatin1String("availableTransports")).toArray();
    // Only the WebSockets transport with the Text format is accepted; other transports are
    // skipped.
    for (const QJsonValue &transport : transports) {
        const QJsonObject t = transport.toObject();
        if (t.value(QLatin1String("transport")).toString() != QLatin1String("WebSockets"))
            continue;
        const QJsonArray formats = t.value(QLatin1String("transferFormats")).toArray();
        for (const QJsonValue &format : formats) {
            if (format.toString() == QLatin1String("Text"))
                webSocketText = true;
        }
    }
    if (!webSocketText) {
        attemptFailed(HubError{
            HubError::Kind::Negotiation,
            QStringLiteral(
                "Unable to connect to the server with any of the available transports. "
                "The server does not offer the WebSockets transport with the Text transfer format.")});
        return;
    }

    // Kept aside and only published as m_connectionId once the handshake succeeds.
    m_negotiatedConnectionId = connectionId;
    // The final reply URL is used, so after redirects the socket goes to the last negotiated host;
    // its query is removed and rebuilt in openSocket.
    openSocket(reply->url().adjusted(QUrl::RemoveQuery), connectionToken);
}

void HubConnection::openSocket(const QUrl &negotiateUrl, const QString &connectionToken)
{
    // The hub endpoint is the negotiate URL without its last path segment.
    QUrl url = negotiateUrl;
    QString path = url.path();
    if (path.endsWith(QLatin1String("/negotiate")))
        path.chop(int(qstrlen("/negotiate")));
    url.setPath(path);
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QList<std::pair<QString, QString>> query{{QStringLiteral("id"), connectionToken}};
    if (!m_token.isEmpty())
        query.append({QStringLiteral("access_token"), m_token});
    url = withQuery(url, query);

    // A socket of an earlier attempt is dropped first, and the reader loses any partial record of
    // it.
    releaseSocket();
    m_reader.clear();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    // The same limit holds for whole messages and single frames; the socket closes with
    // CloseCodeTooMuchData when it is exceeded.
    socket->setMaxAllowedIncomingMessageSize(quint64(MaxIncomingMessageSize));
    socket->setMaxAllowedIncomingFrameSize(quint64(MaxIncomingMessageSize));
    connect(socket, &QWebSocket::connected, this, &HubConnection::onSocketConnected);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        // Text messages are passed on as UTF-8 bytes, the same form binary messages already have.
        const QByteArray utf8 = message.toUtf8();
        onSocketData(QByteArrayView(utf8));
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &message) { onSocketData(QByteArrayView(message)); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // Signals of a socket that was already replaced or released are ignored.
        if (m_socket != socket)
            return;
        // The socket refused a message over the size limit.
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            return transportClosed(oversizedMessage());
        const QString reason = socket->closeReason();
        transportClosed(HubError{
            HubError::Kind::Transport,
            reason.isEmpty()
                ? QStringLiteral("WebSocket closed with status code: %1.").arg(int(socket->closeCode()))
                : QStringLiteral("WebSocket closed with status code: %1 (%2).")
                      .arg(int(socket->closeCode()))
                      .arg(reason)});
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                const QString text = socket->errorString();
                // Some failures (refused connection, failed upgrade) never report `disconnected`.
                QTimer::singleShot(0, this, [this, socket, text] {
                    if (m_socket != socket || socket->state() != QAbstractSocket::UnconnectedState)
                        return;
                    transportClosed(HubError{HubError::Kind::Transport,
                                             QStringLiteral("WebSocket failed: %1").arg(text)});
                });
            });

    // Armed before opening, so a connect or upgrade that never finishes ends as a timeout.
    m_serverTimeoutTimer.start(m_serverTimeout);
    socket->open(QNetworkRequest(url));
}

void HubConnection::onSocketConnected()
{
    if (!m_socket)
        return;
    m_serverTimeoutTimer.start(m_serverTimeout);
    // The handshake request must be the first frame; processRecord treats the first record
    // received as its answer.
    sendFrame(HubProtocol::handshakeRequest());
}

void HubConnection::onSocketData(QByteArrayView data)
{
    QWebSocket *socket = m_socket;
    if (!socket)
        return;
    // Any incoming data, pings included, keeps the server timeout from firing.
    m_serverTimeoutTimer.start(m_serverTimeout);
    m_reader.feed(
        data, [this, socket](QByteArrayView record) { return processRecord(record) && m_socket == socket; });
    // A record that never ends must not grow the buffer without bound.
    if (m_socket == socket && m_reader.bufferedSize() > MaxIncomingMessageSize) {
        qCWarning(lcHub, "[realtime] closing the hub connection: an unfinished record exceeds %lld bytes",
                  static_cast<long long>(MaxIncomingMessageSize));
        transportClosed(oversizedMessage());
    }
}

bool HubConnection::processRecord(QByteArrayView record)
{
    if (!m_handshakeDone) {
        QString error;
        if (!HubProtocol::parseHandshakeResponse(record, &error)) {
            transportClosed(HubError{HubError::Kind::Handshake, error});
            return false;
        }
        onHandshakeDone();
        return true;
    }

    HubMessage message;
    QString error;
    if (!HubProtocol::parseMessage(record, &message, &error)) {
        qCWarning(lcHub, "[realtime] closing the hub connection: %s", qPrintable(error));
        transportClosed(HubError{HubError::Kind::Protocol, error});
        return false;
    }

    switch (message.type) {
    case HubMessageType::Invocation: {
        // The dispatch returns how many handlers ran; zero only logs a warning and the connection
        // stays open.
        if (m_handlers.dispatch(message.target, message.arguments) == 0) {
            qCWarning(lcHub, "[realtime] no client method with the name '%s' found",
                      qPrintable(message.target));
        }
        // An invocation with an id expects a result, which client handlers do not give, so the
        // server is told so with an error completion.
        if (!message.invocationId.isEmpty() && m_socket) {
            sendFrame(HubProtocol::serializeCompletionError(
                message.invocationId, QStringLiteral("Client didn't provide a result.")));
        }
        break;
    }
    case HubMessageType::Completion: {
        // take removes the entry, so a repeated completion for the same id is reported as unknown.
        const auto pending = m_pending.take(message.invocationId);
        if (!pending) {
            qCWarning(lcHub, "[realtime] completion for unknown invocation '%s'",
                      qPrintable(message.invocationId));
            break;
        }
        complete(pending, message.hasError ? HubResult::failure(HubError::Kind::Invocation, message.error)
                                           : HubResult::success(message.result));
        break;
    }
    case HubMessageType::Close: {
        // The server decides whether this loss may lead to reconnecting; returning false stops
        // reading the rest of the data.
        m_reconnectAllowed = message.allowReconnect;
        transportClosed(
            message.hasError
                ? HubError{HubError::Kind::Closed,
                           QStringLiteral("Server returned an error on close: %1").arg(message.error)}
                : HubError{});
        return false;
    }
    // A ping needs no reply: receiving it already restarted the server timeout in onSocketData.
    case HubMessageType::Ping:
        break;
    default:
        qCDebug(lcHub, "[realtime] ignoring hub message of type %d", int(message.type));
        break;
    }
    return true;
}

void HubConnection::onHandshakeDone()
{
    m_handshakeDone = true;
    m_connectionId = m_negotiatedConnectionId;
    m_keepAliveTimer.start(m_keepAliveInterval);
    // Read before setState, which would hide whether this handshake ended a reconnect or a first
    // start.
    const bool reconnect = m_state == State::Reconnecting;
    setState(State::Connected);
    if (reconnect) {
        Q_EMIT reconnected(m_connectionId);
    } else {
        complete(std::exchange(m_startPending, nullptr), HubResult::success());
    }
}

void HubConnection::onServerTimeout()
{
    if (!m_socket)
        return;
    // Before the handshake this becomes an attempt failure (through transportClosed) with its own
    // message.
    transportClosed(
        m_handshakeDone
            ? HubError{HubError::Kind::Timeout,
                       QStringLiteral("Server timeout elapsed without receiving a message from the server.")}
            : HubError{HubError::Kind::Timeout,
                       QStringLiteral("Timed out waiting for the hub to accept the connection.")});
}

void HubConnection::onKeepAlive()
{
    if (m_state == State::Connected && m_socket)
        sendFrame(HubProtocol::serializePing());
}

bool HubConnection::sendFrame(const QByteArray &frame)
{
    if (!m_socket)
        return false;
    // Each outgoing frame restarts the keep-alive, so pings are only sent after an idle interval
    // with nothing else sent.
    m_socket->sendTextMessage(QString::fromUtf8(frame));
    if (m_handshakeDone && m_state == State::Connected)
        m_keepAliveTimer.start(m_keepAliveInterval);
    return true;
}

// ---- invocations ---------------------------------------------------------------------------

QCoro::Task<HubResult> HubConnection::invoke(const QString &method, const QJsonArray &arguments)
{
    auto pending = makePending();
    if (m_state != State::Connected || !m_socket) {
        complete(pending, HubResult::failure(HubError::Kind::InvalidState, kNotConnected));
    } else {
        // Ids count up from 1 per connection object; the Pending is registered before sending so
        // the completion always finds it.
        const QString id = QString::number(++m_nextInvocationId);
        m_pending.insert(id, pending);
        sendFrame(HubProtocol::serializeInvocation(method, arguments, id));
    }
    return awaitPending(std::move(pending));
}

// Fire-and-forget: the invocation has no id, so the server sends no completion and success only
// means the frame was handed to the socket.
HubResult HubConnection::send(const QString &method, const QJsonArray &arguments)
{
    if (m_state != State::Connected || !m_socket) {
        return HubResult::failure(HubError::Kind::InvalidState, kNotConnected);
    }
    sendFrame(HubProtocol::serializeInvocation(method, arguments));
    return HubResult::success();
}

void HubConnection::failPendingInvocations(const HubError &error)
{
    // The map is emptied before any Pending is completed, so invocations made from the resumed
    // waiters start with an empty map.
    const auto pending = std::exchange(m_pending, {});
    for (const auto &p : pending)
        complete(p, HubResult::failure(error));
}

// ---- losing and closing --------------------------------------------------------------------

void HubConnection::cancelAttempt()
{
    // Raising the attempt number turns any callback still queued for the old attempt into a no-op.
    ++m_attempt;
    m_retryTimer.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        // Disconnected first so aborting does not emit finished into onNegotiated.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    releaseSocket();
}

void HubConnection::releaseSocket()
{
    m_keepAliveTimer.stop();
    m_serverTimeoutTimer.stop();
    m_reader.clear();
    if (!m_socket)
        return;
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    // Signals are cut before the abort so it produces no disconnected callback; deleteLater
    // because this may run inside one of the socket's own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// A connection attempt (first start or reconnect) failed before the handshake completed.
void HubConnection::attemptFailed(const HubError &error)
{
    cancelAttempt();
    // A failed first start ends in Disconnected with the error given to the start caller; the
    // Pending is taken before setState so a slot cannot complete it first.
    if (m_state == State::Connecting) {
        m_connectionId.clear();
        auto pending = std::exchange(m_startPending, nullptr);
        setState(State::Disconnected);
        complete(pending, HubResult::failure(error));
    } else if (m_state == State::Reconnecting) {
        // The attempt is logged counting from 1; the error is kept for the final message if the
        // retries run out.
        qCWarning(lcHub, "[realtime] reconnect attempt %d failed: %s", m_retryIndex + 1,
                  qPrintable(error.message));
        m_lastError = error;
        ++m_retryIndex;
        scheduleRetry();
    }
}

// The WebSocket is gone (closed by either side, failed, timed out or dropped on a protocol error).
void HubConnection::transportClosed(const HubError &error)
{
    // Until the handshake succeeds, a socket loss counts as a failed attempt, which retries or
    // fails start as the state requires.
    if (!m_handshakeDone) {
        attemptFailed(error);
        return;
    }
    releaseSocket();
    m_handshakeDone = false;
    switch (m_state) {
    case State::Connected:
        failPendingInvocations(HubError{HubError::Kind::Closed, kInvocationCanceled});
        // Reconnecting needs a loss not caused by stop, a server that allowed it and at least one
        // delay; otherwise the connection closes with the error.
        if (!m_stopRequested && m_reconnectAllowed && !m_reconnectDelays.isEmpty()) {
            startReconnecting(error);
        } else {
            completeClose(error);
        }
        break;
    case State::Disconnecting:
        // A close during Disconnecting is the expected end of stop, so any error it carries is
        // dropped.
        completeClose(HubError{});
        break;
    default:
        break;
    }
}

void HubConnection::startReconnecting(const HubError &error)
{
    qCWarning(lcHub, "[realtime] connection lost, reconnecting: %s", qPrintable(error.message));
    m_connectionId.clear();
    m_retryIndex = 0;
    m_lastError = error;
    setState(State::Reconnecting);
    // Slots of stateChanged or of reconnecting may stop the connection; no retry is scheduled
    // then.
    if (m_state != State::Reconnecting)
        return;
    Q_EMIT reconnecting(error);
    if (m_state != State::Reconnecting)
        return;
    scheduleRetry();
}

void HubConnection::scheduleRetry()
{
    // With the default five delays, the fifth failed retry raises the index to 5 and closes here;
    // the final error keeps the last error's kind (Closed if it had none) and HTTP status.
    if (m_retryIndex >= m_reconnectDelays.size()) {
        completeClose(HubError{
            m_lastError.kind == HubError::Kind::None ? HubError::Kind::Closed : m_lastError.kind,
            QStringLiteral("Reconnect retries have been exhausted. Last error: %1").arg(m_lastError.message),
            m_lastError.httpStatus});
        return;
    }
    m_retryTimer.start(m_reconnectDelays.at(m_retryIndex));
}

void HubConnection::completeClose(const HubError &error)
{
    // Ending from any state cancels whatever attempt, reply or socket is still present.
    cancelAttempt();
    m_handshakeDone = false;
    m_connectionId.clear();
    failPendingInvocations(HubError{HubError::Kind::Closed, kInvocationCanceled});
    // A start still waiting fails; after a successful handshake the Pending is already cleared and
    // this does nothing.
    complete(std::exchange(m_startPending, nullptr),
             HubResult::failure(HubError{HubError::Kind::Closed, kInvocationCanceled}));
    // The state is Disconnected before stop waiters resume and closed is emitted, so their
    // handlers may call start again.
    setState(State::Disconnected);
    for (const auto &waiter : std::exchange(m_stopWaiters, {}))
        complete(waiter, HubResult::success());
    Q_EMIT closed(error);
}
