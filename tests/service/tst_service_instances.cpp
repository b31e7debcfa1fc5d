// Two service instances on one database, sharing their realtime hubs through a Redis
// backplane: hub events and refresh-token reuse across instances, what happens while
// Redis is away, and requests racing each other on two instances.

#include "HubTestSupport.h"
#include "StorageForm.h"
#include "service/Backplane.h"
#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/RespReader.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <csignal>

using namespace hubtest;

namespace {

std::shared_ptr<QList<QJsonArray>> record(HubConnection &connection, const QString &method)
{
    auto calls = std::make_shared<QList<QJsonArray>>();
    connection.on(method, [calls](const QJsonArray &arguments) { calls->append(arguments); });
    return calls;
}

HubResult call(HubConnection &connection, const QString &method, const QJsonArray &arguments = {})
{
    const auto result = await(connection.invoke(method, arguments));
    return result ? *result : HubResult::failure(HubError::Kind::Timeout, QStringLiteral("no completion"));
}

bool waitFor(const std::function<bool()> &condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(10);
    return condition();
}

// A connection of the test's own to the service's PostgreSQL, for holding locks from outside.
QSqlDatabase openOutsideConnection(const DatabaseUrl &url, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(url.host);
    db.setPort(url.port);
    db.setUserName(url.user);
    db.setPassword(url.password);
    db.setDatabaseName(url.name);
    db.open();
    return db;
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Runs openssl with the arguments in `dir`; true when it succeeds.
bool openssl(const QString &dir, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A certificate authority made for the test in `dir` (ca.pem), a certificate it signs for
// 127.0.0.1 (server.pem, server.key), and an unrelated authority (other-ca.pem).
bool makeCertificates(const QString &dir)
{
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QFile extensions(dir + "/server.ext");
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n") < 0)
        return false;
    extensions.close();
    return openssl(dir, QStringList{"req", "-x509", "-days", "2", "-subj", "/CN=Parlora Test CA", "-keyout",
                                    "ca.key", "-out", "ca.pem"} +
                            key) &&
           openssl(dir, QStringList{"req", "-x509", "-days", "2", "-subj", "/CN=Other CA", "-keyout",
                                    "other-ca.key", "-out", "other-ca.pem"} +
                            key) &&
           openssl(dir, QStringList{"req", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out",
                                    "server.csr"} +
                            key) &&
           openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
}

// A Redis server of the test's own, which it may stop and start again on the same port.
class PrivateRedis
{
public:
    explicit PrivateRedis(QStringList extraArguments = {})
        : m_port(freePort()), m_extraArguments(std::move(extraArguments))
    {
    }
    // Speaking TLS only, with the certificate and key of `certificateDir` (makeCertificates()).
    static std::unique_ptr<PrivateRedis> withTls(const QString &certificateDir)
    {
        auto redis = std::make_unique<PrivateRedis>();
        redis->m_tls = true;
        redis->m_extraArguments = {"--port",
                                   "0",
                                   "--tls-port",
                                   QString::number(redis->m_port),
                                   "--tls-cert-file",
                                   certificateDir + "/server.pem",
                                   "--tls-key-file",
                                   certificateDir + "/server.key",
                                   "--tls-ca-cert-file",
                                   certificateDir + "/ca.pem",
                                   "--tls-auth-clients",
                                   "no"};
        return redis;
    }
    ~PrivateRedis()
    {
        resume();
        stop();
    }

    bool start()
    {
        m_process.start(QStringLiteral("redis-server"),
                        QStringList{"--bind", "127.0.0.1", "--port", QString::number(m_port), "--save", "",
                                    "--appendonly", "no", "--dir", m_dir.path()} +
                            m_extraArguments);
        if (!m_process.waitForStarted())
            return false;
        return waitFor([this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            return probe.waitForConnected(200);
        });
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }
    // Stops answering without closing its connections, and answers again.
    void pause() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void resume()
    {
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), SIGCONT);
    }
    QString url() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "rediss" : "redis").arg(m_port);
    }
    quint16 port() const { return m_port; }

    // PUBLISH straight to Redis, as anyone who reaches it could; the number of receivers.
    int publish(const QByteArray &channel, const QByteArray &payload, const QByteArray &password = {}) const
    {
        const auto bulk = [](const QByteArray &text) {
            return "$" + QByteArray::number(text.size()) + "\r\n" + text + "\r\n";
        };
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(2000))
            return -1;
        QByteArray request;
        if (!password.isEmpty())
            request += "*2\r\n" + bulk("AUTH") + bulk(password);
        request += "*3\r\n" + bulk("PUBLISH") + bulk(channel) + bulk(payload);
        socket.write(request);
        QByteArray reply;
        while (!reply.contains(':') || !reply.endsWith("\r\n")) {
            if (!socket.waitForReadyRead(2000))
                return -1;
            reply += socket.readAll();
        }
        return reply.mid(reply.lastIndexOf(':') + 1).trimmed().toInt();
    }

    // A plain connection SUBSCRIBEd to `channel`; each message published there is appended to
    // *messages.
    std::unique_ptr<QTcpSocket> subscribe(const QByteArray &channel,
                                          std::shared_ptr<QByteArrayList> messages) const
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket->waitForConnected(2000))
            return nullptr;
        auto reader = std::make_shared<RespReader>();
        auto subscribed = std::make_shared<bool>(false);
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                         [socket = socket.get(), reader, messages, subscribed] {
                             reader->feed(socket->readAll());
                             while (const auto reply = reader->next()) {
                                 if (reply->items.size() == 3 && reply->items[0].text == "subscribe")
                                     *subscribed = true;
                                 else if (reply->items.size() == 3 && reply->items[0].text == "message")
                                     messages->append(reply->items[2].text);
                             }
                         });
        socket->write(RespReader::command({"SUBSCRIBE", channel}));
        const bool done = waitFor([subscribed] { return *subscribed; }, 2000);
        return done ? std::move(socket) : nullptr;
    }

