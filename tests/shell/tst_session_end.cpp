// A session the service no longer renews ends with the forced sign-out, whichever part
// of the client meets the refusal first: a REST call, the hub start, or the connection
// banner's reconnect. Runs the client generation against parlora-service on loopback
// with one-second access tokens, so every use renews the token first.

#include "SessionFixture.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "shell/ClientApp.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace parlora::service;
using namespace std::chrono_literals;

namespace {

void rotateElsewhere(const QUrl &origin, const QString &refreshToken)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin.toString() + QStringLiteral("/api/auth/refresh")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.post(
        request, QJsonDocument(QJsonObject{{"token", refreshToken}}).toJson(QJsonDocument::Compact));
    QCoro::waitFor(qCoro(reply).waitForFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete reply;
}

} // namespace

class SessionEndTest : public QObject
{
    Q_OBJECT

private slots:
    void refusedRenewalSignsOut_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("refusal");
        for (const char *entry : {"api call", "hub start", "reconnect button"}) {
            for (const char *refusal : {"refresh token expired", "refresh token used elsewhere", "banned"})
                QTest::addRow("%s, %s", entry, refusal)
                    << QString::fromLatin1(entry) << QString::fromLatin1(refusal);
        }
    }

    void refusedRenewalSignsOut()
    {
        QFETCH(QString, entry);
        QFETCH(QString, refusal);
        const bool expires = refusal == QLatin1String("refresh token expired");
        ServiceOptions options = fastServiceOptions();
        options.accessTokenLifetime = 1s; // inside every margin: each use renews the token
        if (expires)
            options.refreshTokenLifetime = 2s;
        ServiceInstance service(options);
        QVERIFY(service.port != 0);

        // A stored session, as a previous run of the client left it.
        SessionStorage storage;
        InMemoryCredentialStore credentials;
        const QString name = QStringLiteral("ender");
        {
            ClientObjects boot(service.origin, &storage, &credentials);
            const ApiResult<AuthResult> auth =
                QCoro::waitFor(boot.api.auth().registerAccount(registration(name)));
            QVERIFY(auth);
            QVERIFY(QCoro::waitFor(boot.session.setAuth(auth->user, auth->accessToken, auth->refreshToken)));
        }

        QQuickWindow window;
        AppConfig config = AppConfig::compiledIn();
        config.apiOrigin = service.origin;
        ClientEnvironment env{config, nullptr, &window, nullptr};
        env.storage = &storage;
        env.credentials = &credentials;
        ClientApp app(env);
        QSignalSpy rebuild(&app, &ClientApp::reloadRequested);
        QVERIFY(app.start());
        // The main layout starts the hub; its start renews the short-lived token.
        QTRY_COMPARE_WITH_TIMEOUT(app.connection()->status(), ConnectionStore::Connected, 10000);
        QVERIFY(app.session()->isAuthenticated());
        // Connecting publishes the presence, which renews the token once more: wait for it,
        // so that the refresh token read below is the current one.
        QTRY_COMPARE(app.session()->user()->status, PresenceStatus::Online);

        if (entry != QLatin1String("api call")) {
            // The connection is gone (the banner shows its reconnect button).
            QVERIFY(QCoro::waitFor(app.realtime()->stopSignalR().then([] { return true; })));
            QCOMPARE(app.connection()->status(), ConnectionStore::Disconnected);
        }

        // From now on the service refuses to renew the session.
        if (expires)
            QTest::qWait(2100);
        else if (refusal == QLatin1String("banned"))
            QVERIFY(service.core.banUser(name));
        else
            rotateElsewhere(service.origin, credentials.values.value(QStringLiteral("refreshToken")));

        if (entry == QLatin1String("api call")) {
            QVERIFY(!QCoro::waitFor(app.api()->users().getMe()));
        } else if (entry == QLatin1String("hub start")) {
            QVERIFY(QCoro::waitFor(app.realtime()->startSignalR().then([] { return true; })));
        } else {
            auto *button = app.rootItem()->findChild<QQuickItem *>(QStringLiteral("reconnectButton"));
            QVERIFY(button && button->isVisible() && button->isEnabled());
            QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        }

        // One forced sign-out: the stored session is gone and the client is rebuilt once.
        QTRY_COMPARE(rebuild.size(), 1);
        QVERIFY(!app.session()->isAuthenticated());
        QVERIFY(credentials.values.isEmpty());
        QVERIFY(!storage.contains(QStringLiteral("user")));
        QCOMPARE(app.connection()->status(), ConnectionStore::Disconnected);
        QTRY_VERIFY(!app.realtime()->manualReconnectRunning());
        QTest::qWait(100);
        QCOMPARE(rebuild.size(), 1);
    }
};

QTEST_MAIN(SessionEndTest)
#include "tst_session_end.moc"
