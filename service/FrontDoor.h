#pragma once

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QUrl>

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

// The listening socket in front of the HTTP server. It reads the head of the first
// request on each connection: WebSocket upgrades go to the upgrade handler (which may
// answer them with an ordinary HTTP status), everything else to the HTTP server, which
// binds this server with QAbstractHttpServer::bind().
//
// Qt's HTTP server would take upgrades itself, but it cannot answer them with a status,
// and in Qt 6.4 its hand-over to QWebSocketServer never completes the handshake.
class FrontDoor : public QTcpServer
{
    Q_OBJECT

public:
    // Takes the socket, whose request is still unread in its buffer.
    using UpgradeHandler = std::function<void(QTcpSocket *socket, const RequestHead &head)>;

    static constexpr qsizetype MaxHeadSize = 16 * 1024;

    explicit FrontDoor(UpgradeHandler upgrades, QObject *parent = nullptr);

    // Answers a request with a status and a JSON body, then closes the connection.
    static void respond(QTcpSocket *socket, int status, const QByteArray &jsonBody);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void inspect(QTcpSocket *socket);

    UpgradeHandler m_upgrades;
};

} // namespace parlora::service
