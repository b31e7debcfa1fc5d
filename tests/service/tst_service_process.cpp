// The parlora-service executable: first stdout line, a real request, the ban
// command against the running instance's data, and a clean exit on SIGTERM.

#include "ServiceClient.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestServiceProcess : public QObject
{
    Q_OBJECT

private slots:
    void runsBansAndStops()
    {
        QTemporaryDir dir;
        QProcess service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PARLORA_DEMO_PASSWORD", "password-from-env");
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::SeparateChannels);
        service.start(PARLORA_SERVICE_EXECUTABLE,
                      {"--listen", "127.0.0.1:0", "--data", dir.filePath("data"), "--demo"});
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 30000);
        const QString first = QString::fromUtf8(service.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression("^listening on http://127\\.0\\.0\\.1:(\\d+)$").match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        const quint16 port = match.captured(1).toUShort();
        QVERIFY(port != 0);

        ServiceClient client(port);
        const HttpResult login =
            client.post("/api/auth/login", {{"identifier", "demo"}, {"password", "password-from-env"}});
        QCOMPARE(login.status, 200);
        const QByteArray access = login.json.value("accessToken").toString().toLatin1();
        QCOMPARE(client.get("/api/users/me", access).status, 200);
        QCOMPARE(client.get("/api/legal/catalog?access_token=secret-in-query").status, 200);

        // The admin command works on the same database while the service runs.
        QProcess admin;
        admin.start(PARLORA_SERVICE_EXECUTABLE,
                    {"--data", dir.filePath("data"), "ban-user", "demo", "--reason", "test"});
        QVERIFY(admin.waitForFinished(30000));
        QCOMPARE(admin.exitCode(), 0);
        const HttpResult banned = client.get("/api/users/me", access);
        QCOMPARE(banned.status, 403);
        QVERIFY(banned.json.value("message").toString().contains("platform-wide"));

        admin.start(PARLORA_SERVICE_EXECUTABLE, {"--data", dir.filePath("data"), "unban-user", "nobody"});
        QVERIFY(admin.waitForFinished(30000));
        QCOMPARE(admin.exitCode(), 1);

        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);

        // One log line per request, never a token or password.
        const QByteArray log = service.readAllStandardError();
        QVERIFY2(log.contains("POST /api/auth/login 200"), log.constData());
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
        QTemporaryDir dir;
        QProcess service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PARLORA_DEMO_PASSWORD", "password-from-env");
        service.setProcessEnvironment(env);
        service.start(PARLORA_SERVICE_EXECUTABLE,
                      {"--listen", "127.0.0.1:0", "--data", dir.filePath("data"), "--demo",
                       "--access-token-ttl", "1", "--refresh-token-ttl", "1"});
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 30000);
        const QRegularExpressionMatch match =
            QRegularExpression("^listening on http://127\\.0\\.0\\.1:(\\d+)$")
                .match(QString::fromUtf8(service.readLine()).trimmed());
        QVERIFY(match.hasMatch());
        ServiceClient client(match.captured(1).toUShort());
        const HttpResult login =
            client.post("/api/auth/login", {{"identifier", "demo"}, {"password", "password-from-env"}});
        QCOMPARE(login.status, 200);
        const QByteArray access = login.json.value("accessToken").toString().toLatin1();
        QTest::qWait(2100);
        // Both tokens have run out: the call and the renewal are refused.
        QCOMPARE(client.get("/api/users/me", access).status, 401);
        QCOMPARE(client.post("/api/auth/refresh", {{"token", login.json.value("refreshToken")}}).status, 401);
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(30000));
    }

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
