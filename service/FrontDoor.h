#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace parlora::service {

// The head of an HTTP request as the front door saw it.
struct RequestHead
{
    QByteArray method;
    QUrl url;                              // path and query of the request target
    QHash<QByteArray, QByteArray> headers; // names in lower case

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// What the front door allows a client: connections, and the time and size of each request.
struct DoorLimits
{
    int maxConnections = 4096;
    int maxConnectionsPerAddress = 64;
    std::chrono::milliseconds headTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds bodyTimeout{std::chrono::minutes(2)};
    std::chrono::milliseconds idleTimeout{std::chrono::minutes(1)};
};

// The listening socket in front of the HTTP server. It reads the head of the first
// request on each connection: WebSocket upgrades go to the upgrade handler (which may
// answer them with an ordinary HTTP status), everything else to the HTTP server, which
// binds this server with QAbstractHttpServer::bind().
//
// It keeps watching the connections it hands to the HTTP server (whose parser reads whole
// bodies into memory and keeps connections alive): every request head passes it before the
// parser sees it, so bodies beyond the route's limit are refused before they are read,
// bodies that stall and connections that idle are closed, and connections beyond the caps
// are refused at once.
//
// Qt's HTTP server would take upgrades itself, but it cannot answer them with a status,
// and in Qt 6.4 its hand-over to QWebSocketServer never completes the handshake.
class FrontDoor : public QTcpServer
{
    Q_OBJECT

public:
    // Takes the socket, whose request is still unread in its buffer.
    using UpgradeHandler = std::function<void(QTcpSocket *socket, const RequestHead &head)>;
    // The largest body a request with this head may carry.
    using BodyLimit = std::function<qint64(const RequestHead &head)>;

    static constexpr qsizetype MaxHeadSize = 16 * 1024;

    FrontDoor(UpgradeHandler upgrades, BodyLimit bodyLimit, DoorLimits limits, QObject *parent = nullptr);

    // Answers a request with a status and a JSON body, then closes the connection once the
    // answer is out (reading and dropping what the client still sends meanwhile).
    static void respond(QTcpSocket *socket, int status, const QByteArray &jsonBody,
                        const QByteArray &extraHeaders = {});

    int openConnections() const { return m_open; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    class Watch;
    friend class Watch;

    UpgradeHandler m_upgrades;
    BodyLimit m_bodyLimit;
    DoorLimits m_limits;
    int m_open = 0;
    QHash<QHostAddress, int> m_perAddress;
};

} // namespace parlora::service
