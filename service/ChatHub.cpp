/*
 * Runs the realtime hub: a WebSocket endpoint that exchanges JSON records, each ended by 0x1e,
 * through a handshake, invocations, completions, pings and a close. A client first POSTs to
 * negotiate and gets a token, which the upgrade claims after the bearer token is authenticated on
 * the pool; accept then turns the claimed token into a Connection. Incoming text is buffered and
 * drained one record at a time, and an invocation that needs the database holds back the records
 * behind it until its check returns to the hub's thread. Connections are indexed by token, by user
 * and by group (server, channel, conversation). fanOut publishes an event to the backplane and
 * then delivers it to this instance's connections, and inOrder keeps presence writes and backplane
 * deliveries in submission order.
 */
#include "service/ChatHub.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Backplane.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/FrontDoor.h"
#include "service/Presence.h"
#include "service/Router.h"
#include "service/ServerAccess.h"
#include "service/ServiceOptions.h"
#include "service/Tokens.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sodium.h>

#include <algorithm>
#include <optional>

Q_LOGGING_CATEGORY(lcHub, "parlora.service.hub")

namespace parlora::service {

namespace {

// Ends every record: drain splits incoming text at this byte, and record() appends it to every
// outgoing message.
constexpr char RecordSeparator = '\x1e';
constexpr QLatin1String HubPath("/hubs/chat");

// The numeric "type" of a record. processRecord acts on Invocation, StreamInvocation and Close and
// lets the other types pass.
enum MessageType
{
    Invocation = 1,
    StreamItem = 2,
    Completion = 3,
    StreamInvocation = 4,
    CancelInvocation = 5,
    Ping = 6,
    Close = 7
};

// Serializes compactly and appends the separator. An empty object becomes "{}" followed by the
// separator, which is the handshake answer that presenceOpened sends.
QByteArray record(const QJsonObject &message)
{
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append(RecordSeparator);
    return bytes;
}

QByteArray invocationRecord(const QString &method, const QJsonArray &arguments)
{
    return record(QJsonObject{{QStringLiteral("type"), Invocation},
                              {QStringLiteral("target"), method},
                              {QStringLiteral("arguments"), arguments}});
}

// The error and allowReconnect fields are written only when set, so a plain close carries just its
// type.
QByteArray closeRecord(const QString &error, bool allowReconnect)
{
    QJsonObject message{{QStringLiteral("type"), Close}};
    if (!error.isEmpty())
        message.insert(QStringLiteral("error"), error);
    if (allowReconnect)
        message.insert(QStringLiteral("allowReconnect"), true);
    return record(message);
}

// Sixteen bytes from libsodium's random generator, base64url-encoded. They serve as this
// instance's id and as each negotiated connection id.
QString randomId()
{
    QByteArray bytes(16, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return QString::fromLatin1(base64Url(bytes));
}

// Accepts the scheme in any letter case followed by one space. "Bearer abc" gives "abc", while a
// header of exactly "Bearer " is only 7 bytes long and gives an empty token.
QString bearerToken(const QByteArray &header)
{
    const QByteArray trimmed = header.trimmed();
    if (trimmed.size() > 7 && trimmed.first(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(trimmed.sliced(7).trimmed());
    return {};
}

// Closes a socket the hub no longer uses once the peer answered the close (or after a
// grace period), then deletes it.
void closeSocket(QWebSocket *socket, int code, const QString &reason)
{
    // A unique connection keeps a second call on the same socket from connecting deleteLater
    // twice.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater, Qt::UniqueConnection);
    // A socket that is already unconnected will not emit disconnected, so it is deleted directly.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    socket->flush();
    // A peer that never answers the close is aborted after 5 s, which triggers the deleteLater
    // connected above. The timer has the socket as its context, so it cannot fire after the socket
    // is gone.
    QTimer::singleShot(std::chrono::seconds(5), socket, [socket] { socket->abort(); });
}

} // namespace

// Per-socket state, owned by m_connections. m_byToken, m_byUser, m_groups and the lambdas
// connected in accept hold raw pointers to it; drop removes those before it hands ownership to
// m_dropped.
struct ChatHub::Connection
{
    QString id;
    QString token;
    QString userId;
    QWebSocket *socket = nullptr; // a child of the hub
    QByteArray buffer;            // an unfinished record, or records waiting behind a check
    QSet<QString> groups;
    bool handshakeDone = false;
    bool handshakeAnswered = false; // once its presence is recorded
    bool closed = false;
    bool checking = false; // a check on the pool holds up the records that follow
    // Set while drain is looping, so that a nested drain call returns at once.
    bool draining = false;
    qint64 lastSentMs = 0;
    qint64 lastReceivedMs = 0;
    QHash<QString, qint64> lastTypingMs; // by scope group
    // Single-shot timers that onKeepAlive and onTimeout re-arm; drop stops both.
    QTimer keepAlive;
    QTimer timeout;
};

// Example for the rate limit: a burst of 20 at 10 invocations per second passes 20 * 1000 / 10 =
// 2000 ms. A configured rate of 0 or less is taken as 1.
ChatHub::ChatHub(const Database &db, const ServiceOptions &options, Authenticator authenticate,
                 QObject *parent)
    : QObject(parent), m_db(db), m_options(options), m_authenticate(std::move(authenticate)),
      m_webSockets(
          new QWebSocketServer(QStringLiteral("parlora-service"), QWebSocketServer::NonSecureMode, this)),
      // A bucket of hubInvocationBurst per connection, one invocation back every 1/rate seconds.
      m_invocations(RateLimit{options.hubInvocationBurst,
                              std::chrono::milliseconds(qint64(options.hubInvocationBurst) * 1000 /
                                                        std::max(options.hubInvocationsPerSecond, 1))},
                    [this] { return m_clock.elapsed(); })
{
    m_clock.start();
    m_instanceId = randomId();
    // The same duration also bounds a claimed negotiation in continueUpgrade and the wait for the
    // first record in accept.
    m_webSockets->setHandshakeTimeout(m_options.hubHandshakeTimeout);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &ChatHub::onNewWebSocket);
    // The heartbeat keeps this instance's presence row fresh and expires silent instances; see
    // onHeartbeat.
    m_heartbeat.setInterval(presence::HeartbeatIntervalMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &ChatHub::onHeartbeat);
    m_heartbeat.start();
}

// Pool continuations capture `this`, so running work is waited for first. The sockets are the
// hub's children and are deleted after its members, so they are disconnected from it to keep their
// signals from reaching handlers on a hub being destroyed.
ChatHub::~ChatHub()
{
    waitForOffloaded();
    for (auto &[id, connection] : m_connections)
        connection->socket->disconnect(this);
}

QString ChatHub::serverGroup(const QString &serverId)
{
    return QStringLiteral("server:") + serverId;
}

QString ChatHub::channelGroup(const QString &channelId)
{
    return QStringLiteral("channel:") + channelId;
}

QString ChatHub::conversationGroup(const QString &conversationId)
{
    return QStringLiteral("conversation:") + conversationId;
}

// Each negotiation first purges expired entries and checks the limits, which may throw 429 or 503.
// It then keeps a random token with a new connection id, the user and an expiry
// hubNegotiationLifetime from now. Version 1 and above gets the id and the token separately;
// version 0 gets only the token, in the connectionId field.
void ChatHub::registerRoutes(Router &router)
{
    router.addOnServiceThread(
        Router::Method::Post, HubPath + QStringLiteral("/negotiate"), Access::Authenticated,
        [this](RequestContext &context) {
            purgeExpiredNegotiations();
            checkNegotiationLimits(context.user->id);
            const int version =
                QUrlQuery(context.request.url()).queryItemValue(QStringLiteral("negotiateVersion")).toInt();
            const QString token = QString::fromLatin1(randomToken());
            const Negotiated negotiated{randomId(), context.user->id,
                                        m_clock.elapsed() + qint64(m_options.hubNegotiationLifetime.count())};
            m_negotiated.insert(token, negotiated);
            QJsonObject body{{QStringLiteral("negotiateVersion"), version >= 1 ? 1 : 0},
                             {QStringLiteral("availableTransports"),
                              QJsonArray{QJsonObject{
                                  {QStringLiteral("transport"), QStringLiteral("WebSockets")},
                                  {QStringLiteral("transferFormats"), QJsonArray{QStringLiteral("Text")}}}}}};
            // Version 0 clients connect with the connection id, so it is the token there.
            if (version >= 1) {
                body.insert(QStringLiteral("connectionId"), negotiated.connectionId);
                body.insert(QStringLiteral("connectionToken"), token);
            } else {
                body.insert(QStringLiteral("connectionId"), token);
            }
            return Reply::json(body);
        });
}

void ChatHub::log(int status) const
{
    // Path only: the query carries the access token.
    if (m_options.logRequests)
        qCInfo(lcHub).noquote() << "GET" << HubPath << "(WebSocket)" << status;
}

// Answers with a plain HTTP error and an ApiError body on the raw TCP socket, since no WebSocket
// exists yet. The socket is parented to the hub, deleted once it disconnects, and aborted after 5
// s if the peer stays connected.
void ChatHub::refuse(QTcpSocket *socket, int status, const QString &code, const QString &message)
{
    log(status);
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    FrontDoor::respond(
        socket, status,
        QJsonDocument(ApiError(status, code, message).toJson()).toJson(QJsonDocument::Compact));
    QTimer::singleShot(std::chrono::seconds(5), socket, [socket] { socket->abort(); });
}

// Only a GET on the hub path is taken. The token comes from the access_token query item, or else
// from the Authorization header. Authentication runs through offload, and the continuation, back
// on the hub's thread, handles a socket that was deleted meanwhile (null QPointer), one that
// disconnected (deleted), a failed verdict (refused with its status), or success
// (continueUpgrade).
void ChatHub::handleUpgrade(QTcpSocket *socket, const RequestHead &head)
{
    if (head.url.path() != HubPath || head.method != "GET")
        return refuse(socket, 404, QLatin1String(codes::routeNotFound), QStringLiteral("No such resource."));

    const QUrlQuery query(head.url);
    QString token = query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    if (token.isEmpty()) // clients outside browsers send the header instead
        token = bearerToken(head.header("authorization"));
    if (token.isEmpty()) {
        const ApiError error = ApiError::authenticationRequired();
        return refuse(socket, error.status(), error.code(), error.message());
    }
    // The socket waits, its request unread, while the token's user is looked up.
    socket->setParent(this);
    struct Verdict
    {
        QString userId;
        int status = 0;
        QString code;
        QString message;
    };
    // Shared between the pool work, which fills it, and the continuation, which reads it after
    // that work has finished.
    auto verdict = std::make_shared<Verdict>();
    const QPointer<QTcpSocket> guarded(socket);
    offload(
        [authenticate = m_authenticate, token, verdict] {
            try {
                verdict->userId = authenticate(token.toUtf8()).id;
            } catch (const ApiError &error) {
                *verdict = {{}, error.status(), error.code(), error.message()};
            } catch (const std::exception &e) {
                qCWarning(lcHub) << "authenticating a hub connection failed:" << e.what();
                *verdict = {{},
                            500,
                            QString(QLatin1String(codes::internalError)),
                            QStringLiteral("Internal server error.")};
            }
        },
        [this, guarded, head, verdict] {
            if (!guarded)
                return;
            if (guarded->state() != QAbstractSocket::ConnectedState) {
                guarded->deleteLater();
                return;
            }
            if (verdict->status != 0)
                return refuse(guarded, verdict->status, verdict->code, verdict->message);
            continueUpgrade(guarded, head, verdict->userId);
        });
}

// The checks run in this order. A token already tied to a connection (in m_byToken, its
// negotiation already erased by accept) or claimed by an upgrade in flight gives 409 rather than
// 404. An empty or unknown token gives 404, and another user's token gives 403. Claiming resets
// the expiry to the handshake timeout, so an upgrade that never reaches accept frees its slot
// after that time.
void ChatHub::continueUpgrade(QTcpSocket *socket, const RequestHead &head, const QString &userId)
{
    const QUrlQuery query(head.url);
    purgeExpiredNegotiations();
    const QString connectionToken = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    const auto negotiated = m_negotiated.find(connectionToken);
    if (m_byToken.contains(connectionToken) || (negotiated != m_negotiated.end() && negotiated->claimed))
        return refuse(socket, 409, QStringLiteral("hub.connection_in_use"),
                      QStringLiteral("The connection already has a socket."));
    if (connectionToken.isEmpty() || negotiated == m_negotiated.end())
        return refuse(socket, 404, QStringLiteral("hub.connection_not_found"),
                      QStringLiteral("No connection with that id."));
    if (negotiated->userId != userId)
        return refuse(socket, 403, QStringLiteral("hub.connection_forbidden"),
                      QStringLiteral("The connection belongs to another user."));

    negotiated->claimed = true;
    negotiated->expiresAtMs = m_clock.elapsed() + qint64(m_options.hubHandshakeTimeout.count());
    log(101);
    socket->setParent(this);
    // The WebSocket server completes the upgrade and later emits newConnection, which leads to
    // accept.
    m_webSockets->handleConnection(socket);
}

void ChatHub::onNewWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection())
        accept(socket);
}

// Only a claimed negotiation is accepted, and only continueUpgrade claims one; an expired entry
// has been purged just before, so it fails here too. The entry is consumed, and its token moves to
// m_byToken for the connection's lifetime. The handshake timer starts now; if no valid handshake
// arrives in time, onTimeout drops the connection.
void ChatHub::accept(QWebSocket *socket)
{
    socket->setParent(this);
    purgeExpiredNegotiations();
    const QString connectionToken =
        QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    const auto negotiated = m_negotiated.constFind(connectionToken);
    if (negotiated == m_negotiated.cend() || !negotiated->claimed)
        return closeSocket(socket, CloseUnknownConnection, QStringLiteral("No connection with that id"));

    auto connection = std::make_unique<Connection>();
    Connection *c = connection.get();
    c->id = negotiated->connectionId;
    c->token = connectionToken;
    c->userId = negotiated->userId;
    c->socket = socket;
    c->lastReceivedMs = c->lastSentMs = m_clock.elapsed();
    m_negotiated.erase(negotiated);

    // Limits a single message or frame to MaxMessageSize; drain separately caps how much text may
    // sit in the buffer.
    socket->setMaxAllowedIncomingMessageSize(MaxMessageSize);
    socket->setMaxAllowedIncomingFrameSize(MaxMessageSize);
    // The lambdas capture the raw Connection pointer. drop disconnects the socket from the hub
    // before the record is freed, so none of them runs on a freed record.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, c](const QString &message) { onText(*c, message); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, c](const QByteArray &) {
        closeWithError(*c, QStringLiteral("Binary messages are not supported."));
    });
    connect(socket, &QWebSocket::disconnected, this, [this, c] { drop(*c); });

    c->keepAlive.setSingleShot(true);
    c->timeout.setSingleShot(true);
    connect(&c->keepAlive, &QTimer::timeout, this, [this, c] { onKeepAlive(*c); });
    connect(&c->timeout, &QTimer::timeout, this, [this, c] { onTimeout(*c); });
    c->timeout.start(m_options.hubHandshakeTimeout);

    m_byToken.insert(c->token, c);
    m_connections.emplace(c->id, std::move(connection));
}

