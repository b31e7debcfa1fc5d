/*
 * Accepts TCP connections in front of an HTTP server and checks each request head before the
 * server sees it. Each accepted socket is counted in total and per peer address; it is refused
 * with an immediate 503 when either limit is reached, and otherwise a Watch that lives as the
 * socket's child follows it. The Watch peeks at unread bytes, splits them into heads and bodies,
 * and enforces size, length and time limits. On the first acceptable head it hands the socket to
 * the HTTP server through the pending-connection queue; a first head that asks for a WebSocket
 * upgrade goes to the upgrade handler instead. Refusals go through respond(), which answers with
 * JSON and then closes gently.
 */
#include "service/FrontDoor.h"

#include "service/ApiError.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>

namespace parlora::service {

namespace {

// The code of heads that are not HTTP as this service reads it.
constexpr auto MalformedRequest = "request.malformed";

// How long a refused connection is kept to let the client read the answer.
constexpr std::chrono::seconds LingerTime{2};

// Statuses not listed get the generic phrase "Error".
const char *reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Splitting on LF and trimming makes both CRLF and bare LF work. The request line needs exactly
// three single-space-separated parts, so a double space fails. Header names are lowercased; lines
// with no colon, or one at the start, are skipped. The URL itself is not checked.
bool parseHead(const QByteArray &bytes, RequestHead *head)
{
    const QList<QByteArray> lines = bytes.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/"))
        return false;
    head->method = requestLine.at(0);
    head->url = QUrl::fromEncoded(requestLine.at(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            head->headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return true;
}

bool isWebSocketUpgrade(const RequestHead &head)
{
    // The Connection header only has to contain upgrade, so "keep-alive, Upgrade" qualifies;
    // Upgrade must equal websocket, ignoring case.
    return head.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
           head.header("connection").toLower().contains("upgrade");
}

QByteArray errorBody(int status, const char *code, const QString &message)
{
    return QJsonDocument(ApiError(status, QLatin1String(code), message).toJson())
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Follows one connection's bytes as they arrive, request by request. Its readyRead slot runs
// before the HTTP server's (it was connected first) and looks at the bytes the server has not
// read yet; a second slot, connected after the server's, notes what the server left unread.
class FrontDoor::Watch : public QObject
{
public:
    Watch(FrontDoor *door, QTcpSocket *socket, QHostAddress address)
        : QObject(socket), m_door(door), m_socket(socket), m_address(std::move(address))
    {
        connect(socket, &QIODevice::readyRead, this, &Watch::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &Watch::release);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &Watch::onDeadline);
        // The head timer starts at once: a client that connects and sends no complete head in time
        // gets a 408.
        m_deadline.start(m_door->m_limits.headTimeout);
    }

    ~Watch() override { release(); }

private:
    enum class Phase
    {
        Head,
        Body,
        Done
    };

    // Runs on disconnect and again from the destructor; m_counted makes the decrement happen once,
    // and the QPointer skips it when the FrontDoor is gone. An address is removed at zero, so the
    // map holds only addresses with open connections.
    void release()
    {
        if (!m_counted || !m_door)
            return;
        m_counted = false;
        --m_door->m_open;
        auto &perAddress = m_door->m_perAddress;
        if (perAddress.contains(m_address) && --perAddress[m_address] <= 0)
            perAddress.remove(m_address);
    }

    void onReadyRead()
    {
        if (m_phase == Phase::Done)
            return;
        const qint64 available = m_socket->bytesAvailable();
        if (available <= m_scanned)
            return;
        // Example: 300 bytes buffered of which 200 were already scanned, so only the last 100 are
        // scanned. Before the handover nothing reads the socket, so the buffer keeps growing and
        // the peek returns the whole request so far.
        const QByteArray fresh = m_socket->peek(available).sliced(m_scanned);
        m_scanned = available;
        scan(fresh);
    }

    void scan(QByteArray data)
    {
        while (!data.isEmpty() && m_phase != Phase::Done) {
            if (m_phase == Phase::Body) {
                // Body bytes are skipped unread. Example: 50 body bytes left and 80 fresh bytes
                // leave 30, which are treated as the start of the next head; this is how pipelined
                // requests are followed.
                const qint64 taken = std::min<qint64>(m_bodyLeft, data.size());
                m_bodyLeft -= taken;
                data.remove(0, taken);
                if (m_bodyLeft == 0) {
                    m_phase = Phase::Head;
                    m_deadline.start(m_door->m_limits.idleTimeout);
                }
                continue;
            }
            // Restarting here makes the head timeout count from the first byte of each head rather
            // than from the previous request.
            if (m_head.isEmpty())
                m_deadline.start(m_door->m_limits.headTimeout);
            m_head += data;
            data.clear();
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                // The size limit applies only while the blank line is missing, so an oversized
                // head that arrives complete in one read is not refused here.
                if (m_head.size() > MaxHeadSize)
                    refuse(400, MalformedRequest, QStringLiteral("The request head is too large."));
                return;
            }
            // Bytes after the blank line go back through the loop as body or as the next head.
            data = m_head.sliced(end + 4);
            const QByteArray head = m_head.left(end);
            m_head.clear();
            if (!onHead(head))
                return;
        }
    }

    // Checks a complete head; false when the connection is refused or left the HTTP server.
    bool onHead(const QByteArray &bytes)
    {
        RequestHead head;
        if (!parseHead(bytes, &head)) {
            refuse(400, MalformedRequest, QStringLiteral("The request head is malformed."));
            return false;
        }
        if (isWebSocketUpgrade(head)) {
            // Only the first head of a connection may upgrade; once the HTTP server reads the
            // socket it cannot be given away.
            if (m_handedOver) {
                refuse(400, MalformedRequest, QStringLiteral("Upgrades open a connection of their own."));
                return false;
            }
            // The hub owns the socket from here; this watch only keeps it counted.
            m_phase = Phase::Done;
            m_deadline.stop();
            disconnect(m_socket, &QIODevice::readyRead, this, nullptr);
            // Without these two steps, a disconnect or the FrontDoor's destruction would delete
            // the socket while the handler still uses it.
            disconnect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
            m_socket->setParent(nullptr);
            m_door->m_upgrades(m_socket, head);
            return false;
        }
        // Any Transfer-Encoding, chunked included, is refused, because the scan can follow a
        // body's end only by its Content-Length.
        if (!head.header("transfer-encoding").isEmpty()) {
            refuse(411, codes::requestLengthRequired,
                   QStringLiteral("A request body needs a Content-Length."));
            return false;
        }
        const QByteArray lengthHeader = head.header("content-length");
        bool valid = true;
        // A missing Content-Length means no body; values such as "12abc" or "-5" get a 400.
        const qint64 length = lengthHeader.isEmpty() ? 0 : lengthHeader.toLongLong(&valid);
        if (!valid || length < 0) {
            refuse(400, MalformedRequest, QStringLiteral("The Content-Length is invalid."));
            return false;
        }
        // The BodyLimit callback chooses the limit for each head, and it is checked before any
        // body byte is read.
        if (length > m_door->m_bodyLimit(head)) {
            refuse(413, codes::requestBodyTooLarge, QStringLiteral("The request body is too large."));
            return false;
        }
        m_bodyLeft = length;
        m_phase = length > 0 ? Phase::Body : Phase::Head;
        m_deadline.start(length > 0 ? m_door->m_limits.bodyTimeout : m_door->m_limits.idleTimeout);
        // Later heads on the same connection are only checked, since the server already reads the
        // socket.
        if (!m_handedOver)
            handOver();
        return true;
    }

    // The HTTP server takes the connection and reads it from the start.
    void handOver()
    {
        m_handedOver = true;
        disconnect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
        m_door->addPendingConnection(m_socket);
        Q_EMIT m_door->newConnection();
        // This slot is connected after the server's, so it runs once the server has read;
        // m_scanned then becomes whatever the server left unread.
        connect(m_socket, &QIODevice::readyRead, this, [this] { m_scanned = m_socket->bytesAvailable(); });
        // An answer going out counts as activity of an idle connection.
        connect(m_socket, &QIODevice::bytesWritten, this, [this] {
            if (m_phase == Phase::Head && m_head.isEmpty())
                m_deadline.start(m_door->m_limits.idleTimeout);
        });
        // Bytes that arrived before the handover fired readyRead while the server was not yet
        // listening; emitting again lets it read them. The Watch's own slot returns at once,
        // because m_scanned already equals bytesAvailable().
        if (m_socket->bytesAvailable() > 0)
            Q_EMIT m_socket->readyRead();
    }

    void onDeadline()
    {
        // Idle between requests with nothing partial: the connection is dropped without an answer,
        // and every readyRead slot is disconnected first so nothing more is read.
        if (m_phase == Phase::Head && m_head.isEmpty()) { // idle between requests
            m_phase = Phase::Done;
            disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
            m_socket->abort();
            return;
        }
        // Otherwise a head or a body was under way, so the client is told with a 408.
        if (m_phase != Phase::Done)
            refuse(408, codes::requestTimeout, QStringLiteral("The request did not arrive in time."));
    }

    // The HTTP server reads nothing more of this connection.
    void refuse(int status, const char *code, const QString &message)
    {
        // Disconnecting every readyRead slot, the HTTP server's included, stops the server from
        // reading more requests from this socket.
        m_phase = Phase::Done;
        m_deadline.stop();
        disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
        FrontDoor::respond(m_socket, status, errorBody(status, code, message));
    }

    QPointer<FrontDoor> m_door;
    QTcpSocket *m_socket;
    QHostAddress m_address;
    bool m_counted = true;
    bool m_handedOver = false;
    Phase m_phase = Phase::Head;
    QByteArray m_head;     // the unfinished head of the next request
    qint64 m_bodyLeft = 0; // bytes of the current body still to come
    qint64 m_scanned = 0;  // unread bytes in the socket's buffer already looked at
    QTimer m_deadline;
};

FrontDoor::FrontDoor(UpgradeHandler upgrades, BodyLimit bodyLimit, DoorLimits limits, QObject *parent)
    : QTcpServer(parent), m_upgrades(std::move(upgrades)), m_bodyLimit(std::move(bodyLimit)), m_limits(limits)
{
}

void FrontDoor::respond(QTcpSocket *socket, int status, const QByteArray &jsonBody,
                        const QByteArray &extraHeaders)
{
    // extraHeaders goes between header lines, so each header in it must end with CRLF.
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    response += "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n" + extraHeaders;
    response += "Content-Length: " + QByteArray::number(jsonBody.size()) + "\r\nConnection: close\r\n\r\n";
    response += jsonBody;
    socket->readAll();
    // What the client still sends is dropped; closing with it unread would reset the
    // connection and could destroy the answer before the client reads it.
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
    // Runs now and after each write: the write side is half-closed only once nothing is left to
    // send and the socket is still connected, so the client sees the answer's end while unread
    // input is still drained.
    const auto closeWriting = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, closeWriting);
    socket->write(response);
    socket->flush();
    closeWriting();
    // After LingerTime the socket is aborted whether or not the client has closed its side.
    QTimer::singleShot(LingerTime, socket, [socket] { socket->abort(); });
}

void FrontDoor::incomingConnection(qintptr handle)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // The socket deletes itself on disconnect until a handover disconnects this.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const QHostAddress address = socket->peerAddress();
    // Example: with a per-address limit of 4 and four connections open from one address, the fifth
    // is refused while the other addresses are still served.
    if (m_open >= m_limits.maxConnections ||
        m_perAddress.value(address) >= m_limits.maxConnectionsPerAddress) {
        // Closed at once, without lingering: a flood of refused connections holds no descriptors.
        const QByteArray body =
            errorBody(503, codes::serviceBusy, QStringLiteral("Too many connections. Try again shortly."));
        socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                      "Retry-After: 5\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->flush();
        socket->abort();
        socket->deleteLater();
        return;
    }
    // These counts are given back only by Watch::release.
    ++m_open;
    ++m_perAddress[address];
    new Watch(this, socket, address);
}

} // namespace parlora::service
