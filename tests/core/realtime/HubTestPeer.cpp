/*
 * Serves a fake hub over one loopback port for HubConnection tests: a single TCP server reads each
 * socket as raw HTTP, hands any request carrying "Upgrade: websocket" to the in-process WebSocket
 * server, and answers everything else with one JSON reply before closing the socket. Only a POST
 * whose path ends in /negotiate reaches negotiateHandler and is recorded in negotiations. Each
 * accepted WebSocket replaces the current client. Its text messages are cut into records by
 * m_reader; the first record is taken as the handshake, and later records are parsed into
 * HubMessages that are recorded, optionally answered through invocationHandler, and signalled.
 * listen() must succeed before baseUrl() and hubUrl() carry a real port.
 */
#include "HubTestPeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

HubTestPeer::HubTestPeer(QObject *parent)
    : QObject(parent), m_http(new QTcpServer(this)),
      m_ws(new QWebSocketServer(QStringLiteral("hub-test-peer"), QWebSocketServer::NonSecureMode, this))
{
    // The default handler reads negotiations.size() before onHttpData appends the current request,
    // so the first negotiation gets conn-0/token-0, the second conn-1/token-1, and so on.
    negotiateHandler = [this](const NegotiateRequest &) {
        const int n = int(negotiations.size());
        return HttpReply{200,
                         negotiateBody(QStringLiteral("conn-%1").arg(n), QStringLiteral("token-%1").arg(n))};
    };
    connect(m_http, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection, because one newConnection signal can stand for several
        // queued sockets.
        while (QTcpSocket *socket = m_http->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpData(socket); });
            // Each HTTP socket deletes itself once the peer closes it; the server keeps no list of
            // them.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(m_ws, &QWebSocketServer::newConnection, this, &HubTestPeer::onWebSocket);
}

HubTestPeer::~HubTestPeer()
{
    if (m_client)
        m_client->abort();
}

bool HubTestPeer::listen()
{
    // Port 0 lets the system pick a free port; baseUrl() reads the chosen port back through
    // serverPort().
    return m_http->listen(QHostAddress::LocalHost, 0);
}

QUrl HubTestPeer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_http->serverPort()));
}

QUrl HubTestPeer::hubUrl() const
{
    QUrl url = baseUrl();
    url.setPath(QStringLiteral("/hubs/chat"));
    return url;
}

QJsonArray HubTestPeer::webSocketTransport(const QStringList &formats)
{
    return QJsonArray{QJsonObject{{QStringLiteral("transport"), QStringLiteral("WebSockets")},
                                  {QStringLiteral("transferFormats"), QJsonArray::fromStringList(formats)}}};
}

QByteArray HubTestPeer::negotiateBody(const QString &connectionId, const QString &connectionToken,
                                      const QJsonArray &transports)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("negotiateVersion"), 1},
                                     {QStringLiteral("connectionId"), connectionId},
                                     {QStringLiteral("connectionToken"), connectionToken},
                                     {QStringLiteral("availableTransports"), transports}})
        .toJson(QJsonDocument::Compact);
}

void HubTestPeer::onHttpData(QTcpSocket *socket)
{
    // peek leaves the bytes in the socket. With partial headers, the next readyRead sees the whole
    // buffer again, and an upgrade request reaches the WebSocket server with its handshake bytes
    // still unread.
    const QByteArray head = socket->peek(socket->bytesAvailable());
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // Splitting on '\n' and trimming each line also strips the '\r' of the CRLF line ends.
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QByteArray authorization;
    bool upgrade = false;
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "authorization")
            authorization = value;
        if (name == "upgrade" && value.toLower() == "websocket")
            upgrade = true;
        if (name == "content-length")
            contentLength = value.toLongLong();
    }
    if (upgrade) {
        // Removes this object's readyRead lambda so onHttpData is not called again for a socket
        // the WebSocket server now owns; the deleteLater connection has the socket as receiver and
        // stays.
        socket->disconnect(this);
        m_ws->handleConnection(socket);
        return;
    }
    // Waits for the whole body. For example, with the header end at offset 100 and Content-Length
    // 20, at least 124 bytes must be buffered.
    if (head.size() < end + 4 + contentLength)
        return;
    // Consumes exactly one request.
    socket->read(end + 4 + contentLength);

    // The request target is normally a path plus query; resolving it against baseUrl() yields a
    // full URL whose path and query tests can inspect.
    NegotiateRequest request{baseUrl().resolved(QUrl(QString::fromLatin1(requestLine.value(1)))),
                             authorization};
    // Any request other than a negotiate POST gets 404 and is not recorded.
    HttpReply reply{404, "{}"};
    if (requestLine.value(0) == "POST" && request.url.path().endsWith(QLatin1String("/negotiate"))) {
        reply = negotiateHandler(request);
        negotiations.append(request);
    }
    // Only 200 and 401 get their usual reason phrase; every other status is labelled "Error".
    // "Connection: close" together with disconnectFromHost makes each socket serve a single
    // request.
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
        (reply.status == 200   ? "OK"
         : reply.status == 401 ? "Unauthorized"
                               : "Error") +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
        "\r\nConnection: close\r\n\r\n" + reply.body;
    socket->write(response);
    socket->disconnectFromHost();
}