// Text arriving after drop is ignored. Otherwise the message is appended and every complete record
// in the buffer is processed.
void ChatHub::onText(Connection &connection, const QString &message)
{
    if (connection.closed)
        return;
    connection.lastReceivedMs = m_clock.elapsed();
    connection.buffer.append(message.toUtf8());
    drain(connection);
}

// Processes complete records from the front and stops at an incomplete one or as soon as a check
// is pending; the processed prefix is removed once, at the end. A check answered at once calls
// drain from inside processRecord; the guard makes that inner call return, and the outer loop goes
// on because `checking` is already false again.
void ChatHub::drain(Connection &connection)
{
    // A check answered at once (without a pool) lets the loop that started it go on.
    if (connection.draining || connection.closed)
        return;
    connection.draining = true;
    qsizetype start = 0;
    while (!connection.checking) {
        const qsizetype end = connection.buffer.indexOf(RecordSeparator, start);
        if (end < 0)
            break;
        const bool keepGoing =
            processRecord(connection, QByteArrayView(connection.buffer).sliced(start, end - start));
        if (!keepGoing || connection.closed) {
            connection.draining = false;
            return;
        }
        start = end + 1;
    }
    connection.draining = false;
    connection.buffer.remove(0, start);
    // Records waiting behind a check are complete; a client that keeps sending meanwhile is
    // held to a few messages' worth.
    if (connection.buffer.size() > (connection.checking ? 4 * MaxMessageSize : MaxMessageSize))
        closeWithError(connection, QStringLiteral("The message exceeds the maximum message size."));
}

