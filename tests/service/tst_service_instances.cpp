// Two service instances on one database, sharing their realtime hubs through a Redis
// backplane: hub events and refresh-token reuse across instances, what happens while
// Redis is away, and requests racing each other on two instances.

#include "HubTestSupport.h"
#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/Database.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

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

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A Redis server of the test's own, which it may stop and start again on the same port.
class PrivateRedis
{
public:
    PrivateRedis() : m_port(freePort()) {}
    ~PrivateRedis() { stop(); }

    bool start()
    {
        m_process.start(QStringLiteral("redis-server"),
                        {"--bind", "127.0.0.1", "--port", QString::number(m_port), "--save", "",
                         "--appendonly", "no", "--dir", m_dir.path()});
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
    QString url() const { return QStringLiteral("redis://127.0.0.1:%1").arg(m_port); }

private:
    quint16 m_port;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Two instances on one data directory (one signing key) and one database.
struct Pair
{
    explicit Pair(const QString &backplane)
        : first([&backplane] {
              ServiceOptions options = fastOptions();
              options.backplane = backplane;
              options.backplaneRetryDelay = 50ms;
              options.backplaneMaxRetryDelay = 400ms;
              return options;
          }())
    {
        ServiceOptions options = first.database.apply(fastOptions());
        options.backplane = backplane;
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
};

QTEST_GUILESS_MAIN(TstServiceInstances)
#include "tst_service_instances.moc"