void HubTestPeer::onWebSocket()
{
    while (QWebSocket *socket = m_ws->nextPendingConnection()) {
        // A newer WebSocket aborts the previous client. The handshake flag and the reader are
        // reset so the new socket's first record is again treated as its handshake.
        if (m_client)
            m_client->abort();
        socket->setParent(this);
        m_client = socket;
        m_clientHandshakeDone = false;
        m_reader.clear();
        socketUrls.append(socket->requestUrl());
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
            // Text still queued from a socket that has since been replaced is ignored.
            if (socket == m_client)
                onClientText(text);
        });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        Q_EMIT clientConnected();
    }
}

void HubTestPeer::onClientText(const QString &text)
{
    const QByteArray data = text.toUtf8();
    // The callback runs once for each complete record; a trailing partial record stays in m_reader
    // until later text completes it. Every branch returns true.
    m_reader.feed(QByteArrayView(data), [this](QByteArrayView record) {
        if (!m_clientHandshakeDone) {
            m_clientHandshakeDone = true;
            handshakes.append(record.toByteArray());
            // The handshake answer is "{}", or {"error": handshakeError} when a test sets one, and
            // is followed by the record separator.
            const QByteArray answer =
                handshakeError.isEmpty()
                    ? QByteArray("{}")
                    : QJsonDocument(QJsonObject{{QStringLiteral("error"), handshakeError}})
                          .toJson(QJsonDocument::Compact);
            sendRaw(answer + HubProtocol::RecordSeparator);
            return true;
        }
        HubMessage message;
        // A record that does not parse is dropped without being recorded or signalled.
        if (!HubProtocol::parseMessage(record, &message))
            return true;
        received.append(message);
        // Only invocations are offered to the handler; a nullopt answer leaves the invocation
        // unanswered, which is how tests keep a call pending.
        if (message.type == HubMessageType::Invocation && invocationHandler) {
            if (const auto answer = invocationHandler(message))
                sendRaw(*answer);
        }
        // Emitted after the message is recorded and after any answer is sent.
        Q_EMIT messageReceived(message);
        return true;
    });
}

int HubTestPeer::count(HubMessageType type) const
{
    return int(receivedOf(type).size());
}

QList<HubMessage> HubTestPeer::receivedOf(HubMessageType type) const
{
    QList<HubMessage> out;
    // Keeps the order in which the messages arrived.
    for (const HubMessage &m : received) {
        if (m.type == type)
            out.append(m);
    }
    return out;
}

void HubTestPeer::sendRaw(const QByteArray &frame)
{
    // Frames sent while no client is connected are discarded.
    if (m_client)
        m_client->sendTextMessage(QString::fromUtf8(frame));
}

void HubTestPeer::invokeClient(const QString &target, const QJsonArray &arguments)
{
    sendRaw(HubProtocol::serializeInvocation(target, arguments));
}

void HubTestPeer::sendClose(const QString &error, bool allowReconnect)
{
    sendRaw(HubProtocol::serializeClose(error, allowReconnect));
}

void HubTestPeer::dropClient()
{
    if (m_client)
        m_client->abort();
    // Cleared at once so hasClient() turns false immediately, without waiting for the aborted
    // socket to be destroyed.
    m_client = nullptr;
}