// The first record must be {"protocol":"json","version":1}. Any other content is answered with an
// {"error": ...} record and the connection is dropped without a Close record. On success,
// `checking` holds the following records until presenceOpened's continuation sends the empty
// handshake answer.
bool ChatHub::handshake(Connection &connection, QByteArrayView bytes)
{
    const QJsonObject request = QJsonDocument::fromJson(bytes.toByteArray()).object();
    const QJsonValue protocol = request.value(QStringLiteral("protocol"));
    const QJsonValue version = request.value(QStringLiteral("version"));
    QString error;
    if (!protocol.isString() || !version.isDouble())
        error = QStringLiteral("The handshake request is malformed.");
    else if (protocol.toString() != QLatin1String("json"))
        error = QStringLiteral("The protocol '%1' is not supported.").arg(protocol.toString());
    else if (version.toDouble() != 1)
        error = QStringLiteral("The server does not support version %1 of the 'json' protocol.")
                    .arg(version.toDouble());
    if (!error.isEmpty()) {
        send(connection, record(QJsonObject{{QStringLiteral("error"), error}}));
        drop(connection);
        return false;
    }
    // Answered once the connection counts for the user's presence, so that what the client
    // reads next shows it; its records wait until then.
    connection.handshakeDone = true;
    connection.checking = true;
    presenceOpened(connection);
    return true;
}

// Returns whether drain may go on to the next record. Each false return happens after the
// connection was dropped or closed.
bool ChatHub::processRecord(Connection &connection, QByteArrayView bytes)
{
    if (!connection.handshakeDone)
        return handshake(connection, bytes);

    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray());
    const QJsonObject message = document.object();
    const QJsonValue type = message.value(QStringLiteral("type"));
    // Text that is not valid JSON parses to an empty document that is not an object, so it fails
    // here too.
    if (!document.isObject() || !type.isDouble()) {
        closeWithError(connection,
                       QStringLiteral("Connection closed with an error. The message is malformed."));
        return false;
    }
    switch (type.toInt()) {
    case Invocation: {
        const QJsonValue target = message.value(QStringLiteral("target"));
        const QJsonValue invocationId = message.value(QStringLiteral("invocationId"));
        const QJsonValue arguments = message.value(QStringLiteral("arguments"));
        // The invocation id is optional; without one the call is fire-and-forget, and
        // completeInvocation sends nothing.
        if (!target.isString() || !(invocationId.isUndefined() || invocationId.isString()) ||
            !(arguments.isUndefined() || arguments.isArray())) {
            closeWithError(connection,
                           QStringLiteral("Connection closed with an error. The invocation is malformed."));
            return false;
        }
        invoke(connection, target.toString(), invocationId.toString(), arguments.toArray());
        return true;
    }
    // Refused with an error completion when an id is given, with nothing when none is; the
    // connection stays open in both cases.
    case StreamInvocation: {
        const QString invocationId = message.value(QStringLiteral("invocationId")).toString();
        if (!invocationId.isEmpty()) {
            send(connection,
                 record(QJsonObject{
                     {QStringLiteral("type"), Completion},
                     {QStringLiteral("invocationId"), invocationId},
                     {QStringLiteral("error"), QStringLiteral("Streaming hub methods are not supported.")}}));
        }
        return true;
    }
    case Close:
        drop(connection);
        return false;
    default: // pings, completions and stream items of our own calls, cancellations, newer types
        return true;
    }
}

// Method names are matched without regard to letter case through the lower-case table. A rate
// token is taken before the lookup, so unknown names use up the budget too. A method's Outcome
// holds either an immediate error or result, or a check to run on the pool with a `then` to finish
// on the hub's thread.
void ChatHub::invoke(Connection &connection, const QString &target, const QString &invocationId,
                     const QJsonArray &arguments)
{
    static const QHash<QString, Method> methods{
        {QStringLiteral("joinserver"), &ChatHub::joinServer},
        {QStringLiteral("leaveserver"), &ChatHub::leaveServer},
        {QStringLiteral("joinchannel"), &ChatHub::joinChannel},
        {QStringLiteral("leavechannel"), &ChatHub::leaveChannel},
        {QStringLiteral("joinconversation"), &ChatHub::joinConversation},
        {QStringLiteral("leaveconversation"), &ChatHub::leaveConversation},
        {QStringLiteral("ping"), &ChatHub::ping},
        {QStringLiteral("starttyping"), &ChatHub::startTyping},
        {QStringLiteral("startconversationtyping"), &ChatHub::startConversationTyping},
    };
    Outcome outcome;
    const auto method = methods.constFind(target.toLower());
    if (!takeInvocationToken(connection)) {
        outcome.error = QStringLiteral("Too many invocations. Slow down.");
    } else if (method == methods.cend()) {
        outcome.error = QStringLiteral("Unknown hub method '%1'.").arg(target);
    } else {
        try {
            // An exception thrown by a method becomes a generic error for the client; the detail
            // goes only to the log.
            outcome = (this->*method.value())(connection, arguments);
        } catch (const std::exception &e) {
            qCWarning(lcHub) << "hub method" << target << "failed:" << e.what();
            outcome.error =
                QStringLiteral("An unexpected error occurred invoking '%1' on the server.").arg(target);
        }
    }
    if (outcome.check) {
        // The connection's later records wait until the continuation clears this flag and calls
        // drain again, so invocations complete in the order they arrived.
        connection.checking = true;
        auto checked = std::make_shared<Check>();
        offload(
            [check = std::move(outcome.check), checked, db = &m_db, target] {
                try {
                    *checked = check(*db);
                } catch (const std::exception &e) {
                    qCWarning(lcHub) << "hub method" << target << "failed:" << e.what();
                    checked->error =
                        QStringLiteral("An unexpected error occurred invoking '%1' on the server.")
                            .arg(target);
                }
            },
            [this, id = connection.id, invocationId, then = std::move(outcome.then), checked] {
                const auto it = m_connections.find(id);
                if (it == m_connections.end() || it->second->closed)
                    return;
                Connection &connection = *it->second;
                connection.checking = false;
                Outcome done;
                done.error = checked->error.isEmpty() ? then(connection, *checked) : checked->error;
                completeInvocation(connection, invocationId, done);
                drain(connection);
            });
        return;
    }
    completeInvocation(connection, invocationId, outcome);
}

// An error takes precedence over a result. An undefined result gives a completion with neither
// field, which is how ping and the join and leave methods answer.
void ChatHub::completeInvocation(Connection &connection, const QString &invocationId, const Outcome &outcome)
{
    if (invocationId.isEmpty() || connection.closed)
        return;
    QJsonObject completion{{QStringLiteral("type"), Completion},
                           {QStringLiteral("invocationId"), invocationId}};
    if (!outcome.error.isEmpty())
        completion.insert(QStringLiteral("error"), outcome.error);
    else if (!outcome.result.isUndefined())
        completion.insert(QStringLiteral("result"), outcome.result);
    send(connection, record(completion));
}

