#pragma once

// Shared pieces of the hub tests: a service instance with users, a server and a channel,
// the C++ hub client (HubConnection) and a raw WebSocket peer that sees every record.

#include "ServiceClient.h"
#include "TestDatabase.h"
#include "service/ServiceCore.h"

#include "hub/HubConnection.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <sodium.h>

#include <memory>

namespace hubtest {

using namespace parlora::service;
using namespace std::chrono_literals;

inline ServiceOptions fastOptions()
{
    ServiceOptions options;
    options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    options.liftWriteLimits();
    options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    options.logRequests = false;
    return options;
}

struct Account
{
    QString id;
    QString username;
    QString displayName;
    QByteArray token;
};

// Runs the event loop until the task finishes (or `ms` pass) and returns its result.
inline std::optional<HubResult> await(QCoro::Task<HubResult> task, int ms = 10000)
{
    auto result = std::make_shared<std::optional<HubResult>>();
    auto done = task.then([result](HubResult r) { *result = std::move(r); });
    QDeadlineTimer deadline(ms);
    while (!*result && !deadline.hasExpired())
        QTest::qWait(5);
    return *result;
}

// One service with its own data directory.
struct Service
{
    explicit Service(const ServiceOptions &options = fastOptions())
    {
        port = core.start(QHostAddress::LocalHost, 0, tmp.path(), database.apply(options));
        client = std::make_unique<ServiceClient>(port);
    }

    Account signUp(const QString &username)
    {
        const QJsonArray legal{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}},
                               QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}};
        const HttpResult result =
            client->post("/api/auth/register", QJsonObject{{"username", username},
                                                           {"email", username + "@example.com"},
                                                           {"password", "correct horse"},
                                                           {"acceptedLegalDocuments", legal}});
        if (result.status != 201)
            qWarning() << "registration failed" << result.raw;
        const QJsonObject user = result.json.value("user").toObject();
        return {user.value("id").toString(), username, user.value("displayName").toString(),
                result.json.value("accessToken").toString().toUtf8()};
    }

    QUrl hubUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/hubs/chat").arg(port)); }

    HttpResult negotiate(const QByteArray &token)
    {
        return client->send("POST", "/hubs/chat/negotiate?negotiateVersion=1", {}, token);
    }

    // A started C++ hub client for the account (null when the start failed).
    std::unique_ptr<HubConnection> connect(const Account &account)
    {
        const QString token = QString::fromUtf8(account.token);
        auto connection = std::make_unique<HubConnection>(
            hubUrl(), HubConnection::AccessTokenGetter([token] { return token; }));
        connection->setReconnectDelays({});
        const auto started = await(connection->start());
        if (!started || !started->isOk()) {
            qWarning() << "hub start failed"
                       << (started ? started->errorMessage() : QStringLiteral("timeout"));
            return nullptr;
        }
        return connection;
    }

    TestDatabase database; // outlives the service
    QTemporaryDir tmp;
    ServiceCore core;
    quint16 port = 0;
    std::unique_ptr<ServiceClient> client;
};

// Sends a WebSocket upgrade request by hand and reads the answer's status and body
// (status 101 when the upgrade was accepted).
inline HttpResult upgradeRequest(quint16 port, const QString &pathAndQuery,
                                 const QByteArray &extraHeaders = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + pathAndQuery.toUtf8() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: "
                 "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                 extraHeaders + "\r\n");
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end >= 0 &&
            (answer.startsWith("HTTP/1.1 101") || socket.state() == QAbstractSocket::UnconnectedState))
            break;
    }
    HttpResult result;
    result.status = answer.mid(9, 3).toInt();
    const qsizetype end = answer.indexOf("\r\n\r\n");
    result.raw = end >= 0 ? answer.mid(end + 4) : QByteArray();
    result.json = QJsonDocument::fromJson(result.raw).object();
    return result;
}

// A WebSocket peer below the hub protocol: sends raw text, keeps every record it receives.
class RawPeer
{
public:
    RawPeer()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) {
            buffer += text;
            qsizetype end;
            while ((end = buffer.indexOf(QChar(0x1e))) >= 0) {
                records.append(buffer.left(end));
                buffer.remove(0, end + 1);
            }
        });
    }

    // Opens the socket; false when it did not open (or was closed at once).
    bool open(const QUrl &url, const QString &id, const QString &token)
    {
        QUrl ws = url;
        ws.setScheme(QStringLiteral("ws"));
        QUrlQuery query;
        if (!id.isEmpty())
            query.addQueryItem(QStringLiteral("id"), id);
        if (!token.isEmpty())
            query.addQueryItem(QStringLiteral("access_token"), token);
        ws.setQuery(query);
        socket.open(ws);
        QDeadlineTimer deadline(10000);
        while (socket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
            QTest::qWait(5);
        return socket.state() == QAbstractSocket::ConnectedState;
    }

    void sendRecord(const QByteArray &json) { socket.sendTextMessage(QString::fromUtf8(json + '\x1e')); }

    // Negotiates and opens a socket with the json handshake; false on any failure.
    bool connectAndHandshake(Service &service, const Account &account)
    {
        const HttpResult negotiated = service.negotiate(account.token);
        if (negotiated.status != 200)
            return false;
        if (!open(service.hubUrl(), negotiated.json.value("connectionToken").toString(),
                  QString::fromUtf8(account.token)))
            return false;
        sendRecord(R"({"protocol":"json","version":1})");
        return waitForRecords(1) && records.first() == QLatin1String("{}");
    }

    bool waitForRecords(qsizetype count, int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (records.size() < count && !deadline.hasExpired())
            QTest::qWait(5);
        return records.size() >= count;
    }

    bool waitClosed(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
            QTest::qWait(5);
        return socket.state() == QAbstractSocket::UnconnectedState;
    }

    QWebSocket socket;
    QStringList records;

private:
    QString buffer;
};

} // namespace hubtest