private:
    quint16 m_port;
    bool m_tls = false;
    QStringList m_extraArguments;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Relays loopback TCP connections to a port, on a thread of its own (the service's database
// calls block the test's thread). down() drops every relayed connection and refuses new ones
// until up(), which is what a client sees of a database server restarting.
class TcpRelay
{
public:
    explicit TcpRelay(quint16 target) : m_target(target)
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this] {
            m_server = new QTcpServer;
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, &m_context, [this] {
                while (QTcpSocket *client = m_server->nextPendingConnection())
                    relay(client);
            });
        });
    }
    ~TcpRelay()
    {
        run([this] {
            dropAll();
            delete m_server;
        });
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }
    void down()
    {
        run([this] {
            m_server->close();
            dropAll();
        });
    }
    bool up()
    {
        bool listening = false;
        run([this, &listening] { listening = m_server->listen(QHostAddress::LocalHost, m_port); });
        return listening;
    }

private:
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }
    void relay(QTcpSocket *client)
    {
        auto *upstream = new QTcpSocket;
        m_sockets << client << upstream;
        QObject::connect(client, &QTcpSocket::readyRead, &m_context,
                         [client, upstream] { upstream->write(client->readAll()); });
        QObject::connect(upstream, &QTcpSocket::readyRead, &m_context,
                         [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(client, &QTcpSocket::disconnected, &m_context,
                         [upstream] { upstream->disconnectFromHost(); });
        QObject::connect(upstream, &QTcpSocket::disconnected, &m_context,
                         [client] { client->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }
    void dropAll()
    {
        for (QTcpSocket *socket : std::as_const(m_sockets)) {
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
        m_sockets.clear();
    }

    quint16 m_target;
    quint16 m_port = 0;
    QThread m_thread;
    QObject m_context;
    QTcpServer *m_server = nullptr;
    QList<QTcpSocket *> m_sockets;
};

// Two instances on one data directory (one signing key) and one database.
struct Pair
{
    explicit Pair(const QString &backplane, const QString &caFile = {})
        : first([&backplane, &caFile] {
              ServiceOptions options = fastOptions();
              options.backplane = backplane;
              options.backplaneCaFile = caFile;
              options.backplaneRetryDelay = 50ms;
              options.backplaneMaxRetryDelay = 400ms;
              return options;
          }())
    {
        ServiceOptions options = first.database.apply(fastOptions());
        options.backplane = backplane;
        options.backplaneCaFile = caFile;
        options.backplaneRetryDelay = 50ms;
        options.backplaneMaxRetryDelay = 400ms;
        secondPort = second.start(QHostAddress::LocalHost, 0, first.tmp.path(), options);
        secondClient = std::make_unique<ServiceClient>(secondPort);
    }
    ~Pair() { second.stop(); }

    bool connected() const { return first.core.backplaneConnected() && second.backplaneConnected(); }

    // A started hub client of the account on the second instance.
    std::unique_ptr<HubConnection> connectSecond(const Account &account) const
    {
        const QString token = QString::fromUtf8(account.token);
        auto connection = std::make_unique<HubConnection>(
            QUrl(QStringLiteral("http://127.0.0.1:%1/hubs/chat").arg(secondPort)),
            HubConnection::AccessTokenGetter([token] { return token; }));
        connection->setReconnectDelays({});
        const auto started = await(connection->start());
        return started && started->isOk() ? std::move(connection) : nullptr;
    }

    Service first;
    ServiceCore second;
    quint16 secondPort = 0;
    std::unique_ptr<ServiceClient> secondClient;
};

// A second instance on a thread of its own, so that its requests run at the same time as
// the first instance's (two instances in one thread would take turns).
class ThreadedInstance
{
public:
    ThreadedInstance(const QString &dataDir, const ServiceOptions &options) : m_core(new ServiceCore)
    {
        m_core->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_core, [&] { port = m_core->start(QHostAddress::LocalHost, 0, dataDir, options); },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedInstance()
    {
        QMetaObject::invokeMethod(
            m_core,
            [this] {
                m_core->stop();
                delete m_core;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ThreadedInstance(const ThreadedInstance &) = delete;
    ThreadedInstance &operator=(const ThreadedInstance &) = delete;

    quint16 port = 0;

private:
    QThread m_thread;
    ServiceCore *m_core;
};

struct Request
{
    quint16 port;
    QByteArray method;
    QString path;
    QJsonObject body;
    QByteArray token;
};

// Sends every request at once and answers their statuses and codes ("201", "409
// auth.username_taken") in the order given.
QStringList allAtOnce(const QList<Request> &requests)
{
    QNetworkAccessManager nam;
    QList<QNetworkReply *> replies;
    for (const Request &r : requests) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(r.port).arg(r.path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!r.token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + r.token);
        replies.append(nam.sendCustomRequest(request, r.method, QJsonDocument(r.body).toJson()));
    }
    waitFor(
        [&] {
            return std::all_of(replies.cbegin(), replies.cend(), [](auto *r) { return r->isFinished(); });
        },
        60000);
    QStringList answers;
    for (QNetworkReply *reply : std::as_const(replies)) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString code = QJsonDocument::fromJson(reply->readAll()).object().value("code").toString();
        answers.append(code.isEmpty() || status < 400 ? QString::number(status)
                                                      : QString::number(status) + ' ' + code);
        reply->deleteLater();
    }
    return answers;
}

} // namespace

class TstServiceInstances : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (qEnvironmentVariableIsEmpty("PARLORA_TEST_REDIS_URL"))
            QSKIP("the instance tests need PARLORA_TEST_REDIS_URL (a private Redis that "
                  "scripts/ctest-session.sh "
                  "starts)");
    }

    // A hub client on the first instance hears what requests to the second one cause: typing
    // in its channel, and the server's events; a refresh token rotated on one instance is
    // refused on the other when it comes back, and its whole family with it; a ban recorded
    // by one instance closes the connections on the other.
    void eventsAndSessionsCrossInstances()
    {
        Pair pair(qEnvironmentVariable("PARLORA_TEST_REDIS_URL"));
        QVERIFY2(pair.first.port != 0 && pair.secondPort != 0, qPrintable(pair.second.errorString()));
        QVERIFY(waitFor([&pair] { return pair.connected(); }));

        const Account alice = pair.first.signUp("alice");
        const Account bob = pair.first.signUp("bob");
        const HttpResult created = pair.secondClient->post("/api/servers", {{"name", "Guild"}}, alice.token);
        QCOMPARE(created.status, 201);
        const QString serverId = created.json.value("id").toString();
        const QString channelId =
            pair.secondClient->get("/api/servers/" + serverId + "/channels", alice.token)
                .array()
                .first()["id"]
                .toString();
        QVERIFY(pair.first.core.addMember(serverId, bob.id));

        auto bobHub = pair.first.connect(bob);
        auto aliceHub = pair.connectSecond(alice);
        QVERIFY(bobHub && aliceHub);
        QVERIFY(call(*bobHub, "JoinServer", {serverId}).isOk());
        QVERIFY(call(*bobHub, "JoinChannel", {channelId}).isOk());
        QVERIFY(call(*aliceHub, "JoinChannel", {channelId}).isOk());
        const auto typing = record(*bobHub, "TypingStarted");
        const auto updated = record(*bobHub, "ServerUpdated");
        const auto aliceTyping = record(*aliceHub, "TypingStarted");

        QVERIFY(call(*aliceHub, "StartTyping", {channelId}).isOk());
        QTRY_COMPARE(typing->size(), 1);
        QCOMPARE(typing->first().first()["userId"].toString(), alice.id);
        QCOMPARE(typing->first().first()["channelId"].toString(), channelId);

        QCOMPARE(
            pair.secondClient->patch("/api/servers/" + serverId, {{"name", "Renamed"}}, alice.token).status,
            200);
        QTRY_COMPARE(updated->size(), 1);
        QCOMPARE(updated->first().first()["serverId"].toString(), serverId);
        QTest::qWait(100);
        QCOMPARE(typing->size(), 1);      // delivered once, though both instances heard it
        QCOMPARE(aliceTyping->size(), 0); // never to the typing user

        // A message sent through the second instance reaches bob on the first, once.
        const auto newMessages = record(*bobHub, "NewMessage");
        const HttpResult sent = pair.secondClient->post("/api/channels/" + channelId + "/messages",
                                                        {{"content", "across"}}, alice.token);
        QCOMPARE(sent.status, 201);
        QTRY_COMPARE(newMessages->size(), 1);
        QCOMPARE(newMessages->first().first().toObject(), sent.json);
        QTest::qWait(100);
        QCOMPARE(newMessages->size(), 1);

        // bob loses the channel: the second instance's recheck takes his connection on the
        // first instance out of its group, and alice's typing no longer reaches him.
        Database db;
        QVERIFY(db.open(pair.first.database.urlIn(pair.first.tmp.path())));
        communities::setChannelRule(db, channelId,
                                    {RuleTarget::Member, {}, bob.id, {}, {Permission::ViewChannel}});
        pair.second.hub()->recheckChannelGroups(serverId);
        QVERIFY(waitFor([&] {
            return !pair.first.core.hub()
                        ->groupsOf(bobHub->connectionId())
                        .contains(ChatHub::channelGroup(channelId));
        }));
        QVERIFY(call(*aliceHub, "StartTyping", {channelId}).isOk());
        QTest::qWait(100);
        QCOMPARE(typing->size(), 1);

        // Refresh tokens: rotated on the second instance, reused on the first.
        const HttpResult login = pair.first.client->post(
            "/api/auth/login", {{"identifier", "bob"}, {"password", "correct horse"}});
        QCOMPARE(login.status, 200);
        const QString original = login.json.value("refreshToken").toString();
        const HttpResult rotated = pair.secondClient->post("/api/auth/refresh", {{"token", original}});
        QCOMPARE(rotated.status, 200);
        const HttpResult reused = pair.first.client->post("/api/auth/refresh", {{"token", original}});
        QCOMPARE(reused.status, 401);
        const HttpResult successor = pair.secondClient->post(
            "/api/auth/refresh", {{"token", rotated.json.value("refreshToken").toString()}});
        QCOMPARE(successor.status, 401);

        // A platform ban on the first instance closes the user's connections on the second.
        QSignalSpy aliceClosed(aliceHub.get(), &HubConnection::closed);
        QVERIFY(pair.first.core.banUser("alice", "spam"));
        QVERIFY(aliceClosed.wait(10000));
        QCOMPARE(pair.second.hub()->connectionCount(), 0);
    }

    // Requests racing on two instances keep the data whole: an invite never takes more
    // members than its uses, two people asking each other at once make one friendship row,
    // and a name registered twice at once answers one 201 and one 409, never a 500.
    void racesBetweenInstances()
    {
        Service first;
        ThreadedInstance second(first.tmp.path(), first.database.apply(fastOptions()));
        QVERIFY(first.port != 0 && second.port != 0);
        const quint16 ports[] = {first.port, second.port};
        const Account owner = first.signUp("owner");
        QList<Account> people;
        for (int i = 0; i < 8; ++i)
            people.append(first.signUp(QStringLiteral("person%1").arg(i)));

        const QString serverId =
            first.client->post("/api/servers", {{"name", "Guild"}}, owner.token).json.value("id").toString();
        const HttpResult invite =
            first.client->post("/api/servers/" + serverId + "/invites", {{"maxUses", 3}}, owner.token);
        QCOMPARE(invite.status, 201);
        QList<Request> joins;
        for (int i = 0; i < people.size(); ++i)
            joins.append({ports[i % 2],
                          "POST",
                          "/api/invites/" + invite.json["code"].toString() + "/join",
                          {},
                          people[i].token});
        const QStringList joined = allAtOnce(joins);
        QCOMPARE(joined.count("200"), 3);
        QCOMPARE(joined.count("410 invites.max_uses_exceeded"), people.size() - 3);
        QCOMPARE(first.client->get("/api/servers/" + serverId + "/members", owner.token).array().size(), 4);

        // Each pair asks each other at the same moment, on different instances.
        QList<Request> asks;
        for (int i = 0; i + 1 < people.size(); i += 2) {
            asks.append({ports[0],
                         "POST",
                         "/api/friends/requests",
                         {{"targetUserId", people[i + 1].id}},
                         people[i].token});
            asks.append({ports[1],
                         "POST",
                         "/api/friends/requests",
                         {{"targetUserId", people[i].id}},
                         people[i + 1].token});
        }
        const QStringList asked = allAtOnce(asks);
        QCOMPARE(asked.count("201") + asked.count("200"), asks.size());
        Database db;
        QVERIFY(db.open(first.database.urlIn(first.tmp.path())));
        QSqlQuery rows = db.prepare("SELECT COUNT(*) FROM friendships");
        Database::exec(rows);
        QVERIFY(rows.next());
        QCOMPARE(rows.value(0).toInt(), people.size() / 2);

        const QJsonArray legal{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}},
                               QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}};
        QList<Request> registrations;
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("twin%1").arg(i);
            for (quint16 port : ports)
                registrations.append({port,
                                      "POST",
                                      "/api/auth/register",
                                      {{"username", name},
                                       {"email", name + "@example.com"},
                                       {"password", "correct horse"},
                                       {"acceptedLegalDocuments", legal}},
                                      {}});
        }
        const QStringList registered = allAtOnce(registrations);
        for (int i = 0; i < registered.size(); i += 2) {
            QStringList pair{registered[i], registered[i + 1]};
            pair.sort();
            // The loser may see the winner's row by its name or, committed a moment later, by
            // its address.
            QCOMPARE(pair.first(), "201");
            QVERIFY2(pair.last() == "409 auth.username_taken" || pair.last() == "409 auth.email_taken",
                     qPrintable(pair.last()));
        }
    }

    // Live connections are counted across instances: a user connected to the second one is
    // shown with their status by the first one's member list, and bob on the first instance
    // hears of the first connection and of the last one closing.
    void presenceAcrossInstances()
    {
        Pair pair(qEnvironmentVariable("PARLORA_TEST_REDIS_URL"));
        QVERIFY2(pair.first.port != 0 && pair.secondPort != 0, qPrintable(pair.second.errorString()));
        QVERIFY(waitFor([&pair] { return pair.connected(); }));
        const Account alice = pair.first.signUp("alice");
        const Account bob = pair.first.signUp("bob");
        const QString serverId = pair.first.core.createServer(alice.id, "Guild");
        QVERIFY(pair.first.core.addMember(serverId, bob.id));
        QCOMPARE(pair.first.client->patch("/api/users/me", {{"status", "dnd"}}, alice.token).status, 200);
        const auto aliceStatus = [&] {
            const QJsonArray members =
                pair.first.client->get("/api/servers/" + serverId + "/members", bob.token).array();
            for (const QJsonValue &member : members) {
                if (member["userId"].toString() == alice.id)
                    return member["status"].toString();
            }
            return QString();
        };
        QCOMPARE(aliceStatus(), QStringLiteral("offline"));

        auto bobHub = pair.first.connect(bob);
        QVERIFY(bobHub);
        const auto seen = record(*bobHub, "PresenceChanged");
        auto aliceHub = pair.connectSecond(alice);
        QVERIFY(aliceHub);
        QTRY_COMPARE(seen->size(), 1);
        QCOMPARE(seen->first(), QJsonArray{QJsonObject({{"userId", alice.id}, {"status", "dnd"}})});
        QCOMPARE(aliceStatus(), QStringLiteral("dnd"));

        await(aliceHub->stop());
        QTRY_COMPARE(seen->size(), 2);
        QCOMPARE(seen->last(), QJsonArray{QJsonObject({{"userId", alice.id}, {"status", "offline"}})});
        QCOMPARE(aliceStatus(), QStringLiteral("offline"));
    }

    // While Redis is away nothing crashes, each instance keeps serving requests and its own
    // connections; once Redis is back, events cross instances again.
    void redisOutage()
    {
        if (QStandardPaths::findExecutable("redis-server").isEmpty())
            QSKIP("redis-server is not installed");
        PrivateRedis redis;
        QVERIFY(redis.start());
        Pair pair(redis.url());
        QVERIFY(pair.first.port != 0 && pair.secondPort != 0);
        QVERIFY(waitFor([&pair] { return pair.connected(); }));

        const Account alice = pair.first.signUp("alice");
        const Account bob = pair.first.signUp("bob");
        const HttpResult created = pair.first.client->post("/api/servers", {{"name", "Guild"}}, alice.token);
        const QString serverId = created.json.value("id").toString();
        QVERIFY(pair.first.core.addMember(serverId, bob.id));
        auto bobHub = pair.first.connect(bob);
        QVERIFY(bobHub);
        QVERIFY(call(*bobHub, "JoinServer", {serverId}).isOk());
        const auto updated = record(*bobHub, "ServerUpdated");
        const auto rename = [&](ServiceClient &client, const QString &name) {
            return client.patch("/api/servers/" + serverId, {{"name", name}}, alice.token).status;
        };

        QCOMPARE(rename(*pair.secondClient, "one"), 200);
        QTRY_COMPARE(updated->size(), 1);

        redis.stop();
        QVERIFY(waitFor(
            [&pair] { return !pair.first.core.backplaneConnected() && !pair.second.backplaneConnected(); }));
        // Local fan-out and requests go on; what the other instance publishes meanwhile is lost.
        QCOMPARE(rename(*pair.first.client, "two"), 200);
        QTRY_COMPARE(updated->size(), 2);
        QCOMPARE(rename(*pair.secondClient, "three"), 200);
        QCOMPARE(pair.secondClient->get("/api/users/me", alice.token).status, 200);
        QTest::qWait(300);
        QCOMPARE(updated->size(), 2);

        QVERIFY(redis.start());
        QVERIFY(waitFor([&pair] { return pair.connected(); }));
        QCOMPARE(rename(*pair.secondClient, "four"), 200);
        QTRY_COMPARE(updated->size(), 3);
        QCOMPARE(updated->last().first()["serverId"].toString(), serverId);
    }

    // Whoever reaches Redis can publish on the hub's channel: an unsigned event is dropped, and
    // the instances' own events still cross.
    void forgedPublicationIsDropped()
    {
        if (QStandardPaths::findExecutable("redis-server").isEmpty())
            QSKIP("redis-server is not installed");
        PrivateRedis redis;
        QVERIFY(redis.start());
        Pair pair(redis.url());
        QVERIFY(waitFor([&pair] { return pair.connected(); }));
        const Account alice = pair.first.signUp("alice");
        const Account bob = pair.first.signUp("bob");
        const QString serverId = pair.first.core.createServer(alice.id, "Guild");
        QVERIFY(pair.first.core.addMember(serverId, bob.id));
        auto bobHub = pair.first.connect(bob);
        QVERIFY(bobHub);
        QVERIFY(call(*bobHub, "JoinServer", {serverId}).isOk());
        const auto forged = record(*bobHub, "NewMessage");
        const auto updated = record(*bobHub, "ServerUpdated");

        const QJsonObject event{{"origin", "forger"},
                                {"kind", 1},
                                {"target", bob.id},
                                {"method", "NewMessage"},
                                {"arguments", QJsonArray{QJsonObject{{"content", "forged"}}}}};
        QCOMPARE(redis.publish("parlora:hub", QJsonDocument(event).toJson(QJsonDocument::Compact)), 2);
        // Published after the forgery on the same channel, so heard after it.
        QCOMPARE(
            pair.secondClient->patch("/api/servers/" + serverId, {{"name", "Renamed"}}, alice.token).status,
            200);
        QTRY_COMPARE(updated->size(), 1);
        QCOMPARE(forged->size(), 0);
    }

    // The link authenticates with the password from the URL or the settings, and a wrong one
    // never connects; a Redis that stops answering without closing is noticed within the
    // command deadline, publications meanwhile stay bounded (the rest dropped and counted),
    // and the link comes back once Redis answers again.
    void passwordAndStalledRedis()
    {
        if (QStandardPaths::findExecutable("redis-server").isEmpty())
            QSKIP("redis-server is not installed");
        PrivateRedis redis({"--requirepass", "s3cret"});
        QVERIFY(redis.start());
        const auto url = [&redis](const QString &credentials) {
            return "redis://" + credentials + "127.0.0.1:" + QString::number(redis.port());
        };
        const auto settings = [](const QString &password) {
            Backplane::Settings result;
            result.key = QByteArray(32, 'k');
            result.password = password;
            result.retryDelay = 50ms;
            result.maxRetryDelay = 200ms;
            result.commandTimeout = 300ms;
            result.maxPending = 20;
            return result;
        };
        Backplane inUrl(url(":s3cret@"), settings({}));
        Backplane inSettings(url({}), settings("s3cret"));
        Backplane wrong(url(":nope@"), settings({}));
        Backplane none(url({}), settings({}));
        for (Backplane *backplane : {&inUrl, &inSettings, &wrong, &none})
            backplane->start();
        QVERIFY(waitFor([&] { return inUrl.isConnected() && inSettings.isConnected(); }));
        QTest::qWait(300);
        QVERIFY(!wrong.isConnected());
        QVERIFY(!none.isConnected());

        QSignalSpy heard(&inSettings, &Backplane::received);
        inUrl.publish("hello");
        QVERIFY(heard.wait(2000));
        QCOMPARE(heard.first().first().toByteArray(), QByteArray("hello"));

        redis.pause();
        const QByteArray large(64 * 1024, 'x');
        for (int i = 0; i < 500; ++i)
            inUrl.publish(large);
        QVERIFY(inUrl.pendingCount() <= 20);
        QVERIFY(inUrl.droppedCount() >= 480);
        QElapsedTimer noticed;
        noticed.start();
        QVERIFY(waitFor([&] { return !inUrl.isConnected() && !inSettings.isConnected(); }, 3000));
        QVERIFY2(noticed.elapsed() < 1500, qPrintable(QString::number(noticed.elapsed())));
        QVERIFY(inUrl.pendingCount() <= 1); // at most a new connection's AUTH

        redis.resume();
        QVERIFY(waitFor([&] { return inUrl.isConnected() && inSettings.isConnected(); }));
        heard.clear();
        inUrl.publish("again");
        QVERIFY(heard.wait(2000));
        QCOMPARE(heard.last().first().toByteArray(), QByteArray("again"));
    }

    // Whoever reads the hub's channel can publish what they read again: a genuine publication
    // published a second time is dropped and counted (the original was delivered once), and so
    // is a signed message sent outside the replay window or not newer than the last one from
    // its instance.
    void replayedPublicationIsDropped()
    {
        if (QStandardPaths::findExecutable("redis-server").isEmpty())
            QSKIP("redis-server is not installed");
        PrivateRedis redis;
        QVERIFY(redis.start());
        Backplane::Settings settings;
        settings.key = QByteArray(32, 'k');
        settings.retryDelay = 50ms;
        Backplane sender(redis.url(), settings);
        Backplane receiver(redis.url(), settings);
        sender.start();
        receiver.start();
        QVERIFY(waitFor([&] { return sender.isConnected() && receiver.isConnected(); }));
        const auto captured = std::make_shared<QByteArrayList>();
        const auto tap = redis.subscribe("parlora:hub", captured);
        QVERIFY(tap);
        QSignalSpy heard(&receiver, &Backplane::received);
        const auto heardMessages = [&heard] {
            QByteArrayList messages;
            for (const QList<QVariant> &arguments : std::as_const(heard))
                messages.append(arguments.first().toByteArray());
            return messages;
        };

        sender.publish("genuine");
        QTRY_COMPARE(captured->size(), 1);
        QTRY_COMPARE(heard.size(), 1);
        // Both backplanes say so, once each, however many follow.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped a signed backplane message"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropped a signed backplane message"));
        QCOMPARE(redis.publish("parlora:hub", captured->first()), 3);
        QTRY_COMPARE(receiver.replayedCount(), 1);
        QTRY_COMPARE(sender.replayedCount(), 1);

        // Sealed with the shared key, as only an instance could, with a chosen id, sequence
        // number and sending time.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QByteArray other(16, 'o');
        struct Case
        {
            QByteArray instance;
            quint64 sequence;
            qint64 sentAtMs;
            bool delivered;
        };
        const Case cases[] = {
            {other, 5, now, true},
            {other, 5, now, false},              // the same sequence number again
            {other, 4, now, false},              // an earlier one
            {other, 6, now - 31000, false},      // sent before the window
            {other, 6, now + 31000, false},      // dated beyond the window
            {other, 6, now - 20000, true},       // a clock behind, within the window
            {QByteArray(16, 'n'), 1, now, true}, // a restarted instance counts again
        };
        QByteArrayList expected{"genuine"};
        for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
            const QByteArray message = "case " + QByteArray::number(i);
            QCOMPARE(
                redis.publish("parlora:hub", Backplane::seal(settings.key, cases[i].instance,
                                                             cases[i].sequence, cases[i].sentAtMs, message)),
                3);
            if (cases[i].delivered)
                expected.append(message);
        }
        // Published after the cases on the same channel, so heard after them.
        sender.publish("end");
        expected.append("end");
        QTRY_COMPARE(heardMessages(), expected);
        QCOMPARE(receiver.replayedCount(), 5);
        QCOMPARE(receiver.rejectedCount(), 0);
    }

    // rediss://: two instances whose CA file holds the authority that signed Redis'
    // certificate share hub events over TLS; a link that trusts another authority (or the
    // system's), or reaches the server by a name its certificate does not carry, never
    // connects and says why.
    void backplaneOverTls()
    {
        if (QStandardPaths::findExecutable("redis-server").isEmpty() ||
            QStandardPaths::findExecutable("openssl").isEmpty())
            QSKIP("redis-server and openssl are needed");
        QTemporaryDir certificates;
        QVERIFY(makeCertificates(certificates.path()));
        const auto redis = PrivateRedis::withTls(certificates.path());
        QVERIFY(redis->start());
        {
            const auto settings = [](const QString &caFile) {
                Backplane::Settings result;
                result.key = QByteArray(32, 'k');
                result.caFile = caFile;
                result.retryDelay = 50ms;
                result.maxRetryDelay = 200ms;
                return result;
            };
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not prove who it is: .*certificate"));
            Backplane otherAuthority(redis->url(), settings(certificates.filePath("other-ca.pem")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not prove who it is: .*certificate"));
            Backplane systemAuthorities(redis->url(), settings({}));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not prove who it is: .*host name"));
            Backplane otherName("rediss://localhost:" + QString::number(redis->port()),
                                settings(certificates.filePath("ca.pem")));
            for (Backplane *backplane : {&otherAuthority, &systemAuthorities, &otherName})
                backplane->start();
            QTest::qWait(600);
            QVERIFY(!otherAuthority.isConnected());
            QVERIFY(!systemAuthorities.isConnected());
            QVERIFY(!otherName.isConnected());
        }

        Pair pair(redis->url(), certificates.filePath("ca.pem"));
        QVERIFY2(pair.first.port != 0 && pair.secondPort != 0, qPrintable(pair.second.errorString()));
        QVERIFY(waitFor([&pair] { return pair.connected(); }));
        const Account alice = pair.first.signUp("alice");
        const Account bob = pair.first.signUp("bob");
        const QString serverId = pair.first.core.createServer(alice.id, "Guild");
        QVERIFY(pair.first.core.addMember(serverId, bob.id));
        auto bobHub = pair.first.connect(bob);
        QVERIFY(bobHub);
        QVERIFY(call(*bobHub, "JoinServer", {serverId}).isOk());
        const auto updated = record(*bobHub, "ServerUpdated");
        QCOMPARE(
            pair.secondClient->patch("/api/servers/" + serverId, {{"name", "Renamed"}}, alice.token).status,
            200);
        QTRY_COMPARE(updated->size(), 1);
        QCOMPARE(updated->first().first()["serverId"].toString(), serverId);
    }

    // Instances with data directories of their own serve the same files through a shared
    // storage folder: uploaded through the first, attached and read through the second.
    void attachmentsAcrossInstances()
    {
        QTemporaryDir shared, secondData;
        ServiceOptions options = fastOptions();
        options.storageDir = shared.filePath("objects");
        Service first(options);
        QVERIFY(first.port != 0);
        // Tokens cross instances through the shared signing key.
        QVERIFY(QFile::copy(first.tmp.filePath("signing.key"), secondData.filePath("signing.key")));
        options.database = first.database.urlIn(first.tmp.path());
        ServiceCore second;
        const quint16 secondPort = second.start(QHostAddress::LocalHost, 0, secondData.path(), options);
        QVERIFY2(secondPort != 0, qPrintable(second.errorString()));
        ServiceClient secondClient(secondPort);

        const Account alice = first.signUp("alice");
        const QString serverId =
            first.client->post("/api/servers", {{"name", "Guild"}}, alice.token).json["id"].toString();
        const QString channel =
            "/api/channels/" + first.client->get("/api/servers/" + serverId + "/channels", alice.token)
                                   .array()
                                   .first()["id"]
                                   .toString();
        const QByteArray bytes = QByteArray("shared bytes ").repeated(500);
        const HttpResult opened = first.client->post(
            channel + "/messages/attachments/upload-session",
            {{"fileName", "notes.pdf"}, {"contentType", "application/pdf"}, {"size", double(bytes.size())}},
            alice.token);
        QCOMPARE(opened.status, 200);
        QCOMPARE(postForm(opened.json["uploadUrl"].toString(), orderedFields(opened.raw), bytes), 204);

        const HttpResult sent = secondClient.post(
            channel + "/messages",
            {{"content", "here"},
             {"attachments",
              QJsonArray{QJsonObject{{"objectKey", opened.json["objectKey"]}, {"fileName", "notes.pdf"}}}}},
            alice.token);
        QCOMPARE(sent.status, 201);
        const QString file = sent.json["attachments"].toArray().first()["id"].toString();
        const QString accessPath =
            channel + "/messages/" + sent.json["id"].toString() + "/attachments/" + file + "/access-url";
        for (ServiceClient *client : {first.client.get(), &secondClient}) {
            const HttpResult access = client->get(accessPath, alice.token);
            QCOMPARE(access.status, 200);
            const QUrl url(access.json["url"].toString());
            // Each instance's address, read through the other one.
            ServiceClient &other = client == &secondClient ? *first.client : secondClient;
            const HttpResult fetched = other.get(url.path() + "?" + url.query());
            QCOMPARE(fetched.status, 200);
            QCOMPARE(fetched.raw, bytes);
        }
        second.stop();
    }

    // A PostgreSQL that goes away and comes back (its connections dropped, new ones refused
    // meanwhile): requests answer 503 at once with Retry-After instead of failing until a
    // restart, and once it is back the service works again without one, its statements
    // prepared again and its LISTEN for platform bans renewed.
    void databaseOutage()
    {
        if (!TestDatabase::postgres())
            QSKIP("PostgreSQL only (the PostgreSQL variant runs it)");
        TestDatabase database;
        std::optional<DatabaseUrl> url = database.url();
        QVERIFY(url);
        TcpRelay relay(quint16(url->port));
        url->port = relay.port();
        ServiceOptions options = fastOptions();
        options.database = url;
        options.databaseReconnectDelay = 50ms;
        options.databaseMaxReconnectDelay = 200ms;
        options.databaseProbeInterval = 100ms;
        QTemporaryDir tmp;
        ServiceCore core;
        const quint16 port = core.start(QHostAddress::LocalHost, 0, tmp.path(), options);
        QVERIFY2(port != 0, qPrintable(core.errorString()));
        ServiceClient client(port);
        const auto registration = [](const QString &name) {
            return QJsonObject{
                {"username", name},
                {"email", name + "@example.com"},
                {"password", "correct horse"},
                {"acceptedLegalDocuments",
                 QJsonArray{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}},
                            QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}}}};
        };
        const HttpResult registered = client.post("/api/auth/register", registration("alice"));
        QCOMPARE(registered.status, 201);
        const QByteArray token = registered.json["accessToken"].toString().toUtf8();
        QCOMPARE(client.get("/api/users/me", token).status, 200);

        relay.down();
        QElapsedTimer elapsed;
        elapsed.start();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const HttpResult refused = client.get("/api/users/me", token);
            QCOMPARE(refused.status, 503);
            QCOMPARE(refused.code(), QStringLiteral("server.unavailable"));
            QVERIFY(refused.headers.value("retry-after").toInt() >= 1);
        }
        QCOMPARE(client.post("/api/auth/register", registration("bob")).status, 503);
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));

        QVERIFY(relay.up());
        QVERIFY(waitFor([&] { return client.get("/api/users/me", token).status == 200; }));
        const HttpResult bob = client.post("/api/auth/register", registration("bob"));
        QCOMPARE(bob.status, 201);

        // A ban recorded by another process reaches the renewed LISTEN and closes bob's hub.
        const QString bobToken = bob.json["accessToken"].toString();
        HubConnection hub(QUrl(QStringLiteral("http://127.0.0.1:%1/hubs/chat").arg(port)),
                          HubConnection::AccessTokenGetter([bobToken] { return bobToken; }));
        hub.setReconnectDelays({});
        const auto started = await(hub.start());
        QVERIFY(started && started->isOk());
        QSignalSpy closed(&hub, &HubConnection::closed);
        QString error;
        QVERIFY2(ServiceCore::setPlatformBan(tmp.path(), database.url(), "bob", true, "spam", &error),
                 qPrintable(error));
        QVERIFY(closed.wait(5000));
        core.stop();
    }

    // A statement stuck behind a lock is cancelled after the statement timeout: the request
    // answers 503 and the next one, once the lock is gone, 200.
    void statementTimeout()
    {
        if (!TestDatabase::postgres())
            QSKIP("PostgreSQL only (the PostgreSQL variant runs it)");
        ServiceOptions options = fastOptions();
        options.databaseStatementTimeout = 300ms;
        Service service(options);
        QVERIFY(service.port != 0);
        const Account alice = service.signUp("alice");
        const DatabaseUrl url = *service.database.url();
        {
            QSqlDatabase locker = openOutsideConnection(url, QStringLiteral("statement-timeout-locker"));
            QVERIFY(locker.isOpen());
            QVERIFY(locker.transaction());
            QSqlQuery lock(locker);
            QVERIFY(lock.exec("LOCK TABLE users IN ACCESS EXCLUSIVE MODE"));
            QElapsedTimer elapsed;
            elapsed.start();
            const HttpResult stuck = service.client->get("/api/users/me", alice.token);
            QCOMPARE(stuck.status, 503);
            QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
            QVERIFY(locker.rollback());
            locker.close();
        }
        QSqlDatabase::removeDatabase("statement-timeout-locker");
        QCOMPARE(service.client->get("/api/users/me", alice.token).status, 200);
    }

    // A statement waiting on a lock holds up its own request only: meanwhile another user's
    // request answers and the hub answers a ping at once, and once the lock goes the waiting
    // request completes.
    void slowStatementHoldsUpOnlyItsRequest()
    {
        if (!TestDatabase::postgres())
            QSKIP("PostgreSQL only (the PostgreSQL variant runs it)");
        ServiceOptions options = fastOptions();
        options.databaseStatementTimeout = 20s;
        Service service(options);
        QVERIFY(service.port != 0);
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        const QString serverId = service.core.createServer(alice.id, "Lab");
        const QString channelId = service.core.createChannel(serverId, "general");
        QVERIFY2(!channelId.isEmpty(), qPrintable(service.core.errorString()));
        const auto hub = service.connect(bob);
        QVERIFY(hub);
        const DatabaseUrl url = *service.database.url();
        {
            QSqlDatabase locker = openOutsideConnection(url, QStringLiteral("slow-statement-locker"));
            QVERIFY(locker.isOpen());
            QVERIFY(locker.transaction());
            QSqlQuery lock(locker);
            QVERIFY(lock.exec("LOCK TABLE messages IN ACCESS EXCLUSIVE MODE"));

            QNetworkAccessManager nam;
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/channels/%2/messages")
                                             .arg(service.port)
                                             .arg(channelId)));
            request.setRawHeader("Authorization", "Bearer " + alice.token);
            QNetworkReply *stuck = nam.get(request);
            const auto waiting = [&locker] {
                QSqlQuery query(locker);
                return query.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND wait_event_type = 'Lock'") &&
                       query.next() && query.value(0).toInt() > 0;
            };
            QVERIFY(waitFor(waiting, 5000));

            QElapsedTimer elapsed;
            elapsed.start();
            QCOMPARE(service.client->get("/api/users/me", bob.token).status, 200);
            QVERIFY(call(*hub, "Ping").isOk());
            QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
            QVERIFY(!stuck->isFinished());

            QVERIFY(locker.rollback());
            QVERIFY(waitFor([stuck] { return stuck->isFinished(); }, 5000));
            QCOMPARE(stuck->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            locker.close();
        }
        QSqlDatabase::removeDatabase("slow-statement-locker");
    }

    // The hub's own database work waits beside the hub too: a join whose check is stuck
    // behind a lock holds up its connection's later records only, in order; another
    // connection's ping answers at once, and the join completes once the lock goes.
    void slowHubCheckHoldsUpOnlyItsConnection()
    {
        if (!TestDatabase::postgres())
            QSKIP("PostgreSQL only (the PostgreSQL variant runs it)");
        ServiceOptions options = fastOptions();
        options.databaseStatementTimeout = 20s;
        Service service(options);
        QVERIFY(service.port != 0);
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        const QString serverId = service.core.createServer(alice.id, "Lab");
        QVERIFY2(!serverId.isEmpty(), qPrintable(service.core.errorString()));
        const auto aliceHub = service.connect(alice);
        const auto bobHub = service.connect(bob);
        QVERIFY(aliceHub && bobHub);
        const DatabaseUrl url = *service.database.url();
        {
            QSqlDatabase locker = openOutsideConnection(url, QStringLiteral("slow-check-locker"));
            QVERIFY(locker.isOpen());
            QVERIFY(locker.transaction());
            QSqlQuery lock(locker);
            QVERIFY(lock.exec("LOCK TABLE server_members IN ACCESS EXCLUSIVE MODE"));

            auto joined = std::make_shared<std::optional<HubResult>>();
            auto pinged = std::make_shared<std::optional<HubResult>>();
            auto join = aliceHub->invoke("JoinServer", {serverId}).then([joined](HubResult r) {
                *joined = std::move(r);
            });
            auto ping = aliceHub->invoke("Ping").then([pinged](HubResult r) { *pinged = std::move(r); });
            const auto waiting = [&locker] {
                QSqlQuery query(locker);
                return query.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND wait_event_type = 'Lock'") &&
                       query.next() && query.value(0).toInt() > 0;
            };
            QVERIFY(waitFor(waiting, 5000));

            QElapsedTimer elapsed;
            elapsed.start();
            QVERIFY(call(*bobHub, "Ping").isOk());
            QCOMPARE(service.client->get("/api/users/me", bob.token).status, 200);
            QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
            QVERIFY(!*joined);
            QVERIFY(!*pinged); // answered after the join before it

            QVERIFY(locker.rollback());
            QVERIFY(waitFor([&] { return joined->has_value() && pinged->has_value(); }, 5000));
            QVERIFY((*joined)->isOk());
            QVERIFY((*pinged)->isOk());
            QVERIFY(service.core.hub()
                        ->groupsOf(service.core.hub()->connectionIds(alice.id).value(0))
                        .contains(ChatHub::serverGroup(serverId)));
            locker.close();
        }
        QSqlDatabase::removeDatabase("slow-check-locker");
    }
};

QTEST_GUILESS_MAIN(TstServiceInstances)
#include "tst_service_instances.moc"