// Each send is flushed and then checked against the backlog limit, which may drop the connection,
// so callers that go on using it test `closed` afterwards, as presenceOpened does.
void ChatHub::send(Connection &connection, const QByteArray &frame)
{
    if (connection.closed)
        return;
    connection.lastSentMs = m_clock.elapsed();
    connection.socket->sendTextMessage(QString::fromUtf8(frame));
    connection.socket->flush();
    closeIfBacklogged(connection);
}

// Once the unsent bytes exceed hubMaxUnsentBytes, the socket is aborted without a Close record.
// Disconnecting it from the hub first keeps the abort's disconnected signal away from the handler.
bool ChatHub::closeIfBacklogged(Connection &connection)
{
    if (connection.closed || connection.socket->bytesToWrite() <= m_options.hubMaxUnsentBytes)
        return false;
    qCInfo(lcHub) << "closing a hub connection that leaves" << connection.socket->bytesToWrite()
                  << "bytes unread";
    // A Close message would only queue behind what the peer does not read.
    connection.socket->disconnect(this);
    connection.socket->abort();
    drop(connection);
    return true;
}

// The invocation is allowed only when take() returns 0 for this connection's bucket.
bool ChatHub::takeInvocationToken(Connection &connection)
{
    return m_invocations.take(connection.id) == 0;
}

// True when the connection announced typing in the scope within the typing interval; the
// notice is then dropped without an error (the client repeats it while the user types).
bool ChatHub::typingThrottled(Connection &connection, const QString &scope)
{
    // Example with a 3000 ms interval: notices at 0 and 2000 ms leave the second one throttled,
    // while one at 3000 ms passes and is stamped. A throttled notice returns an empty outcome, so
    // the client sees success.
    const qint64 now = m_clock.elapsed();
    const qint64 interval = m_options.hubTypingInterval.count();
    const auto last = connection.lastTypingMs.constFind(scope);
    if (last != connection.lastTypingMs.cend() && now - *last < interval)
        return true;
    // Once the map holds 64 scopes, entries older than the interval are pruned before the insert.
    if (connection.lastTypingMs.size() >= 64)
        connection.lastTypingMs.removeIf(
            [now, interval](const auto &entry) { return now - entry.value() >= interval; });
    connection.lastTypingMs.insert(scope, now);
    return false;
}

// Refuses a negotiation beyond the user's connection limit (429) or beyond the number of
// negotiated connections the hub keeps waiting (503).
void ChatHub::checkNegotiationLimits(const QString &userId)
{
    // The negotiation lifetime rounded up to whole seconds, at least 1: 2500 ms gives 3, and 0
    // gives 1.
    const int retryAfter = int(std::max<qint64>(1, (m_options.hubNegotiationLifetime.count() + 999) / 1000));
    // Counts the user's negotiations, claimed or not, together with open connections, so tokens
    // that were issued but not yet used count against the limit.
    qsizetype held = 0;
    for (const Negotiated &negotiated : std::as_const(m_negotiated))
        held += negotiated.userId == userId ? 1 : 0;
    for (const auto &[id, connection] : m_connections)
        held += connection->userId == userId && !connection->closed ? 1 : 0;
    if (held >= m_options.hubMaxConnectionsPerUser)
        throw ApiError(429, QLatin1String(codes::hubConnectionLimit),
                       QStringLiteral("Too many realtime connections for this account."),
                       QJsonObject{{QStringLiteral("retryAfterSeconds"), retryAfter}});
    if (m_negotiated.size() >= m_options.hubMaxPendingNegotiations)
        throw ApiError(503, QLatin1String(codes::serviceBusy),
                       QStringLiteral("The service is busy. Try again shortly."),
                       QJsonObject{{QStringLiteral("retryAfterSeconds"), retryAfter}});
}

// A Close record is sent only after a successful handshake; before it, the connection is just
// dropped.
void ChatHub::closeWithError(Connection &connection, const QString &error, bool allowReconnect)
{
    if (connection.closed)
        return;
    if (connection.handshakeDone)
        send(connection, closeRecord(error, allowReconnect));
    drop(connection);
}

// Takes the connection out of every map; its socket is closed (when still open) and
// deleted later, the record itself on the next pass of the event loop so that callers
// further up the stack may still look at it.
void ChatHub::drop(Connection &connection)
{
    if (connection.closed)
        return;
    // Set first, so that the calls below that reach drop again through sends or signals return at
    // once.
    connection.closed = true;
    connection.keepAlive.stop();
    connection.timeout.stop();
    for (const QString &group : std::as_const(connection.groups)) {
        const auto it = m_groups.find(group);
        if (it != m_groups.end()) {
            it->remove(&connection);
            if (it->isEmpty())
                m_groups.remove(group);
        }
    }
    connection.groups.clear();
    // A connection is entered in m_byUser only once its handshake is answered; one dropped earlier
    // is simply not found here.
    if (const auto it = m_byUser.find(connection.userId); it != m_byUser.end()) {
        it->remove(&connection);
        if (it->isEmpty())
            m_byUser.remove(connection.userId);
    }
    // Only a connection whose handshake succeeded had presenceOpened called, so only such a
    // connection is closed in presence.
    if (connection.handshakeDone)
        presenceClosed(connection);
    m_byToken.remove(connection.token);
    // Discards the connection's invocation bucket, so the limiter keeps no state for dropped ids.
    m_invocations.reset(connection.id);
    connection.socket->disconnect(this);
    closeSocket(connection.socket, QWebSocketProtocol::CloseCodeNormal, {});

    const auto owned = m_connections.find(connection.id);
    if (owned == m_connections.end())
        return;
    // Only the first drop in an event schedules the zero timer; later ones join the same batch,
    // and all are freed together once the stack has unwound.
    const bool schedule = m_dropped.empty();
    m_dropped.push_back(std::move(owned->second));
    m_connections.erase(owned);
    if (schedule)
        QTimer::singleShot(0, this, [this] { m_dropped.clear(); });
}

// A Ping is sent only when nothing went out for a whole interval; otherwise the timer waits for
// the remainder. With a 15000 ms interval and the last send 10000 ms ago, it re-arms for 5000 ms.
// The + 1 lets a timer that fires a millisecond early still count.
void ChatHub::onKeepAlive(Connection &connection)
{
    const qint64 interval = m_options.hubKeepAliveInterval.count();
    const qint64 idle = m_clock.elapsed() - connection.lastSentMs;
    if (idle + 1 >= interval) {
        send(connection, record(QJsonObject{{QStringLiteral("type"), Ping}}));
        connection.keepAlive.start(std::chrono::milliseconds(interval));
    } else {
        connection.keepAlive.start(std::chrono::milliseconds(interval - idle));
    }
}

// Before the handshake the connection is dropped quietly. After it, a client silent for
// hubClientTimeout is closed with reconnection allowed; otherwise the timer waits out the
// remainder, with the same 1 ms allowance as the keep-alive.
void ChatHub::onTimeout(Connection &connection)
{
    if (!connection.handshakeDone) {
        drop(connection);
        return;
    }
    const qint64 limit = m_options.hubClientTimeout.count();
    const qint64 silent = m_clock.elapsed() - connection.lastReceivedMs;
    if (silent + 1 >= limit) {
        closeWithError(connection,
                       QStringLiteral("Server timeout elapsed without receiving a message from the client."),
                       true);
    } else {
        connection.timeout.start(std::chrono::milliseconds(limit - silent));
    }
}

