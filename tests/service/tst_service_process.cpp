// The parlora-service executable: first stdout line, a real request, the ban
// command against the running instance's data (which also ends the user's live hub
// connection), and a clean exit on SIGTERM.

#include "ServiceClient.h"
#include "TestDatabase.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <csignal>

// The service's first line: the loopback port it listens on.
static const QRegularExpression &listeningLine()
{
    static const QRegularExpression pattern(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    return pattern;
}

class TestServiceProcess : public QObject
{
    Q_OBJECT

private:
    // The service's database: nothing (SQLite in the data directory) or --database URL.
    static QStringList databaseArguments(const TestDatabase &database)
    {
        // When TestDatabase names a database URL, the service and every admin command get the same
        // --database value, so all of them work on one store.
        if (const auto url = database.url())
            return {"--database", url->display()};
        return {};
    }

private slots:
    void initTestCase()
    {
        // Every test here needs a database. When TestDatabase reports a reason none is available,
        // the whole case is skipped.
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void runsBansAndStops()
    {
        TestDatabase database;
        QTemporaryDir dir;
        QProcess service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The demo password comes from the environment, so the test can log in with a known value
        // and later check that it appears in neither output stream.
        env.insert("PARLORA_DEMO_PASSWORD", "password-from-env");
        service.setProcessEnvironment(env);
        // Separate channels keep stdout, which starts with the listening line, apart from stderr,
        // whose request log is read after exit.
        service.setProcessChannelMode(QProcess::SeparateChannels);
        // Port 0 lets the system pick a free port; the real one is only known from the first
        // stdout line.
        service.start(PARLORA_SERVICE_EXECUTABLE,
                      QStringList{"--listen", "127.0.0.1:0", "--data", dir.filePath("data"), "--demo"} +
                          databaseArguments(database));
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 30000);
        const QString first = QString::fromUtf8(service.readLine()).trimmed();
        const QRegularExpressionMatch match = listeningLine().match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        // toUShort gives 0 when the digits do not parse, and the next check rejects that.
        const quint16 port = match.captured(1).toUShort();
        QVERIFY(port != 0);

        ServiceClient client(port);
        const HttpResult login =
            client.post("/api/auth/login", {{"identifier", "demo"}, {"password", "password-from-env"}});
        QCOMPARE(login.status, 200);
        const QByteArray access = login.json.value("accessToken").toString().toLatin1();
        QCOMPARE(client.get("/api/users/me", access).status, 200);
        // The token in this query string is a marker: the log check at the end expects neither it
        // nor the query to be written.
        QCOMPARE(client.get("/api/legal/catalog?access_token=secret-in-query").status, 200);

        // A live hub connection of the user.
        const HttpResult negotiated =
            client.send("POST", "/hubs/chat/negotiate?negotiateVersion=1", {}, access);
        QCOMPARE(negotiated.status, 200);
        QUrlQuery hubQuery;
        hubQuery.addQueryItem("id", negotiated.json.value("connectionToken").toString());
        hubQuery.addQueryItem("access_token", QString::fromLatin1(access));
        QUrl hubUrl(QStringLiteral("ws://127.0.0.1:%1/hubs/chat").arg(port));
        hubUrl.setQuery(hubQuery);
        QWebSocket hub;
        QString received;
        connect(&hub, &QWebSocket::textMessageReceived, this,
                [&received](const QString &text) { received += text; });
        hub.open(hubUrl);
        QTRY_COMPARE_WITH_TIMEOUT(hub.state(), QAbstractSocket::ConnectedState, 10000);
        // This is the hub's JSON protocol handshake. Every frame ends with the 0x1e record
        // separator, and an accepted handshake is answered with an empty object, which the next
        // line waits for.
        hub.sendTextMessage(QStringLiteral("{\"protocol\":\"json\",\"version\":1}\x1e"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringLiteral("{}\x1e"), 10000);

        // The admin command works on the same database while the service runs.
        QProcess admin;
        // A second process on the same --data directory and database runs the command without
        // --listen and exits. Exit code 0 means the ban was stored.
        admin.start(PARLORA_SERVICE_EXECUTABLE,
                    QStringList{"--data", dir.filePath("data"), "ban-user", "demo", "--reason", "test"} +
                        databaseArguments(database));
        QVERIFY(admin.waitForFinished(30000));
        QCOMPARE(admin.exitCode(), 0);
        const HttpResult banned = client.get("/api/users/me", access);
        // The access token issued before the ban is now refused with 403, with a message naming
        // the platform-wide ban.
        QCOMPARE(banned.status, 403);
        QVERIFY(banned.json.value("message").toString().contains("platform-wide"));
        // The running service noticed the ban: a final Close message, then the socket closes.
        QTRY_COMPARE_WITH_TIMEOUT(hub.state(), QAbstractSocket::UnconnectedState, 10000);
        // Frames are split on the record separator, dropping the empty piece after the final one.
        // The last frame is the close, message type 7 in the hub protocol.
        const QJsonObject close =
            QJsonDocument::fromJson(received.split(QChar(0x1e), Qt::SkipEmptyParts).last().toUtf8()).object();
        QCOMPARE(close.value("type").toInt(), 7);
        QVERIFY2(close.value("error").toString().contains("platform-wide"), qPrintable(received));
        // The close frame carries no allowReconnect field at all.
        QVERIFY(!close.contains("allowReconnect"));

        // Unbanning an unknown user must fail with exit code 1. The QProcess object is reused once
        // its previous run has finished.
        admin.start(PARLORA_SERVICE_EXECUTABLE,
                    QStringList{"--data", dir.filePath("data"), "unban-user", "nobody"} +
                        databaseArguments(database));
        QVERIFY(admin.waitForFinished(30000));
        QCOMPARE(admin.exitCode(), 1);

        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        // After SIGTERM the service has to exit normally with code 0 within 30 s, not die from the
        // signal.
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);

        // One log line per request, never a token or password.
        const QByteArray log = service.readAllStandardError();
        QVERIFY2(log.contains("POST /api/auth/login 200"), log.constData());
        // A log line holds the method, the path without its query, and the status; this 403 is the
        // call made after the ban.
        QVERIFY(log.contains("GET /api/users/me 403"));
        QVERIFY(log.contains("GET /api/legal/catalog 200"));
        QVERIFY(!log.contains("secret-in-query"));
        QVERIFY(!log.contains(access));
        QVERIFY(!log.contains("password-from-env"));
        // With the password from the environment it is not printed.
        QVERIFY(!service.readAllStandardOutput().contains("password-from-env"));
    }

    void tokenLifetimesFromTheCommandLine()
    {
        TestDatabase database;
        QTemporaryDir dir;
        QProcess service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PARLORA_DEMO_PASSWORD", "password-from-env");
        service.setProcessEnvironment(env);
        // Both lifetimes are set to 1, and the 2.1 s wait below is expected to outlast both
        // tokens.
        service.start(PARLORA_SERVICE_EXECUTABLE,
                      QStringList{"--listen", "127.0.0.1:0", "--data", dir.filePath("data"), "--demo",
                                  "--access-token-ttl", "1", "--refresh-token-ttl", "1"} +
                          databaseArguments(database));
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 30000);
        const QRegularExpressionMatch match =
            listeningLine().match(QString::fromUtf8(service.readLine()).trimmed());
        QVERIFY(match.hasMatch());
        ServiceClient client(match.captured(1).toUShort());
        const HttpResult login =
            client.post("/api/auth/login", {{"identifier", "demo"}, {"password", "password-from-env"}});
        QCOMPARE(login.status, 200);
        const QByteArray access = login.json.value("accessToken").toString().toLatin1();
        QTest::qWait(2100);
        // Both tokens have run out: the call and the renewal are refused.
        QCOMPARE(client.get("/api/users/me", access).status, 401);
        // The refresh token from the same login is sent as `token` and must be refused too, so a
        // session cannot be renewed once it has run out.
        QCOMPARE(client.post("/api/auth/refresh", {{"token", login.json.value("refreshToken")}}).status, 401);
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(30000));
    }

    // Three bad command lines are each expected to end with exit code 1: a listen value that is
    // not host:port, no --data, and an access-token lifetime of zero.
    void rejectsBadArguments()
    {
        QProcess service;
        service.start(PARLORA_SERVICE_EXECUTABLE, {"--listen", "nonsense", "--data", "/tmp/unused"});
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 1);
        service.start(PARLORA_SERVICE_EXECUTABLE, {"--listen", "127.0.0.1:0"});
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 1);
        service.start(PARLORA_SERVICE_EXECUTABLE,
                      {"--listen", "127.0.0.1:0", "--data", "/tmp/unused", "--access-token-ttl", "0"});
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestServiceProcess)
#include "tst_service_process.moc"
