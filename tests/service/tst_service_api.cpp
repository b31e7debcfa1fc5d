// The service API over real HTTP on loopback: ServiceCore in-process on port 0 with
// its data in a temporary directory, a QNetworkAccessManager as the client.

#include "ServiceClient.h"
#include "TestDatabase.h"
#include "service/Database.h"
#include "service/ServiceCore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sodium.h>

#include <memory>

using namespace parlora::service;
using namespace std::chrono_literals;

namespace {

ServiceOptions fastOptions()
{
    ServiceOptions options;
    options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    options.liftWriteLimits();
    options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    options.logRequests = false;
    return options;
}

QJsonArray acceptAll()
{
    return QJsonArray{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}},
                      QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}};
}

QJsonObject registration(const QString &username, const QString &email = {})
{
    return QJsonObject{{"username", username},
                       {"email", email.isEmpty() ? username + "@example.com" : email},
                       {"password", "correct horse"},
                       {"acceptedLegalDocuments", acceptAll()}};
}

QJsonObject decodedPayload(const QString &token)
{
    const QStringList parts = token.split('.');
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

// One service instance with its own data directory, database and client; a restart passes the
// data directory and database of the instance before.
struct Instance
{
    explicit Instance(ServiceOptions options = fastOptions(), const QString &dir = {},
                      std::shared_ptr<TestDatabase> db = {})
        : database(db ? std::move(db) : std::make_shared<TestDatabase>())
    {
        dataDir = dir.isEmpty() ? tmp.path() : dir;
        port = core.start(QHostAddress::LocalHost, 0, dataDir, database->apply(options));
        client = std::make_unique<ServiceClient>(port);
    }

    // Registers a user and returns the AuthResult.
    QJsonObject signUp(const QString &username)
    {
        const HttpResult result = client->post("/api/auth/register", registration(username));
        if (result.status != 201)
            qWarning() << "registration failed" << result.raw;
        return result.json;
    }

    std::shared_ptr<TestDatabase> database; // outlives the service
    QTemporaryDir tmp;
    QString dataDir;
    ServiceCore core;
    quint16 port = 0;
    std::unique_ptr<ServiceClient> client;
};

// A client below HTTP: writes bytes as given and keeps what comes back.
struct RawClient
{
    explicit RawClient(quint16 port, const QHostAddress &from = QHostAddress::LocalHost)
    {
        socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        QObject::connect(&socket, &QIODevice::readyRead, &socket, [this] { received += socket.readAll(); });
    }

    // Waits for a whole answer (head and Content-Length body); empty when none came in time.
    QByteArray answer(int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            const qsizetype end = received.indexOf("\r\n\r\n");
            if (end >= 0) {
                const qsizetype at = received.toLower().indexOf("content-length:");
                const qsizetype length =
                    at >= 0 && at < end
                        ? received.mid(at + 15, received.indexOf('\r', at) - at - 15).trimmed().toLongLong()
                        : 0;
                if (received.size() >= end + 4 + length) {
                    const QByteArray whole = received.left(end + 4 + length);
                    received.remove(0, whole.size());
                    return whole;
                }
            }
            QTest::qWait(5);
        }
        return {};
    }

    bool waitClosed(int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
            QTest::qWait(5);
        return socket.state() == QAbstractSocket::UnconnectedState;
    }

    QTcpSocket socket;
    QByteArray received;
};

int statusOf(const QByteArray &answer)
{
    return answer.mid(9, 3).toInt();
}

QString codeOf(const QByteArray &answer)
{
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
        .object()
        .value("code")
        .toString();
}

QByteArray token(const QJsonObject &auth, const char *field = "accessToken")
{
    return auth.value(QLatin1String(field)).toString().toLatin1();
}

// JSON POSTs sent all at once, each on its own connection from `from` (any loopback address),
// answered in any order: what parallel clients on other hosts would send.
QList<HttpResult> postInParallel(quint16 port, const QString &path, const QList<QJsonObject> &bodies,
                                 const QHostAddress &from = QHostAddress::LocalHost)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const QJsonObject &body : bodies) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(from);
        socket->connectToHost(QHostAddress::LocalHost, port);
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        socket->write("POST " + path.toUtf8() +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json);
        sockets.push_back(std::move(socket));
    }
    QList<HttpResult> results(bodies.size());
    QList<QByteArray> answers(bodies.size());
    const auto complete = [](const QByteArray &answer) {
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = answer.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        return answer.size() >= end + 4 + length;
    };
    QDeadlineTimer deadline(60000);
    for (bool done = false; !done && !deadline.hasExpired();) {
        QTest::qWait(5);
        done = true;
        for (size_t i = 0; i < sockets.size(); ++i) {
            answers[i] += sockets[i]->readAll();
            done = done && complete(answers[i]);
        }
    }
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const QByteArray &answer = answers[i];
        const qsizetype end = answer.indexOf("\r\n\r\n");
        results[i].status = answer.mid(9, 3).toInt();
        for (const QByteArray &line : answer.left(std::max<qsizetype>(end, 0)).split('\n').mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                results[i].headers.insert(line.left(colon).trimmed().toLower(),
                                          line.mid(colon + 1).trimmed());
        }
        results[i].raw = end >= 0 ? answer.mid(end + 4) : QByteArray();
        results[i].json = QJsonDocument::fromJson(results[i].raw).object();
    }
    return results;
}

// How many of `results` answered each status.
QMap<int, int> statusCounts(const QList<HttpResult> &results)
{
    QMap<int, int> counts;
    for (const HttpResult &result : results)
        ++counts[result.status];
    return counts;
}

} // namespace

class TestServiceApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        m_service = std::make_unique<Instance>();
        QVERIFY2(m_service->port != 0, qPrintable(m_service->core.errorString()));
    }
    void cleanupTestCase() { m_service.reset(); }

    void legalCatalog()
    {
        const HttpResult result = client().get("/api/legal/catalog");
        QCOMPARE(result.status, 200);
        const QJsonArray documents = result.json.value("documents").toArray();
        QVERIFY(documents.size() >= 2);
        int required = 0;
        for (const QJsonValue &value : documents) {
            const QJsonObject doc = value.toObject();
            for (const char *field : {"slug", "version", "title", "summary", "eyebrow", "updatedAt"})
                QVERIFY2(!doc.value(QLatin1String(field)).toString().isEmpty(), field);
            QVERIFY(doc.value("requiredForRegistration").isBool());
            QVERIFY(!doc.value("sections").toArray().isEmpty());
            QVERIFY(doc.value("sections").toArray().first().toObject().contains("title"));
            required += doc.value("requiredForRegistration").toBool() ? 1 : 0;
        }
        QCOMPARE(required, 2);
    }

    void registerSucceeds()
    {
        QJsonObject body = registration("new.user-1");
        body.insert("displayName", "  New User  ");
        const HttpResult result = client().post("/api/auth/register", body);
        QCOMPARE(result.status, 201);
        const QJsonObject user = result.json.value("user").toObject();
        QCOMPARE(user.value("username").toString(), "new.user-1");
        QCOMPARE(user.value("displayName").toString(), "New User");
        QCOMPARE(user.value("status").toString(), "offline");
        QVERIFY(user.value("avatarUrl").isNull());
        QCOMPARE(user.value("allowDirectMessagesFromNonFriends").toBool(), true);
        QCOMPARE(user.value("isPlatformAdmin").toBool(), false);
        const QJsonObject payload = decodedPayload(result.json.value("accessToken").toString());
        QCOMPARE(payload.value("sub").toString(), user.value("id").toString());
        QVERIFY(payload.value("exp").isDouble());
        QVERIFY(payload.value("exp").toInteger() > QDateTime::currentSecsSinceEpoch());
        QVERIFY(payload.value("iat").isDouble());
        QVERIFY(result.json.value("refreshToken").toString().size() >= 43);
    }

    void registerRejects_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        const QString userInvalid = "auth.username_invalid";
        QTest::newRow("username too short") << "username" << QJsonValue("ab") << 400 << userInvalid;
        QTest::newRow("username too long")
            << "username" << QJsonValue(QString(33, 'a')) << 400 << userInvalid;
        QTest::newRow("username upper case") << "username" << QJsonValue("Alice") << 400 << userInvalid;
        QTest::newRow("username double separator")
            << "username" << QJsonValue("al..ice") << 400 << userInvalid;
        QTest::newRow("username leading separator")
            << "username" << QJsonValue("_alice") << 400 << userInvalid;
        QTest::newRow("username trailing separator")
            << "username" << QJsonValue("alice-") << 400 << userInvalid;
        QTest::newRow("username non-ascii") << "username" << QJsonValue("ayşe") << 400 << userInvalid;
        QTest::newRow("username backtracking bait")
            << "username" << QJsonValue(QString(31, 'a') + "!") << 400 << userInvalid;
        QTest::newRow("username missing") << "username" << QJsonValue(QJsonValue::Null) << 400 << userInvalid;
        QTest::newRow("email without at")
            << "email" << QJsonValue("alice.example.com") << 400 << "auth.email_invalid";
        QTest::newRow("email without domain dot")
            << "email" << QJsonValue("alice@localhost") << 400 << "auth.email_invalid";
        QTest::newRow("email with space")
            << "email" << QJsonValue("al ice@example.com") << 400 << "auth.email_invalid";
        QTest::newRow("password short")
            << "password" << QJsonValue("1234567") << 400 << "auth.password_invalid";
        QTest::newRow("display name too long")
            << "displayName" << QJsonValue(QString(65, 'x')) << 400 << "request.invalid_field";
        QTest::newRow("display name with a right-to-left override")
            << "displayName" << QJsonValue(QString::fromUtf16(u"admin\u202Egnp.exe")) << 400
            << "request.invalid_field";
        QTest::newRow("display name with a line break")
            << "displayName" << QJsonValue("two\nlines") << 400 << "request.invalid_field";
        QTest::newRow("display name with a lone surrogate")
            << "displayName" << QJsonValue(QString(QChar(0xd800))) << 400 << "request.invalid_field";
        QTest::newRow("no agreements")
            << "acceptedLegalDocuments" << QJsonValue(QJsonArray()) << 400 << "auth.legal_documents_required";
        QTest::newRow("agreement at old version")
            << "acceptedLegalDocuments"
            << QJsonValue(QJsonArray{QJsonObject{{"slug", "terms-of-service"}, {"version", "2025-01-01"}},
                                     QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}})
            << 400 << "auth.legal_documents_required";
        QTest::newRow("one agreement missing")
            << "acceptedLegalDocuments"
            << QJsonValue(QJsonArray{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}}})
            << 400 << "auth.legal_documents_required";
        QTest::newRow("agreements not an array")
            << "acceptedLegalDocuments" << QJsonValue("all") << 400 << "request.invalid_field";
        QTest::newRow("agreement entry not an object")
            << "acceptedLegalDocuments" << QJsonValue(QJsonArray{1, 2}) << 400 << "request.invalid_field";
        QTest::newRow("username wrong type")
            << "username" << QJsonValue(42) << 400 << "request.invalid_field";
        QTest::newRow("password wrong type")
            << "password" << QJsonValue(QJsonObject()) << 400 << "request.invalid_field";
    }

    void registerRejects()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(int, status);
        QFETCH(QString, code);
        QJsonObject body = registration("valid_name");
        body.insert(field, value);
        const HttpResult result = client().post("/api/auth/register", body);
        QCOMPARE(result.status, status);
        QCOMPARE(result.code(), code);
        QVERIFY(!result.json.value("message").toString().isEmpty());
    }

    void registerConflicts()
    {
        QCOMPARE(client().post("/api/auth/register", registration("taken", "Taken@Example.com")).status, 201);
        const HttpResult sameName =
            client().post("/api/auth/register", registration("taken", "other@example.com"));
        QCOMPARE(sameName.status, 409);
        QCOMPARE(sameName.code(), "auth.username_taken");
        const HttpResult sameEmail =
            client().post("/api/auth/register", registration("taken2", "taken@EXAMPLE.com"));
        QCOMPARE(sameEmail.status, 409);
        QCOMPARE(sameEmail.code(), "auth.email_taken");
    }

    void login_data()
    {
        QTest::addColumn<QJsonValue>("identifier");
        QTest::addColumn<QJsonValue>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("username") << QJsonValue("login_user") << QJsonValue("correct horse") << 200 << "";
        QTest::newRow("username with spaces")
            << QJsonValue("  login_user ") << QJsonValue("correct horse") << 200 << "";
        QTest::newRow("e-mail any case")
            << QJsonValue("LOGIN_user@example.com") << QJsonValue("correct horse") << 200 << "";
        QTest::newRow("wrong password")
            << QJsonValue("login_user") << QJsonValue("wrong horse") << 401 << "auth.invalid_credentials";
        QTest::newRow("unknown user")
            << QJsonValue("nobody_here") << QJsonValue("correct horse") << 401 << "auth.invalid_credentials";
        QTest::newRow("empty password")
            << QJsonValue("login_user") << QJsonValue("") << 401 << "auth.invalid_credentials";
        QTest::newRow("empty identifier")
            << QJsonValue("   ") << QJsonValue("correct horse") << 400 << "auth.credential_required";
        QTest::newRow("missing identifier")
            << QJsonValue(QJsonValue::Undefined) << QJsonValue("correct horse") << 400
            << "auth.credential_required";
        QTest::newRow("identifier wrong type")
            << QJsonValue(7) << QJsonValue("correct horse") << 400 << "request.invalid_field";
    }

    void login()
    {
        QFETCH(QJsonValue, identifier);
        QFETCH(QJsonValue, password);
        QFETCH(int, status);
        QFETCH(QString, code);
        static bool registered = false;
        if (!registered)
            registered = !m_service->signUp("login_user").isEmpty();
        QJsonObject body{{"password", password}};
        if (!identifier.isUndefined())
            body.insert("identifier", identifier);
        const HttpResult result = client().post("/api/auth/login", body);
        QCOMPARE(result.status, status);
        QCOMPARE(result.code(), code);
        if (status == 200) {
            QCOMPARE(result.json.value("user").toObject().value("username").toString(), "login_user");
            QCOMPARE(client().get("/api/users/me", token(result.json)).status, 200);
        } else if (code == "auth.invalid_credentials") {
            // The same text whether the user or the password was wrong.
            QCOMPARE(result.json.value("message").toString(), "The username or password is incorrect.");
        }
    }

    // Failed sign-ins are limited per account (known or not, by username or e-mail alike) and
    // per client address; the limit answers 429 before the password is looked at, a success
    // clears the account's count, and attempts come back as time passes.
    void loginThrottlePerAccount()
    {
        qint64 now = 1'000'000;
        ServiceOptions options = fastOptions();
        options.clock = [&now] { return now; };
        options.loginFailuresPerAccount = 5;
        options.loginFailuresPerAddress = 100;
        options.loginFailureWindow = 60s;
        Instance instance(options);
        instance.signUp("victim");
        instance.signUp("bystander");
        ServiceClient &c = *instance.client;
        const auto attempt = [&c](const QString &identifier, const QString &password) {
            return c.post("/api/auth/login", {{"identifier", identifier}, {"password", password}});
        };

        // A user who mistypes now and then is never held up.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 4; ++i)
                QCOMPARE(attempt("victim", "wrong horse").status, 401);
            QCOMPARE(attempt("victim", "correct horse").status, 200);
        }

        // Five failures, by username and e-mail alike, use up the account's attempts.
        for (const char *identifier : {"victim", "VICTIM@example.com", "victim", "victim@example.com"})
            QCOMPARE(attempt(identifier, "wrong horse").code(), "auth.invalid_credentials");
        QCOMPARE(attempt("victim", "").code(), "auth.invalid_credentials");
        for (const char *password : {"wrong horse", "correct horse"}) {
            const HttpResult limited = attempt("victim@example.com", password);
            QCOMPARE(limited.status, 429);
            QCOMPARE(limited.code(), "auth.too_many_attempts");
            QVERIFY(!limited.json.value("message").toString().isEmpty());
            QCOMPARE(limited.json.value("metadata").toObject().value("retryAfterSeconds").toInt(), 12);
            QCOMPARE(limited.headers.value("retry-after"), "12");
        }
        // Another account from the same address is not affected.
        QCOMPARE(attempt("bystander", "correct horse").status, 200);

        // An unknown name is limited the same way, so a 429 does not tell that an account exists.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(attempt("nobody_here", "wrong horse").code(), "auth.invalid_credentials");
        QCOMPARE(attempt("nobody_here", "wrong horse").status, 429);

        // One attempt comes back every 12 s; a success clears the count.
        now += 11'000;
        QCOMPARE(attempt("victim", "correct horse").status, 429);
        now += 1'000;
        QCOMPARE(attempt("victim", "correct horse").status, 200);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(attempt("victim", "wrong horse").status, 401);
        QCOMPARE(attempt("victim", "wrong horse").status, 429);
        now += 60'000;
        for (int i = 0; i < 5; ++i)
            QCOMPARE(attempt("victim", "wrong horse").status, 401);
        QCOMPARE(attempt("victim", "wrong horse").status, 429);
    }

    // One address trying many accounts is limited too; a success there does not clear it.
    void loginThrottlePerAddress()
    {
        qint64 now = 5'000;
        ServiceOptions options = fastOptions();
        options.clock = [&now] { return now; };
        options.loginFailuresPerAccount = 5;
        options.loginFailuresPerAddress = 8;
        options.loginFailureWindow = 60s;
        Instance instance(options);
        instance.signUp("somebody");
        ServiceClient &c = *instance.client;
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(c.post("/api/auth/login",
                            {{"identifier", QStringLiteral("guess%1").arg(i)}, {"password", "wrong horse"}})
                         .code(),
                     "auth.invalid_credentials");
            if (i == 3) // a success in between clears only the account's count
                QCOMPARE(
                    c.post("/api/auth/login", {{"identifier", "somebody"}, {"password", "correct horse"}})
                        .status,
                    200);
        }
        const HttpResult limited =
            c.post("/api/auth/login", {{"identifier", "somebody"}, {"password", "correct horse"}});
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.code(), "auth.too_many_attempts");
        QCOMPARE(limited.headers.value("retry-after"), "8");
        now += 7'500;
        QCOMPARE(
            c.post("/api/auth/login", {{"identifier", "somebody"}, {"password", "correct horse"}}).status,
            200);
    }

    // Attempts count from the moment they are admitted: thirty wrong passwords sent at once
    // for one name get no more than the account's five checks.
    void loginThrottleHoldsAgainstParallelAttempts()
    {
        ServiceOptions options = fastOptions();
        options.loginFailuresPerAccount = 5;
        options.loginFailuresPerAddress = 100;
        Instance instance(options);
        instance.signUp("parallel");
        const QList<HttpResult> results = postInParallel(
            instance.port, "/api/auth/login",
            QList<QJsonObject>(30, QJsonObject{{"identifier", "parallel"}, {"password", "wrong horse"}}));
        const QMap<int, int> counts = statusCounts(results);
        QCOMPARE(counts.value(401), 5);
        QCOMPARE(counts.value(429), 25);
    }

    // Guessing at a name does not lock its owner out: an address that signed in to the account
    // before gets past the name's limit (one attempt at a time, and only until it fails), other
    // addresses do not, and the wait the guesser sees stays bounded however long it goes on.
    void loginThrottleLetsTheOwnerIn()
    {
        const qint64 now = 1'000'000;
        ServiceOptions options = fastOptions();
        options.clock = [] { return now; };
        options.loginFailuresPerAccount = 5;
        options.loginFailuresPerAddress = 1000;
        options.loginFailureWindow = 60s;
        Instance instance(options);
        instance.signUp("owner");
        const QHostAddress home("127.0.0.2");
        const QHostAddress attacker("127.0.0.1");
        const QHostAddress elsewhere("127.0.0.3");
        const auto attempt = [&](const QHostAddress &from, const char *password) {
            return postInParallel(instance.port, "/api/auth/login",
                                  {QJsonObject{{"identifier", "owner"}, {"password", password}}}, from)
                .value(0);
        };
        QCOMPARE(attempt(home, "correct horse").status, 200);

        for (int i = 0; i < 5; ++i)
            QCOMPARE(attempt(attacker, "wrong horse").status, 401);
        for (int i = 0; i < 200; ++i) {
            const HttpResult refused = attempt(attacker, i % 2 ? "wrong horse" : "correct horse");
            QCOMPARE(refused.status, 429);
            QVERIFY(refused.headers.value("retry-after").toInt() <= 12);
        }
        QCOMPARE(attempt(elsewhere, "correct horse").status, 429);
        QCOMPARE(attempt(home, "correct horse").status, 200);
        // The owner's way in does not reopen the name to the attacker, and the owner's address
        // loses its standing with a failure.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(attempt(attacker, "wrong horse").status, 429);
        QCOMPARE(attempt(home, "wrong horse").status, 401);
        QCOMPARE(attempt(home, "correct horse").status, 429);
    }

    // Password checks wait in a bounded queue: past it, sign-ins and registrations answer 503
    // with Retry-After at once instead of piling up work.
    void passwordQueueIsBounded()
    {
        ServiceOptions options = fastOptions();
        options.passwordOpsLimit = 3;
        options.passwordMemLimit = 64u * 1024u * 1024u;
        options.maxQueuedPasswordChecks = 2;
        options.loginFailuresPerAddress = 100;
        Instance instance(options);
        QList<QJsonObject> logins;
        for (int i = 0; i < 8; ++i)
            logins.append(
                QJsonObject{{"identifier", QStringLiteral("queued%1").arg(i)}, {"password", "wrong horse"}});
        const QList<HttpResult> results = postInParallel(instance.port, "/api/auth/login", logins);
        const QMap<int, int> counts = statusCounts(results);
        QVERIFY2(counts.value(401) >= 2 && counts.value(503) >= 1,
                 qPrintable(QString::number(counts.value(503))));
        QCOMPARE(counts.value(401) + counts.value(503), 8);
        for (const HttpResult &result : results) {
            if (result.status == 503) {
                QCOMPARE(result.code(), "server.busy");
                QCOMPARE(result.headers.value("retry-after"), "1");
            }
        }
        // Refused checks do not count as failed sign-ins, and the queue drains.
        QCOMPARE(instance.client->post("/api/auth/register", registration("queued0")).status, 201);
        QCOMPARE(instance.client
                     ->post("/api/auth/login", {{"identifier", "queued0"}, {"password", "correct horse"}})
                     .status,
                 200);
    }

    // Each client address may register a few accounts per hour; others are not affected, and
    // the allowance comes back with time.
    void registrationsPerAddress()
    {
        qint64 now = 1'000'000;
        ServiceOptions options = fastOptions();
        options.clock = [&now] { return now; };
        options.registrationLimit = {2, 3600s};
        Instance instance(options);
        QCOMPARE(instance.client->post("/api/auth/register", registration("first")).status, 201);
        // A refused registration (a taken name) counts as well.
        QCOMPARE(instance.client->post("/api/auth/register", registration("first")).status, 409);
        const HttpResult limited = instance.client->post("/api/auth/register", registration("third"));
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.code(), "request.rate_limited");
        QCOMPARE(limited.headers.value("retry-after"), "1800");
        QCOMPARE(postInParallel(instance.port, "/api/auth/register", {registration("fourth")},
                                QHostAddress("127.0.0.2"))
                     .value(0)
                     .status,
                 201);
        now += 1800'000;
        QCOMPARE(instance.client->post("/api/auth/register", registration("third")).status, 201);
    }

    // The account and its first session are stored together: when the session cannot be
    // stored, no account is left behind and the name stays free.
    void registrationIsAtomic()
    {
        Instance instance;
        const auto run = [&instance](const QStringList &statements) {
            Database db;
            if (!db.open(instance.database->urlIn(instance.dataDir)))
                return false;
            try {
                for (const QString &sql : statements)
                    db.execute(sql);
            } catch (const DatabaseError &e) {
                qWarning() << e.what();
                return false;
            }
            return true;
        };
        if (TestDatabase::postgres()) {
            QVERIFY(run({"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
                         " $$BEGIN RAISE EXCEPTION 'sessions refused'; END$$",
                         "CREATE TRIGGER refuse_sessions BEFORE INSERT ON refresh_tokens"
                         " FOR EACH ROW EXECUTE FUNCTION refuse()"}));
        } else {
            QVERIFY(run({"CREATE TRIGGER refuse_sessions BEFORE INSERT ON refresh_tokens"
                         " BEGIN SELECT RAISE(ABORT, 'sessions refused'); END"}));
        }
        const HttpResult failed = instance.client->post("/api/auth/register", registration("atomic"));
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.code(), "server.internal_error");
        QVERIFY(run({TestDatabase::postgres() ? "DROP TRIGGER refuse_sessions ON refresh_tokens"
                                              : "DROP TRIGGER refuse_sessions"}));

        QCOMPARE(instance.client
                     ->post("/api/auth/login", {{"identifier", "atomic"}, {"password", "correct horse"}})
                     .code(),
                 "auth.invalid_credentials");
        const HttpResult again = instance.client->post("/api/auth/register", registration("atomic"));
        QCOMPARE(again.status, 201);
        QCOMPARE(instance.client->get("/api/users/me", token(again.json)).status, 200);
    }

    // Password hashing runs beside the HTTP thread: a request sent while a costly login
    // is being checked is answered before it, and a client that gives up on its login
    // leaves the service working.
    void loginsDoNotHoldUpOtherRequests()
    {
        ServiceOptions options = fastOptions();
        options.passwordOpsLimit = 3;
        options.passwordMemLimit = 64u * 1024u * 1024u;
        Instance instance(options);
        QCOMPARE(instance.client->post("/api/auth/register", registration("slow")).status, 201);

        QNetworkAccessManager nam;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(instance.port);
        const auto postLogin = [&] {
            QNetworkRequest request(QUrl(base + "/api/auth/login"));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            return nam.post(request,
                            QJsonDocument(QJsonObject{{"identifier", "slow"}, {"password", "correct horse"}})
                                .toJson(QJsonDocument::Compact));
        };
        QNetworkReply *abandoned = postLogin();
        QNetworkReply *login = postLogin();
        QTest::qWait(20); // both logins are being hashed
        abandoned->abort();
        QNetworkReply *catalog = nam.get(QNetworkRequest(QUrl(base + "/api/legal/catalog")));
        QTRY_VERIFY_WITH_TIMEOUT(catalog->isFinished(), 30000);
        QCOMPARE(catalog->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(!login->isFinished());
        QTRY_VERIFY_WITH_TIMEOUT(login->isFinished(), 30000);
        QCOMPARE(login->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        for (QNetworkReply *reply : {abandoned, login, catalog})
            delete reply;
        QCOMPARE(
            instance.client->post("/api/auth/login", {{"identifier", "slow"}, {"password", "wrong horse"}})
                .status,
            401);
    }

    void malformedBodies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        const QList<QPair<QByteArray, QString>> endpoints{{"POST", "/api/auth/register"},
                                                          {"POST", "/api/auth/login"},
                                                          {"POST", "/api/auth/refresh"},
                                                          {"POST", "/api/auth/handoff/exchange"},
                                                          {"PATCH", "/api/users/me"}};
        for (const auto &[method, path] : endpoints) {
            const QByteArray name = method + " " + path.toLatin1();
            QTest::newRow(name + " truncated")
                << method << path << QByteArray("{\"identifier\": ") << "request.malformed_json";
            QTest::newRow(name + " array")
                << method << path << QByteArray("[1, 2]") << "request.malformed_json";
            QTest::newRow(name + " string")
                << method << path << QByteArray("\"text\"") << "request.malformed_json";
            QTest::newRow(name + " binary")
                << method << path << QByteArray("\x00\xff\xfe{", 4) << "request.malformed_json";
        }
        QTest::newRow("refresh token number") << QByteArray("POST") << "/api/auth/refresh"
                                              << QByteArray("{\"token\": 12}") << "request.invalid_field";
        QTest::newRow("handoff code object") << QByteArray("POST") << "/api/auth/handoff/exchange"
                                             << QByteArray("{\"code\": {}}") << "request.invalid_field";
        QTest::newRow("status number") << QByteArray("PATCH") << "/api/users/me"
                                       << QByteArray("{\"status\": 1}") << "request.invalid_field";
        QTest::newRow("dm flag string")
            << QByteArray("PATCH") << "/api/users/me"
            << QByteArray("{\"allowDirectMessagesFromNonFriends\": \"yes\"}") << "request.invalid_field";
    }

    void malformedBodies()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        static QByteArray access;
        if (access.isEmpty())
            access = token(m_service->signUp("malformed_user"));
        const HttpResult result = client().send(method, path, body, access);
        QCOMPARE(result.status, 400);
        QCOMPARE(result.code(), code);
        QCOMPARE(client().get("/api/legal/catalog").status, 200); // still serving
    }

    void bearerTokens_data()
    {
        QTest::addColumn<QByteArray>("header");
        const QByteArray header =
            QByteArray(R"({"alg":"HS256","typ":"JWT"})")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QByteArray noneHeader =
            QByteArray(R"({"alg":"none","typ":"JWT"})")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QByteArray payload =
            QByteArray(R"({"sub":"x","exp":99999999999})")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QTest::newRow("none") << QByteArray();
        QTest::newRow("empty bearer") << QByteArray("Bearer ");
        QTest::newRow("basic scheme") << QByteArray("Basic dXNlcjpwYXNz");
        QTest::newRow("garbage") << QByteArray("Bearer not-a-token");
        QTest::newRow("two parts") << QByteArray("Bearer " + header + "." + payload);
        QTest::newRow("alg none") << QByteArray("Bearer " + noneHeader + "." + payload + ".");
        QTest::newRow("forged signature") << QByteArray("Bearer " + header + "." + payload +
                                                        ".AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        QTest::newRow("tampered payload") << QByteArray("tamper");
    }

    void bearerTokens()
    {
        QFETCH(QByteArray, header);
        static QJsonObject auth;
        if (auth.isEmpty())
            auth = m_service->signUp("bearer_user");
        if (header == "tamper") {
            // A valid token of another user with our payload swapped in.
            QList<QByteArray> parts = token(auth).split('.');
            parts[1] = QByteArray(R"({"sub":"someone-else","exp":99999999999,"iat":0})")
                           .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            header = "Bearer " + parts.join('.');
        }
        QNetworkAccessManager nam;
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/users/me").arg(m_service->port)));
        if (!header.isEmpty())
            request.setRawHeader("Authorization", header);
        QNetworkReply *reply = nam.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("code").toString(),
                 "auth.authentication_required");
        delete reply;
    }

    void expiredAccessToken()
    {
        ServiceOptions options = fastOptions();
        options.accessTokenLifetime = 1s;
        Instance shortLived(options);
        const QJsonObject auth = shortLived.signUp("short_lived");
        QCOMPARE(shortLived.client->get("/api/users/me", token(auth)).status, 200);
        QTest::qWait(2100);
        const HttpResult expired = shortLived.client->get("/api/users/me", token(auth));
        QCOMPARE(expired.status, 401);
        QCOMPARE(expired.code(), "auth.authentication_required");
        // The refresh token still gets a fresh access token.
        const HttpResult refreshed =
            shortLived.client->post("/api/auth/refresh", {{"token", auth.value("refreshToken")}});
        QCOMPARE(refreshed.status, 200);
        QCOMPARE(shortLived.client->get("/api/users/me", token(refreshed.json)).status, 200);
    }

    void refreshRotation()
    {
        const QJsonObject first = m_service->signUp("rotating");
        const HttpResult second =
            client().post("/api/auth/refresh", {{"token", first.value("refreshToken")}});
        QCOMPARE(second.status, 200);
        QVERIFY(second.json.value("refreshToken") != first.value("refreshToken"));
        QCOMPARE(second.json.value("user").toObject().value("username").toString(), "rotating");
        QCOMPARE(client().get("/api/users/me", token(second.json)).status, 200);

        const HttpResult third =
            client().post("/api/auth/refresh", {{"token", second.json.value("refreshToken")}});
        QCOMPARE(third.status, 200);

        // Reuse of a rotated token revokes the family, including the newest token.
        const HttpResult reused =
            client().post("/api/auth/refresh", {{"token", first.value("refreshToken")}});
        QCOMPARE(reused.status, 401);
        QCOMPARE(reused.code(), "auth.refresh_token_invalid");
        const HttpResult newest =
            client().post("/api/auth/refresh", {{"token", third.json.value("refreshToken")}});
        QCOMPARE(newest.status, 401);
        QCOMPARE(newest.code(), "auth.refresh_token_invalid");

        // Other sessions of the same user are separate families and survive.
        const HttpResult login =
            client().post("/api/auth/login", {{"identifier", "rotating"}, {"password", "correct horse"}});
        QCOMPARE(client().post("/api/auth/refresh", {{"token", login.json.value("refreshToken")}}).status,
                 200);

        for (const QJsonValue &bad :
             {QJsonValue("unknown-token"), QJsonValue(""), QJsonValue(QJsonValue::Undefined)}) {
            QJsonObject body;
            if (!bad.isUndefined())
                body.insert("token", bad);
            const HttpResult result = client().post("/api/auth/refresh", body);
            QCOMPARE(result.status, 401);
            QCOMPARE(result.code(), "auth.refresh_token_invalid");
        }
    }

    void handoff()
    {
        const QJsonObject auth = m_service->signUp("handing_off");
        // An access token alone mints nothing: leaked, it would become a renewable session.
        for (const HttpResult &refused :
             {client().post("/api/auth/handoff", {}), client().post("/api/auth/handoff", {}, token(auth)),
              client().post("/api/auth/handoff", {{"refreshToken", "made-up"}}, token(auth))}) {
            QCOMPARE(refused.status, 401);
            QCOMPARE(refused.code(), "auth.refresh_token_invalid");
        }

        const HttpResult minted =
            client().post("/api/auth/handoff", {{"refreshToken", auth["refreshToken"]}});
        QCOMPARE(minted.status, 201);
        const QString code = minted.json.value("code").toString();
        QVERIFY(code.size() >= 43);
        QVERIFY(
            QDateTime::fromString(minted.json.value("expiresAt").toString(), Qt::ISODateWithMs).isValid());

        const HttpResult exchanged = client().post("/api/auth/handoff/exchange", {{"code", code}});
        QCOMPARE(exchanged.status, 200);
        QCOMPARE(exchanged.json.value("user").toObject().value("username").toString(), "handing_off");
        QCOMPARE(client().get("/api/users/me", token(exchanged.json)).status, 200);
        QCOMPARE(client().post("/api/auth/refresh", {{"token", exchanged.json.value("refreshToken")}}).status,
                 200);

        const HttpResult again = client().post("/api/auth/handoff/exchange", {{"code", code}});
        QCOMPARE(again.status, 401);
        QCOMPARE(again.code(), "auth.handoff_code_invalid");

        for (const QJsonValue &bad : {QJsonValue(""), QJsonValue("   "), QJsonValue(QJsonValue::Undefined)}) {
            QJsonObject body;
            if (!bad.isUndefined())
                body.insert("code", bad);
            const HttpResult result = client().post("/api/auth/handoff/exchange", body);
            QCOMPARE(result.status, 400);
            QCOMPARE(result.code(), "auth.handoff_code_required");
        }
        const HttpResult unknown = client().post("/api/auth/handoff/exchange", {{"code", "made-up"}});
        QCOMPARE(unknown.status, 401);
        QCOMPARE(unknown.code(), "auth.handoff_code_invalid");
    }

    // Sign-out ends the session of its refresh token; signing out everywhere ends every
    // session of the account and the handoff codes not yet used.
    void signOut()
    {
        const QJsonObject first = m_service->signUp("leaving");
        const QJsonObject credentials{{"identifier", "leaving"}, {"password", "correct horse"}};
        const QJsonObject second = client().post("/api/auth/login", credentials).json;
        const auto refreshes = [this](const QJsonObject &auth) {
            return client().post("/api/auth/refresh", {{"token", auth["refreshToken"]}}).status == 200;
        };
        QCOMPARE(client().post("/api/auth/logout", {{"refreshToken", first["refreshToken"]}}).status, 204);
        QVERIFY(!refreshes(first));
        QVERIFY(refreshes(second)); // another session of the account stays
        QCOMPARE(client().post("/api/auth/logout", {{"refreshToken", "made-up"}}).status, 204);

        const QJsonObject third = client().post("/api/auth/login", credentials).json;
        const QJsonObject fourth = client().post("/api/auth/login", credentials).json;
        const QString code = client()
                                 .post("/api/auth/handoff", {{"refreshToken", fourth["refreshToken"]}})
                                 .json["code"]
                                 .toString();
        QVERIFY(!code.isEmpty());
        QCOMPARE(client().post("/api/auth/logout-all", {}).status, 401);
        QCOMPARE(client().post("/api/auth/logout-all", {}, token(third)).status, 204);
        QVERIFY(!refreshes(third));
        QVERIFY(!refreshes(fourth));
        QCOMPARE(client().post("/api/auth/handoff/exchange", {{"code", code}}).code(),
                 "auth.handoff_code_invalid");
        QCOMPARE(client().post("/api/auth/login", credentials).status, 200);
    }

    void handoffExpires()
    {
        ServiceOptions options = fastOptions();
        options.handoffCodeLifetime = 300ms;
        Instance instance(options);
        const QJsonObject auth = instance.signUp("slow_handoff");
        const QString code =
            instance.client->post("/api/auth/handoff", {{"refreshToken", auth["refreshToken"]}})
                .json.value("code")
                .toString();
        QVERIFY(!code.isEmpty());
        QTest::qWait(500);
        const HttpResult late = instance.client->post("/api/auth/handoff/exchange", {{"code", code}});
        QCOMPARE(late.status, 401);
        QCOMPARE(late.code(), "auth.handoff_code_invalid");
    }

    void platformBan()
    {
        const QJsonObject auth = m_service->signUp("troublemaker");
        const QByteArray access = token(auth);
        const QJsonObject credentials{{"identifier", "troublemaker"}, {"password", "correct horse"}};
        const QString handoffCode = client()
                                        .post("/api/auth/handoff", {{"refreshToken", auth["refreshToken"]}})
                                        .json.value("code")
                                        .toString();

        QVERIFY(m_service->core.banUser("troublemaker", "spam"));
        QVERIFY(!m_service->core.banUser("no_such_user"));

        const HttpResult me = client().get("/api/users/me", access);
        QCOMPARE(me.status, 403);
        QCOMPARE(me.code(), "auth.platform_banned");
        QVERIFY(me.json.value("message").toString().contains("platform-wide"));
        const HttpResult login = client().post("/api/auth/login", credentials);
        QCOMPARE(login.status, 403);
        QCOMPARE(login.code(), "auth.platform_banned");
        // A wrong password does not reveal the ban.
        QCOMPARE(client()
                     .post("/api/auth/login", {{"identifier", "troublemaker"}, {"password", "wrong horse"}})
                     .code(),
                 "auth.invalid_credentials");
        QCOMPARE(client().post("/api/auth/refresh", {{"token", auth.value("refreshToken")}}).code(),
                 "auth.refresh_token_invalid");
        QCOMPARE(client().post("/api/auth/handoff/exchange", {{"code", handoffCode}}).code(),
                 "auth.handoff_code_invalid");

        QVERIFY(m_service->core.unbanUser("troublemaker"));
        QCOMPARE(client().get("/api/users/me", access).status, 200);
        QCOMPARE(client().post("/api/auth/login", credentials).status, 200);
        // Sessions revoked by the ban stay revoked.
        QCOMPARE(client().post("/api/auth/refresh", {{"token", auth.value("refreshToken")}}).status, 401);
    }

    void updateMe()
    {
        const QByteArray access = token(m_service->signUp("profile_user"));
        HttpResult result = client().patch("/api/users/me", {{"displayName", "  Profile Name "}}, access);
        QCOMPARE(result.status, 200);
        QCOMPARE(result.json.value("displayName").toString(), "Profile Name");
        result = client().patch("/api/users/me", {{"status", "dnd"}}, access);
        QCOMPARE(result.json.value("status").toString(), "dnd");
        result = client().patch("/api/users/me", {{"allowDirectMessagesFromNonFriends", false}}, access);
        QCOMPARE(result.json.value("allowDirectMessagesFromNonFriends").toBool(), false);

        // A bad field changes nothing, not even the valid fields beside it.
        for (const QJsonObject &bad :
             {QJsonObject{{"status", "away"}, {"displayName", "Changed"}},
              QJsonObject{{"displayName", "   "}}, QJsonObject{{"displayName", QString(65, 'x')}},
              QJsonObject{{"displayName", QString::fromUtf16(u"a\u2066b")}},
              QJsonObject{{"displayName", "tab\there"}}}) {
            result = client().patch("/api/users/me", bad, access);
            QCOMPARE(result.status, 400);
            QCOMPARE(result.code(), "request.invalid_field");
        }
        result = client().get("/api/users/me", access);
        QCOMPARE(result.json.value("displayName").toString(), "Profile Name");
        QCOMPARE(result.json.value("status").toString(), "dnd");
        QCOMPARE(client().patch("/api/users/me", {{"status", "idle"}}).status, 401);
    }

    void unknownRoutes()
    {
        HttpResult result = client().get("/api/no/such/thing");
        QCOMPARE(result.status, 404);
        QCOMPARE(result.code(), "request.not_found");
        result = client().get("/");
        QCOMPARE(result.status, 404);
        result = client().send("DELETE", "/api/users/me");
        QCOMPARE(result.status, 405);
        QCOMPARE(result.code(), "request.method_not_allowed");
    }

    // Every request head on a connection passes the limits before its body is read: the
    // answer comes while the body is still unsent, also for a later request on a kept-alive
    // connection. Storage uploads may carry more than JSON bodies.
    void bodyLimits_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QByteArray get = "GET /api/legal/catalog HTTP/1.1\r\nHost: x\r\n\r\n";
        const QByteArray huge = "POST /nothing/here HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n";
        QTest::newRow("huge body to no route")
            << QByteArray() << huge << QByteArray() << 413 << "request.body_too_large";
        QTest::newRow("huge body, second request")
            << get << huge << QByteArray() << 413 << "request.body_too_large";
        QTest::newRow("JSON one byte over")
            << QByteArray()
            << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n")
            << QByteArray() << 413 << "request.body_too_large";
        QTest::newRow("JSON at the limit reaches the route")
            << QByteArray()
            << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n")
            << '[' + QByteArray(4094, ' ') + ']' << 400 << "request.malformed_json";
        QTest::newRow("upload beyond the JSON limit reaches the route")
            << get
            << QByteArray(
                   "POST /storage/attachments HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                   "boundary=b\r\nContent-Length: 8000\r\n\r\n")
            << QByteArray(8000, 'x') << 400 << "messages.attachment_upload_invalid";
        QTest::newRow("upload beyond the attachment limit")
            << QByteArray()
            << QByteArray("POST /storage/attachments HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          QByteArray::number(26214400 + 64 * 1024 + 1) + "\r\n\r\n")
            << QByteArray() << 413 << "request.body_too_large";
        QTest::newRow("chunked body") << get
                                      << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\n"
                                                    "Transfer-Encoding: chunked\r\n\r\n")
                                      << QByteArray() << 411 << "request.length_required";
    }

    void bodyLimits()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        ServiceOptions options = fastOptions();
        options.maxRequestBodyBytes = 4096;
        Instance instance(options);
        RawClient raw(instance.port);
        if (!first.isEmpty()) {
            raw.socket.write(first);
            QCOMPARE(statusOf(raw.answer()), 200);
        }
        raw.socket.write(head + body);
        const QByteArray answer = raw.answer();
        QCOMPARE(statusOf(answer), status);
        QCOMPARE(codeOf(answer), code);
        if (status == 413 || status == 411)
            QVERIFY(raw.waitClosed());
    }

    // A body that stops, a head that stops and a kept-alive connection that idles are closed
    // after their time; a request that keeps to the times is answered.
    void stalledRequests()
    {
        ServiceOptions options = fastOptions();
        options.requestHeadTimeout = 400ms;
        options.requestBodyTimeout = 400ms;
        options.idleConnectionTimeout = 400ms;
        Instance instance(options);

        RawClient body(instance.port);
        body.socket.write("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"a\"");
        RawClient head(instance.port);
        head.socket.write("GET /api/legal/catalog HTTP/1.1\r\nHost: x\r\n");
        RawClient idle(instance.port);
        idle.socket.write("GET /api/legal/catalog HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(statusOf(idle.answer()), 200);
        RawClient busy(instance.port);
        for (int i = 0; i < 4; ++i) { // activity within the idle time keeps it open
            busy.socket.write("GET /api/legal/catalog HTTP/1.1\r\nHost: x\r\n\r\n");
            QCOMPARE(statusOf(busy.answer()), 200);
            QTest::qWait(200);
        }

        const QByteArray late = body.answer(3000);
        QCOMPARE(statusOf(late), 408);
        QCOMPARE(codeOf(late), "request.timeout");
        QVERIFY(body.waitClosed());
        QCOMPARE(statusOf(head.answer(3000)), 408);
        QVERIFY(head.waitClosed());
        QVERIFY(idle.waitClosed(3000));
        QCOMPARE(busy.socket.state(), QAbstractSocket::ConnectedState);
    }

    // Connections beyond the cap of one address, or beyond the total, are refused at once
    // with 503; a closed connection frees its place.
    void connectionCaps()
    {
        ServiceOptions options = fastOptions();
        options.maxConnectionsPerAddress = 2;
        options.maxConnections = 3;
        Instance instance(options);
        const auto served = [](RawClient &raw) {
            raw.socket.write("GET /api/legal/catalog HTTP/1.1\r\nHost: x\r\n\r\n");
            return statusOf(raw.answer());
        };
        const QHostAddress other("127.0.0.2");
        auto first = std::make_unique<RawClient>(instance.port);
        RawClient second(instance.port);
        QCOMPARE(served(*first), 200);
        QCOMPARE(served(second), 200);
        RawClient third(instance.port);
        const QByteArray refused = third.answer();
        QCOMPARE(statusOf(refused), 503);
        QCOMPARE(codeOf(refused), "server.busy");
        QVERIFY(refused.contains("Retry-After: "));
        QVERIFY(third.waitClosed());

        RawClient elsewhere(instance.port, other);
        QCOMPARE(served(elsewhere), 200);
        RawClient overTotal(instance.port, other);
        QCOMPARE(statusOf(overTotal.answer()), 503);

        first.reset();
        QTest::qWait(200);
        RawClient again(instance.port);
        QCOMPARE(served(again), 200);
    }

    void demoSeedingAndRestart()
    {
        QTemporaryDir dir;
        ServiceOptions options = fastOptions();
        options.seedDemo = true;
        options.demoPassword = "demo password from env";
        QByteArray access;
        const auto database = std::make_shared<TestDatabase>();
        {
            Instance first(options, dir.path(), database);
            QCOMPARE(first.core.demoAccounts().size(), 3);
            for (const char *name : {"demo", "ayse", "mert"}) {
                const HttpResult login = first.client->post(
                    "/api/auth/login", {{"identifier", name}, {"password", "demo password from env"}});
                QCOMPARE(login.status, 200);
                access = token(login.json);
            }
            for (const char *file : {"signing.key", "parlora.sqlite3"}) {
                if (TestDatabase::postgres() && QLatin1String(file) == QLatin1String("parlora.sqlite3"))
                    continue;
                QCOMPARE(QFile::permissions(dir.filePath(file)),
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                             QFileDevice::WriteUser);
            }
        }
        // Restart on the same directory: schema kept, secret kept (old tokens valid),
        // a generated password replaces the old one.
        options.demoPassword.clear();
        Instance second(options, dir.path(), database);
        QVERIFY(second.port != 0);
        QCOMPARE(second.client->get("/api/users/me", access).status, 200);
        const QString generated = second.core.demoAccounts().first().password;
        QVERIFY(generated.size() >= 16);
        QCOMPARE(
            second.client->post("/api/auth/login", {{"identifier", "demo"}, {"password", generated}}).status,
            200);
        QCOMPARE(
            second.client
                ->post("/api/auth/login", {{"identifier", "demo"}, {"password", "demo password from env"}})
                .status,
            401);

        // Every workspace of the demo user has something to show, once after two starts: a
        // friend, a request from mert with its unread item, a direct and a group conversation
        // with some history.
        const QByteArray demo = token(
            second.client->post("/api/auth/login", {{"identifier", "demo"}, {"password", generated}}).json);
        const QJsonObject friends = second.client->get("/api/friends", demo).json;
        QCOMPARE(friends["friends"].toArray().size(), 1);
        QCOMPARE(friends["friends"][0]["username"].toString(), "ayse");
        QCOMPARE(friends["incomingRequests"].toArray().size(), 1);
        QCOMPARE(friends["incomingRequests"][0]["user"]["username"].toString(), "mert");
        const QJsonArray items = second.client->get("/api/notifications", demo).array();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first()["type"].toString(), "friend_request_received");
        QCOMPARE(items.first()["friendshipId"], friends["incomingRequests"][0]["friendshipId"]);
        QStringList types;
        const QJsonArray conversations = second.client->get("/api/conversations", demo).array();
        for (const QJsonValue &conversation : conversations) {
            types.append(conversation["type"].toString());
            const QString id = conversation["id"].toString();
            const QJsonArray history =
                second.client->get("/api/conversations/" + id + "/messages", demo).json["messages"].toArray();
            QCOMPARE(history.size(), 4);
            QVERIFY(history.first()["createdAt"].toString() < history.last()["createdAt"].toString());
        }
        types.sort();
        QCOMPARE(types, (QStringList{"direct", "group"}));
    }

    void schemaIsVersioned()
    {
        Database db;
        QVERIFY(db.open(m_service->database->urlIn(m_service->dataDir)));
        QSqlQuery query = db.prepare("SELECT MAX(version) FROM schema_version");
        Database::exec(query);
        QVERIFY(query.next());
        QVERIFY(query.value(0).toInt() >= 2);
        // Tokens are kept only as hashes.
        query = db.prepare(
            TestDatabase::postgres()
                ? "SELECT pg_typeof(token_hash)::text, octet_length(token_hash) FROM refresh_tokens LIMIT 1"
                : "SELECT typeof(token_hash), length(token_hash) FROM refresh_tokens LIMIT 1");
        Database::exec(query);
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), TestDatabase::postgres() ? "bytea" : "blob");
        QCOMPARE(query.value(1).toInt(), 32);
    }

    // A failed statement names itself and its error's class, never the values the driver
    // quotes (a unique violation would name the e-mail address in the log).
    void databaseErrorsHideValues()
    {
        QCOMPARE(client()
                     .post("/api/auth/register", registration("taken.one", "Secret.Person@example.com"))
                     .status,
                 201);
        QCOMPARE(client().post("/api/auth/register", registration("taken.two")).status, 201);
        const QString email = QStringLiteral("secret.person@example.com");
        Database db;
        QVERIFY(db.open(m_service->database->urlIn(m_service->dataDir)));
        QSqlQuery query = db.prepare("UPDATE users SET email_normalized = ? WHERE username = ?");
        query.addBindValue(email);
        query.addBindValue(QStringLiteral("taken.two"));
        try {
            Database::exec(query);
            QFAIL("a duplicate e-mail address was stored");
        } catch (const DatabaseError &e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(!text.contains(email, Qt::CaseInsensitive), qPrintable(text));
            QVERIFY2(text.contains("UPDATE users SET email_normalized"), qPrintable(text));
        }
    }

    void databaseUrls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("display");
        QTest::newRow("sqlite") << "sqlite:/var/lib/parlora/db.sqlite3" << true
                                << "sqlite:/var/lib/parlora/db.sqlite3";
        QTest::newRow("postgresql") << "postgresql://parlora:secret@db.internal:6543/chat" << true
                                    << "postgresql://parlora@db.internal:6543/chat";
        QTest::newRow("default port")
            << "postgres://parlora@127.0.0.1/chat" << true << "postgresql://parlora@127.0.0.1:5432/chat";
        QTest::newRow("no database") << "postgresql://parlora@127.0.0.1:5432" << false << "";
        QTest::newRow("no path") << "sqlite:" << false << "";
        QTest::newRow("other scheme") << "mysql://root@127.0.0.1/chat" << false << "";
        QTest::newRow("bare path") << "/tmp/parlora.sqlite3" << false << "";
    }

    // The password never shows in the URL told in messages.
    void databaseUrls()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, display);
        QString error;
        const auto url = DatabaseUrl::parse(text, &error);
        QCOMPARE(url.has_value(), valid);
        QCOMPARE(error.isEmpty(), valid);
        if (url)
            QCOMPARE(url->display(), display);
    }

    // The dialect's counter hands out each value once, in order, to every connection.
    void sequencesCountUp()
    {
        Database first, second;
        const DatabaseUrl url = m_service->database->urlIn(m_service->dataDir);
        QVERIFY(first.open(url));
        QVERIFY(second.open(url));
        for (const QString &sql : first.dialect().createSequence("test_order"))
            first.execute(sql);
        QList<qint64> values;
        for (Database *db : {&first, &second, &second, &first}) {
            Transaction transaction(*db);
            QSqlQuery query = db->prepare(db->dialect().nextSequenceValue("test_order"));
            Database::exec(query);
            QVERIFY(query.next());
            values.append(query.value(0).toLongLong());
            query.finish();
            transaction.commit();
        }
        QCOMPARE(values, (QList<qint64>{1, 2, 3, 4}));
    }

    void refusesNewerSchema()
    {
        QTemporaryDir dir;
        const auto database = std::make_shared<TestDatabase>();
        {
            Instance first(fastOptions(), dir.path(), database);
            QVERIFY(first.port != 0);
        }
        {
            Database db;
            QVERIFY(db.open(database->urlIn(dir.path())));
            QSqlQuery query =
                db.prepare("INSERT INTO schema_version (version, applied_at) VALUES (9999, 'future')");
            Database::exec(query);
        }
        ServiceCore core;
        QCOMPARE(core.start(QHostAddress::LocalHost, 0, dir.path(), database->apply(fastOptions())),
                 quint16(0));
        QVERIFY2(core.errorString().contains("newer"), qPrintable(core.errorString()));
    }

    void startFailsCleanly()
    {
        // A data directory path that is a file.
        QTemporaryDir dir;
        QFile file(dir.filePath("not-a-dir"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ServiceCore core;
        QCOMPARE(core.start(QHostAddress::LocalHost, 0, file.fileName(), fastOptions()), quint16(0));
        QVERIFY(!core.errorString().isEmpty());
        QVERIFY(!core.isRunning());
    }

private:
    ServiceClient &client() { return *m_service->client; }
    std::unique_ptr<Instance> m_service;
};

QTEST_GUILESS_MAIN(TestServiceApi)
#include "tst_service_api.moc"