// Removes entries whose expiry is at or before now. Every lookup calls this first, so an expired
// token is not accepted anywhere.
void ChatHub::purgeExpiredNegotiations()
{
    const qint64 now = m_clock.elapsed();
    m_negotiated.removeIf([now](const auto &entry) { return entry.value().expiresAtMs <= now; });
}

// Order matters here. Pool work finishes first; from then on m_inline makes every offload and
// inOrder run at once on this thread, so the ordered queue is drained here in order. Connections
// whose handshake was answered get a Close that allows reconnection, and each drop records its
// presence inline. This instance's connection rows are forgotten last, and flushPresence announces
// the resulting changes now rather than on the event loop.
void ChatHub::shutdown()
{
    // What runs on the pool ends first; the hub's database work left runs here from now on.
    waitForOffloaded();
    m_inline = true;
    m_orderedBusy = false;
    while (!m_ordered.empty()) {
        auto [work, then] = std::move(m_ordered.front());
        m_ordered.pop_front();
        work();
        then();
    }
    std::vector<Connection *> all;
    all.reserve(m_connections.size());
    for (auto &[id, connection] : m_connections)
        all.push_back(connection.get());
    for (Connection *connection : all) {
        if (connection->handshakeAnswered)
            send(*connection, closeRecord({}, true));
        drop(*connection);
    }
    m_negotiated.clear();
    m_heartbeat.stop();
    try {
        // Each user id returned by forgetInstance is queued to be announced offline.
        for (const QString &userId : presence::forgetInstance(m_db, m_instanceId))
            queuePresence(userId, QStringLiteral("offline"));
    } catch (const std::exception &e) {
        qCWarning(lcHub) << "forgetting this instance's hub connections failed:" << e.what();
    }
    flushPresence();
}

// ---- presence: the user's first live connection shows their stored status, the last one
// closing shows them offline; what others see is announced after the current event.

void ChatHub::presenceOpened(Connection &connection)
{
    auto status = std::make_shared<QString>();
    const bool beating = m_beating;
    m_beating = true;
    inOrder(
        [db = &m_db, instanceId = m_instanceId, id = connection.id, userId = connection.userId, beating,
         status] {
            try {
                if (!beating)
                    presence::heartbeat(*db, instanceId);
                if (!presence::connectionOpened(*db, instanceId, id, userId))
                    return;
                const auto user = accounts::findById(*db, userId);
                if (user && user->status != QLatin1String("offline"))
                    *status = user->status;
            } catch (const std::exception &e) {
                qCWarning(lcHub) << "recording a hub connection failed:" << e.what();
            }
        },
        [this, id = connection.id, userId = connection.userId, status] {
            if (!status->isEmpty())
                queuePresence(userId, *status);
            const auto it = m_connections.find(id);
            if (it == m_connections.end() || it->second->closed)
                return;
            Connection &connection = *it->second;
            send(connection, record(QJsonObject{}));
            // The handshake answer may have exceeded the backlog limit and dropped the connection.
            if (connection.closed)
                return;
            connection.handshakeAnswered = true;
            m_byUser[connection.userId].insert(&connection);
            connection.keepAlive.start(m_options.hubKeepAliveInterval);
            connection.timeout.start(m_options.hubClientTimeout);
            connection.checking = false;
            drain(connection);
        });
}

// Offline is announced only when connectionClosed reports true and the user's stored status is not
// already offline.
void ChatHub::presenceClosed(Connection &connection)
{
    auto offline = std::make_shared<bool>(false);
    inOrder(
        [db = &m_db, id = connection.id, userId = connection.userId, offline] {
            try {
                if (!presence::connectionClosed(*db, id, userId))
                    return;
                const auto user = accounts::findById(*db, userId);
                *offline = user && user->status != QLatin1String("offline");
            } catch (const std::exception &e) {
                qCWarning(lcHub) << "removing a hub connection failed:" << e.what();
            }
        },
        [this, userId = connection.userId, offline] {
            if (*offline)
                queuePresence(userId, QStringLiteral("offline"));
        });
}

// The first entry schedules a zero-timer flush, so all the changes of one event go to the pool as
// one ordered job.
void ChatHub::queuePresence(const QString &userId, const QString &status)
{
    const bool schedule = m_presenceQueue.empty();
    m_presenceQueue.emplace_back(userId, status);
    if (schedule)
        QTimer::singleShot(0, this, &ChatHub::flushPresence);
}

// The queue is swapped out before the job is queued, so changes made while it runs start a new
// batch. An entry is announced only if it still matches the visible status: with [online, offline]
// queued for one user and offline visible, only offline goes out.
void ChatHub::flushPresence()
{
    auto queue = std::exchange(m_presenceQueue, {});
    if (queue.empty())
        return;
    inOrder(
        [this, queue = std::move(queue)] {
            for (const auto &[userId, status] : queue) {
                try {
                    // What is announced is what a list read now would show.
                    if (presence::visibleStatus(m_db, userId) == status)
                        presence::announce(m_db, *this, userId, status);
                } catch (const std::exception &e) {
                    qCWarning(lcHub) << "announcing a presence change failed:" << e.what();
                }
            }
        },
        [] {});
}

// Refreshes this instance's heartbeat and expires silent instances, then queues offline
// announcements for their users. `expired` is filled only when both calls succeed, so m_beating is
// set only after a successful heartbeat.
void ChatHub::onHeartbeat()
{
    auto expired = std::make_shared<std::optional<QStringList>>();
    inOrder(
        [db = &m_db, instanceId = m_instanceId, expired] {
            try {
                presence::heartbeat(*db, instanceId);
                *expired = presence::expireSilentInstances(*db);
            } catch (const std::exception &e) {
                qCWarning(lcHub) << "the hub's presence heartbeat failed:" << e.what();
            }
        },
        [this, expired] {
            if (!*expired)
                return;
            m_beating = true;
            for (const QString &userId : std::as_const(**expired))
                queuePresence(userId, QStringLiteral("offline"));
        });
}

// ---- the hub's database work on the pool

void ChatHub::offload(std::function<void()> work, std::function<void()> then)
{
    if (!m_pool || m_inline) {
        work();
        then();
        return;
    }
    {
        std::lock_guard lock(m_offloadedMutex);
        ++m_offloaded;
    }
    m_pool->start([this, work = std::move(work), then = std::move(then)]() mutable {
        try {
            work();
        } catch (const std::exception &e) {
            qCWarning(lcHub) << "the hub's database work failed:" << e.what();
        }
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
        std::lock_guard lock(m_offloadedMutex);
        if (--m_offloaded == 0)
            m_offloadedDone.notify_all();
    });
}

// At most one ordered job is on the pool at a time: the next starts only after the previous one's
// continuation has run on the hub's thread, so writes and deliveries keep the order in which they
// were submitted.
void ChatHub::inOrder(std::function<void()> work, std::function<void()> then)
{
    if (!m_pool || m_inline) {
        work();
        then();
        return;
    }
    m_ordered.emplace_back(std::move(work), std::move(then));
    if (!m_orderedBusy)
        runNextInOrder();
}

void ChatHub::runNextInOrder()
{
    if (m_ordered.empty()) {
        m_orderedBusy = false;
        return;
    }
    m_orderedBusy = true;
    auto [work, then] = std::move(m_ordered.front());
    m_ordered.pop_front();
    offload(std::move(work), [this, then = std::move(then)] {
        then();
        runNextInOrder();
    });
}

// Blocks the caller until every counted job has finished its work and queued its continuation; the
// continuations themselves may not have run yet.
void ChatHub::waitForOffloaded()
{
    std::unique_lock lock(m_offloadedMutex);
    m_offloadedDone.wait(lock, [this] { return m_offloaded == 0; });
}

// Returns a copy, so sendToAll can drop connections through the backlog check while it walks the
// list.
std::vector<ChatHub::Connection *> ChatHub::members(const QString &group) const
{
    const QSet<Connection *> set = m_groups.value(group);
    return {set.cbegin(), set.cend()};
}

