#include "service/FrontDoor.h"

#include <QTcpSocket>
#include <QTimer>

namespace parlora::service {

namespace {

// The time a new connection has to send the head of its first request.
constexpr std::chrono::seconds HeadTimeout{15};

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
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
}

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
    return head.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
           head.header("connection").toLower().contains("upgrade");
}

} // namespace

FrontDoor::FrontDoor(UpgradeHandler upgrades, QObject *parent)
    : QTcpServer(parent), m_upgrades(std::move(upgrades))
{
}

void FrontDoor::respond(QTcpSocket *socket, int status, const QByteArray &jsonBody)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    response += "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n";
    response += "Content-Length: " + QByteArray::number(jsonBody.size()) + "\r\nConnection: close\r\n\r\n";
    response += jsonBody;
    socket->readAll();
    socket->write(response);
    socket->disconnectFromHost();
}

void FrontDoor::incomingConnection(qintptr handle)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    QTimer::singleShot(HeadTimeout, socket, [socket] {
        if (socket->property("parlora.headSeen").toBool())
            return;
        socket->abort();
    });
}

void FrontDoor::inspect(QTcpSocket *socket)
{
    const QByteArray bytes = socket->peek(MaxHeadSize + 4);
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        if (bytes.size() > MaxHeadSize)
            respond(socket, 400,
                    R"({"code":"request.malformed","message":"The request head is too large."})");
        return;
    }
    socket->setProperty("parlora.headSeen", true);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

    RequestHead head;
    if (parseHead(bytes.left(end), &head) && isWebSocketUpgrade(head)) {
        socket->setParent(nullptr);
        m_upgrades(socket, head);
        return;
    }
    // An ordinary request: the HTTP server takes the connection and reads it from the start.
    addPendingConnection(socket);
    Q_EMIT newConnection();
    if (socket->bytesAvailable() > 0)
        Q_EMIT socket->readyRead();
}

} // namespace parlora::service
