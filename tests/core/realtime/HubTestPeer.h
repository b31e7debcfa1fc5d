#pragma once

// A small hub peer for tests: answers `POST .../negotiate` and accepts the WebSocket on the same
// loopback port, answers the handshake, records what the client sends and lets the test send
// any frame, close or drop the connection.

#include "hub/HubProtocol.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

class HubTestPeer : public QObject
{
    Q_OBJECT

public:
    struct NegotiateRequest
    {
        QUrl url;
        QByteArray authorization; // the Authorization header as sent
    };
    struct HttpReply
    {
        int status = 200;
        QByteArray body;
    };
    using NegotiateHandler = std::function<HttpReply(const NegotiateRequest &)>;
    // Answers an invocation from the client; return a frame to send back or nothing.
    using InvocationHandler = std::function<std::optional<QByteArray>(const HubMessage &)>;

    explicit HubTestPeer(QObject *parent = nullptr);
    ~HubTestPeer() override;

    bool listen();
    QUrl baseUrl() const; // http://127.0.0.1:<port>
    QUrl hubUrl() const;  // baseUrl + /hubs/chat

    // A negotiate answer (version 1). `transports` defaults to WebSockets with Text and Binary.
    static QJsonArray webSocketTransport(const QStringList &formats = {QStringLiteral("Text"),
                                                                       QStringLiteral("Binary")});
    static QByteArray negotiateBody(const QString &connectionId, const QString &connectionToken,
                                    const QJsonArray &transports = webSocketTransport());

    // Default: answers with connection "conn-<n>" and token "token-<n>", n counting negotiations.
    NegotiateHandler negotiateHandler;
    InvocationHandler invocationHandler;
    QString handshakeError; // when set, the handshake answer carries this error

    QList<NegotiateRequest> negotiations;
    QList<QUrl> socketUrls;       // request URLs of the accepted WebSockets
    QList<HubMessage> received;   // messages from the client after its handshake
    QList<QByteArray> handshakes; // handshake requests as received (separator removed)

    int count(HubMessageType type) const;
    QList<HubMessage> receivedOf(HubMessageType type) const;
    bool hasClient() const { return m_client != nullptr; }

    // To the current client, as one WebSocket text message each.
    void sendRaw(const QByteArray &frame);
    void invokeClient(const QString &target, const QJsonArray &arguments);
    void sendClose(const QString &error, bool allowReconnect);
    // Closes the TCP connection without a WebSocket close or a hub Close message.
    void dropClient();

Q_SIGNALS:
    void clientConnected();
    void messageReceived(const HubMessage &message);

private:
    void onHttpData(QTcpSocket *socket);
    void onWebSocket();
    void onClientText(const QString &text);

    QTcpServer *m_http = nullptr;
    QWebSocketServer *m_ws = nullptr;
    QPointer<QWebSocket> m_client;
    bool m_clientHandshakeDone = false;
    HubFrameReader m_reader;
};