void ChatHub::join(Connection &connection, const QString &group)
{
    connection.groups.insert(group);
    m_groups[group].insert(&connection);
}

// A group that becomes empty is removed, so m_groups holds only groups with members.
void ChatHub::leave(Connection &connection, const QString &group)
{
    connection.groups.remove(group);
    if (const auto it = m_groups.find(group); it != m_groups.end()) {
        it->remove(&connection);
        if (it->isEmpty())
            m_groups.remove(group);
    }
}

// The record is serialized once for every target. Connections that are closed, whose handshake is
// not done, or that match the excepted connection or user are skipped. The count includes only
// connections still open after the backlog check.
int ChatHub::sendToAll(const std::vector<Connection *> &targets, const QString &method,
                       const QJsonArray &arguments, const QString &exceptConnectionId,
                       const QString &exceptUserId)
{
    if (targets.empty())
        return 0;
    const QString text = QString::fromUtf8(invocationRecord(method, arguments));
    const qint64 now = m_clock.elapsed();
    int sent = 0;
    for (Connection *connection : targets) {
        if (connection->closed || !connection->handshakeDone)
            continue;
        if (!exceptConnectionId.isEmpty() && connection->id == exceptConnectionId)
            continue;
        if (!exceptUserId.isEmpty() && connection->userId == exceptUserId)
            continue;
        connection->lastSentMs = now;
        connection->socket->sendTextMessage(text);
        // Straight to the kernel: waiting for the event loop to write each socket would cost
        // one loop pass (polling every descriptor) per connection.
        connection->socket->flush();
        if (!closeIfBacklogged(*connection))
            ++sent;
    }
    return sent;
}

int ChatHub::sendToGroup(const QString &group, const QString &method, const QJsonArray &arguments,
                         const QString &exceptConnectionId)
{
    return fanOut({Fanout::Group, group, method, arguments, exceptConnectionId, {}, {}});
}

int ChatHub::sendToUser(const QString &userId, const QString &method, const QJsonArray &arguments,
                        const QString &exceptConnectionId)
{
    return fanOut({Fanout::User, userId, method, arguments, exceptConnectionId, {}, {}});
}

int ChatHub::sendToUsers(const QStringList &userIds, const QString &method, const QJsonArray &arguments,
                         const QString &exceptConnectionId)
{
    Fanout fanout{Fanout::Users, {}, method, arguments, exceptConnectionId, {}, {}, {}};
    fanout.userIds = userIds;
    return fanOut(fanout);
}

int ChatHub::sendToServerMembers(const QString &serverId, const QString &method, const QJsonArray &arguments,
                                 const QString &exceptConnectionId)
{
    return fanOut({Fanout::ServerMembers, serverId, method, arguments, exceptConnectionId, {}, {}});
}

// The server's group names are found later by resolved(), through the database.
void ChatHub::removeUserFromServerGroups(const QString &userId, const QString &serverId)
{
    fanOut({Fanout::LeaveServer, userId, {}, {}, {}, {}, serverId});
}

void ChatHub::recheckChannelGroups(const QString &serverId)
{
    fanOut({Fanout::RecheckServer, serverId, {}, {}, {}, {}, {}});
}

// Used when no viewer sets were computed in advance. It collects this instance's connections in
// the server's channel groups by user, looks up each user's server access once, and removes a
// connection from every channel its user can no longer view, or from all of them when the user is
// no longer a member.
void ChatHub::leaveLostChannels(const QString &serverId)
{
    // The server's channel groups that this instance's connections are in, by user.
    QHash<QString, ChannelRecord> channels;
    QHash<QString, QList<std::pair<Connection *, QString>>> byUser;
    for (ChannelRecord &channel : communities::channels(m_db, serverId)) {
        const QString group = channelGroup(channel.id);
        const auto it = m_groups.constFind(group);
        if (it == m_groups.cend())
            continue;
        for (Connection *connection : *it)
            byUser[connection->userId].append({connection, channel.id});
        channels.insert(channel.id, std::move(channel));
    }
    for (auto it = byUser.cbegin(); it != byUser.cend(); ++it) {
        const auto access = ServerAccess::find(m_db, serverId, it.key());
        for (const auto &[connection, channelId] : it.value()) {
            // Always found, since every channel id in byUser was inserted into `channels` in the
            // first loop.
            const ChannelRecord &channel = channels[channelId];
            if (!access || !access->canView(channel))
                leave(*connection, channelGroup(channelId));
        }
    }
}

// Connections whose user is missing from a channel's viewer set leave its group; channels that do
// not appear in the map are left alone.
void ChatHub::leaveLostChannels(const QHash<QString, QSet<QString>> &viewers)
{
    for (auto it = viewers.cbegin(); it != viewers.cend(); ++it) {
        const QString group = channelGroup(it.key());
        const auto members = m_groups.constFind(group);
        if (members == m_groups.cend())
            continue;
        const QSet<Connection *> connections = *members; // leave() changes the group
        for (Connection *connection : connections) {
            if (!it.value().contains(connection->userId))
                leave(*connection, group);
        }
    }
}

void ChatHub::attachBackplane(Backplane *backplane)
{
    m_backplane = backplane;
    connect(backplane, &Backplane::received, this, &ChatHub::onBackplaneMessage);
}

namespace {
// The innermost HeldEvents on this thread, or null. While one exists, fanOut calls made on that
// thread are collected instead of being posted at once.
thread_local ChatHub::HeldEvents *t_held = nullptr;
} // namespace

// Scopes nest: each one remembers the outer scope and restores it when it ends, then posts its own
// collected deliveries to their hubs in the order they were made, without waiting for the outer
// scope.
ChatHub::HeldEvents::HeldEvents() : m_outer(t_held)
{
    t_held = this;
}

ChatHub::HeldEvents::~HeldEvents()
{
    t_held = m_outer;
    for (auto &[hub, deliver] : m_events)
        QMetaObject::invokeMethod(hub, std::move(deliver), Qt::QueuedConnection);
}

// Turns a fanout that needs the database into one that can be delivered without it. ServerMembers
// becomes Users with the member ids, LeaveServer gets the server group and all channel groups, and
// RecheckServer gets, per channel, the users whose grants allow ViewChannel. A fanout that is
// already resolved passes through unchanged, so resolving twice costs nothing.
ChatHub::Fanout ChatHub::resolved(Fanout fanout) const
{
    if (fanout.kind == Fanout::ServerMembers) {
        fanout.kind = Fanout::Users;
        fanout.userIds = communities::memberIds(m_db, fanout.target);
        fanout.target.clear();
    } else if (fanout.kind == Fanout::LeaveServer && fanout.groups.isEmpty()) {
        fanout.groups.append(serverGroup(fanout.serverId));
        for (const QString &channelId : communities::channelIds(m_db, fanout.serverId))
            fanout.groups.append(channelGroup(channelId));
    } else if (fanout.kind == Fanout::RecheckServer && !fanout.viewers) {
        // Seen through the caller's connection, so a change it has not committed yet counts.
        const ServerRules rules = communities::rules(m_db, fanout.target);
        const QList<MemberGrant> grants = communities::memberGrants(m_db, fanout.target);
        QHash<QString, QSet<QString>> viewers;
        for (const ChannelRecord &channel : communities::channels(m_db, fanout.target)) {
            // A channel without a category is checked with its channel rules only.
            const QList<PermissionRule> categoryRules = channel.categoryId.isNull()
                                                            ? QList<PermissionRule>()
                                                            : rules.byCategory.value(channel.categoryId);
            const QList<PermissionRule> channelRules = rules.byChannel.value(channel.id);
            QSet<QString> &channelViewers = viewers[channel.id];
            for (const MemberGrant &grant : grants) {
                if (permissions::channelPermissions(grant, categoryRules, channelRules)
                        .has(Permission::ViewChannel))
                    channelViewers.insert(grant.userId);
            }
        }
        fanout.viewers = std::move(viewers);
    }
    return fanout;
}

// Published first (it leaves at once), then delivered here.
int ChatHub::fanOut(const Fanout &fanout)
{
    // Called from another thread, the fanout is resolved there and delivered later on the hub's
    // thread, and 0 is returned because the count is not known yet. On the hub's thread, it is
    // published only while the backplane is connected, with only the fields that are set, and then
    // delivered to local connections; the return value counts only those.
    if (QThread::currentThread() != thread()) {
        auto deliver = [this, fanout = resolved(fanout)] { fanOut(fanout); };
        if (t_held)
            t_held->m_events.emplace_back(this, std::move(deliver));
        else
            QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection);
        return 0;
    }
    if (m_backplane && m_backplane->isConnected()) {
        QJsonObject message{{QStringLiteral("origin"), m_instanceId},
                            {QStringLiteral("kind"), int(fanout.kind)},
                            {QStringLiteral("target"), fanout.target}};
        if (!fanout.method.isEmpty()) {
            message.insert(QStringLiteral("method"), fanout.method);
            message.insert(QStringLiteral("arguments"), fanout.arguments);
        }
        if (!fanout.exceptConnectionId.isEmpty())
            message.insert(QStringLiteral("exceptConnection"), fanout.exceptConnectionId);
        if (!fanout.exceptUserId.isEmpty())
            message.insert(QStringLiteral("exceptUser"), fanout.exceptUserId);
        if (!fanout.serverId.isEmpty())
            message.insert(QStringLiteral("server"), fanout.serverId);
        if (!fanout.userIds.isEmpty())
            message.insert(QStringLiteral("users"), QJsonArray::fromStringList(fanout.userIds));
        if (!fanout.groups.isEmpty())
            message.insert(QStringLiteral("groups"), QJsonArray::fromStringList(fanout.groups));
        m_backplane->publish(QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    return deliver(fanout);
}

void ChatHub::onBackplaneMessage(const QByteArray &message)
{
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    // The backplane also hands this instance its own messages back, and those were already
    // delivered locally.
    if (object.value(QStringLiteral("origin")).toString() == m_instanceId)
        return;
    const int kind = object.value(QStringLiteral("kind")).toInt(-1);
    // A message without a kind, or with one outside Group to RecheckServer, is ignored.
    if (kind < Fanout::Group || kind > Fanout::RecheckServer)
        return;
    try {
        Fanout fanout{Fanout::Kind(kind),
                      object.value(QStringLiteral("target")).toString(),
                      object.value(QStringLiteral("method")).toString(),
                      object.value(QStringLiteral("arguments")).toArray(),
                      object.value(QStringLiteral("exceptConnection")).toString(),
                      object.value(QStringLiteral("exceptUser")).toString(),
                      object.value(QStringLiteral("server")).toString(),
                      {}};
        const QJsonArray users = object.value(QStringLiteral("users")).toArray();
        for (const QJsonValue &user : users)
            fanout.userIds.append(user.toString());
        const QJsonArray groups = object.value(QStringLiteral("groups")).toArray();
        for (const QJsonValue &group : groups)
            fanout.groups.append(group.toString());
        // What needs the database (a server's members, its channels' viewers) is looked up on
        // the pool; deliveries keep the order in which they came.
        auto pending = std::make_shared<std::optional<Fanout>>();
        inOrder([this, pending, fanout = std::move(fanout)] { *pending = resolved(fanout); },
                [this, pending] {
                    if (!*pending)
                        return; // the lookup failed and said why
                    try {
                        deliver(**pending);
                    } catch (const std::exception &e) {
                        qCWarning(lcHub) << "delivering an event from the backplane failed:" << e.what();
                    }
                });
    } catch (const std::exception &e) {
        qCWarning(lcHub) << "delivering an event from the backplane failed:" << e.what();
    }
}

// Delivery to this instance's connections.
int ChatHub::deliver(const Fanout &fanout)
{
    switch (fanout.kind) {
    case Fanout::Group:
        return sendToAll(members(fanout.target), fanout.method, fanout.arguments, fanout.exceptConnectionId,
                         fanout.exceptUserId);
    case Fanout::User: {
        const QSet<Connection *> set = m_byUser.value(fanout.target);
        return sendToAll({set.cbegin(), set.cend()}, fanout.method, fanout.arguments,
                         fanout.exceptConnectionId, fanout.exceptUserId);
    }
    case Fanout::ServerMembers: {
        if (m_byUser.isEmpty())
            return 0;
        std::vector<Connection *> targets;
        for (const QString &userId : communities::memberIds(m_db, fanout.target)) {
            const auto it = m_byUser.constFind(userId);
            if (it != m_byUser.cend())
                targets.insert(targets.end(), it->cbegin(), it->cend());
        }
        return sendToAll(targets, fanout.method, fanout.arguments, fanout.exceptConnectionId,
                         fanout.exceptUserId);
    }
    case Fanout::Users: {
        std::vector<Connection *> targets;
        for (const QString &userId : fanout.userIds) {
            const auto it = m_byUser.constFind(userId);
            if (it != m_byUser.cend())
                targets.insert(targets.end(), it->cbegin(), it->cend());
        }
        return sendToAll(targets, fanout.method, fanout.arguments, fanout.exceptConnectionId,
                         fanout.exceptUserId);
    }
    // The groups are looked up only when the user has connections on this instance, and resolved()
    // skips the lookup when they came with the message.
    case Fanout::LeaveServer: {
        const QSet<Connection *> connections = m_byUser.value(fanout.target);
        if (connections.isEmpty())
            return 0;
        const QStringList groups = resolved(fanout).groups;
        for (Connection *connection : connections) {
            for (const QString &group : std::as_const(groups))
                leave(*connection, group);
        }
        return 0;
    }
    case Fanout::RecheckServer:
        if (fanout.viewers)
            leaveLostChannels(*fanout.viewers);
        else
            leaveLostChannels(fanout.target);
        return 0;
    }
    return 0;
}

// Takes the user ids of open connections now, asks the database on the pool which of them are
// banned, and closes their connections on the hub's thread.
void ChatHub::closeBannedUsersConnections()
{
    if (m_connections.empty())
        return;
    QSet<QString> userIds;
    for (const auto &[id, connection] : m_connections) {
        if (!connection->closed)
            userIds.insert(connection->userId);
    }
    auto found = std::make_shared<QSet<QString>>();
    offload([db = &m_db, userIds = userIds.values(), found] { *found = accounts::bannedAmong(*db, userIds); },
            [this, found] { closeConnectionsOf(*found); });
}

// Connections whose handshake was answered first receive PlatformAccessRevoked, then all of them
// are closed with the ban message. The banned users' pending negotiations are removed as well, so
// their issued tokens can no longer be used.
void ChatHub::closeConnectionsOf(const QSet<QString> &banned)
{
    if (banned.isEmpty())
        return;
    std::vector<Connection *> targets;
    for (const auto &[id, connection] : m_connections) {
        if (banned.contains(connection->userId))
            targets.push_back(connection.get());
    }
    // The client hears why first (and signs out), then the connection closes for good.
    const QByteArray revoked = invocationRecord(QStringLiteral("PlatformAccessRevoked"), QJsonArray{});
    for (Connection *connection : targets) {
        if (connection->handshakeAnswered)
            send(*connection, revoked);
        closeWithError(*connection, ApiError::platformBanned().message());
    }
    m_negotiated.removeIf([&banned](const auto &entry) { return banned.contains(entry.value().userId); });
    qCInfo(lcHub) << "closed" << targets.size() << "hub connection(s) of platform-banned users";
}

// Counts connections past a valid handshake; dropped ones have already left m_connections.
int ChatHub::connectionCount() const
{
    int count = 0;
    for (const auto &[id, connection] : m_connections)
        count += connection->handshakeDone ? 1 : 0;
    return count;
}

// Lists only connections whose handshake was answered, since only those are in m_byUser.
QStringList ChatHub::connectionIds(const QString &userId) const
{
    QStringList ids;
    const QSet<Connection *> connections = m_byUser.value(userId);
    for (const Connection *connection : connections)
        ids.append(connection->id);
    return ids;
}

QStringList ChatHub::groupsOf(const QString &connectionId) const
{
    const auto it = m_connections.find(connectionId);
    if (it == m_connections.end())
        return {};
    // Sorted, so the result does not depend on set order.
    QStringList groups(it->second->groups.cbegin(), it->second->groups.cend());
    groups.sort();
    return groups;
}

// ---- hub methods ------------------------------------------------------------------

namespace {

// The single string id that every group method takes; empty with `error` set otherwise.
QString idArgument(const QJsonArray &arguments, QString *error)
{
    // Exactly one argument is required; a value that is not a string converts to an empty id and
    // fails the second check.
    if (arguments.size() != 1) {
        *error =
            QStringLiteral("Invocation provides %1 argument(s) but target expects 1.").arg(arguments.size());
        return {};
    }
    const QString id = arguments.at(0).toString();
    if (id.isEmpty())
        *error = QStringLiteral("The argument must be a non-empty id.");
    return id;
}

constexpr QLatin1String NotAMember("You are not a member of this server.");
constexpr QLatin1String NoChannelAccess("You cannot access this channel.");
constexpr QLatin1String NotATextChannel("Only text channels can be joined.");
constexpr QLatin1String NotAParticipant("You are not a participant of this conversation.");

} // namespace

// Membership is checked on the pool, and the join happens in the continuation on the hub's thread,
// so the connection enters the group only if it is still open then.
ChatHub::Outcome ChatHub::joinServer(Connection &connection, const QJsonArray &arguments)
{
    Outcome outcome;
    const QString serverId = idArgument(arguments, &outcome.error);
    if (!outcome.error.isEmpty())
        return outcome;
    outcome.check = [serverId, userId = connection.userId](const Database &db) {
        return Check{communities::isMember(db, serverId, userId) ? QString() : QString(NotAMember), {}};
    };
    outcome.then = [this, serverId](Connection &connection, const Check &) {
        join(connection, serverGroup(serverId));
        return QString();
    };
    return outcome;
}

// Leaving always succeeds, whether or not the connection is in the group and whether or
// not the user may still use it, so that a client's clean-up never stops on a leave.
ChatHub::Outcome ChatHub::leaveGroup(Connection &connection, const QJsonArray &arguments,
                                     QString (*groupName)(const QString &))
{
    // Runs at once, with no database check.
    Outcome outcome;
    const QString id = idArgument(arguments, &outcome.error);
    if (outcome.error.isEmpty())
        leave(connection, groupName(id));
    return outcome;
}

ChatHub::Outcome ChatHub::leaveServer(Connection &connection, const QJsonArray &arguments)
{
    return leaveGroup(connection, arguments, &ChatHub::serverGroup);
}

namespace {

// Members of the channel's server who can see a text channel may use its group.
QString channelAccessError(const Database &db, const QString &channelId, const QString &userId)
{
    // A channel that does not exist and one the user cannot view produce the same error; the
    // text-channel rule is checked only after access.
    const auto channel = communities::findChannel(db, channelId);
    if (!channel || !canViewChannel(db, *channel, userId))
        return NoChannelAccess;
    if (channel->type != QLatin1String(communities::textChannel))
        return NotATextChannel;
    return {};
}

} // namespace

ChatHub::Outcome ChatHub::joinChannel(Connection &connection, const QJsonArray &arguments)
{
    Outcome outcome;
    const QString channelId = idArgument(arguments, &outcome.error);
    if (!outcome.error.isEmpty())
        return outcome;
    outcome.check = [channelId, userId = connection.userId](const Database &db) {
        return Check{channelAccessError(db, channelId, userId), {}};
    };
    outcome.then = [this, channelId](Connection &connection, const Check &) {
        join(connection, channelGroup(channelId));
        return QString();
    };
    return outcome;
}

ChatHub::Outcome ChatHub::leaveChannel(Connection &connection, const QJsonArray &arguments)
{
    return leaveGroup(connection, arguments, &ChatHub::channelGroup);
}

ChatHub::Outcome ChatHub::joinConversation(Connection &connection, const QJsonArray &arguments)
{
    Outcome outcome;
    const QString conversationId = idArgument(arguments, &outcome.error);
    if (!outcome.error.isEmpty())
        return outcome;
    outcome.check = [conversationId, userId = connection.userId](const Database &db) {
        return Check{communities::isParticipant(db, conversationId, userId) ? QString()
                                                                            : QString(NotAParticipant),
                     {}};
    };
    outcome.then = [this, conversationId](Connection &connection, const Check &) {
        join(connection, conversationGroup(conversationId));
        return QString();
    };
    return outcome;
}

ChatHub::Outcome ChatHub::leaveConversation(Connection &connection, const QJsonArray &arguments)
{
    return leaveGroup(connection, arguments, &ChatHub::conversationGroup);
}

// An empty outcome, so a ping with an id is completed with neither result nor error.
ChatHub::Outcome ChatHub::ping(Connection &, const QJsonArray &)
{
    return {};
}

// A user that cannot be found gives empty username and display name rather than an error.
QJsonObject ChatHub::typingPayload(const Database &db, const QString &userId, const char *scopeField,
                                   const QString &scopeId)
{
    const auto user = accounts::findById(db, userId);
    return QJsonObject{{QLatin1String(scopeField), scopeId},
                       {QStringLiteral("userId"), userId},
                       {QStringLiteral("username"), user ? user->username : QString()},
                       {QStringLiteral("displayName"), user ? user->displayName : QString()}};
}

// Typing notices go to the scope's group, without the typing user's own connections.
ChatHub::Outcome ChatHub::startTyping(Connection &connection, const QJsonArray &arguments)
{
    // The throttle is checked before any database work and stamps the scope even if the access
    // check later fails. The fanout's exceptUserId keeps the notice from every connection of the
    // typing user, not only this one.
    Outcome outcome;
    const QString channelId = idArgument(arguments, &outcome.error);
    if (!outcome.error.isEmpty() || typingThrottled(connection, channelGroup(channelId)))
        return outcome;
    outcome.check = [channelId, userId = connection.userId](const Database &db) {
        Check check{channelAccessError(db, channelId, userId), {}};
        if (check.error.isEmpty())
            check.payload = typingPayload(db, userId, "channelId", channelId);
        return check;
    };
    outcome.then = [this, channelId](Connection &connection, const Check &check) {
        fanOut({Fanout::Group,
                channelGroup(channelId),
                QStringLiteral("TypingStarted"),
                QJsonArray{check.payload},
                {},
                connection.userId,
                {}});
        return QString();
    };
    return outcome;
}

// Works like startTyping, but with a participant check in place of channel access and its own
// event name.
ChatHub::Outcome ChatHub::startConversationTyping(Connection &connection, const QJsonArray &arguments)
{
    Outcome outcome;
    const QString conversationId = idArgument(arguments, &outcome.error);
    if (!outcome.error.isEmpty() || typingThrottled(connection, conversationGroup(conversationId)))
        return outcome;
    outcome.check = [conversationId, userId = connection.userId](const Database &db) {
        if (!communities::isParticipant(db, conversationId, userId))
            return Check{QString(NotAParticipant), {}};
        return Check{{}, typingPayload(db, userId, "conversationId", conversationId)};
    };
    outcome.then = [this, conversationId](Connection &connection, const Check &check) {
        fanOut({Fanout::Group,
                conversationGroup(conversationId),
                QStringLiteral("ConversationTypingStarted"),
                QJsonArray{check.payload},
                {},
                connection.userId,
                {}});
        return QString();
    };
    return outcome;
}

} // namespace parlora::service
