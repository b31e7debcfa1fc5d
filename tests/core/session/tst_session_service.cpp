// Sign-in, restore, refresh, forced sign-out, ban and handoff end to end against
// parlora-service on a free loopback port.

#include "SessionFixture.h"
#include "session/HandoffExchange.h"
#include "session/LoginForm.h"

#include <QAbstractItemModelTester>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace parlora::service;
using namespace std::chrono_literals;

namespace {

// A raw call beside the client (another device of the same user).
QJsonObject rawPost(const QUrl &origin, const QString &path, const QJsonObject &body,
                    const QString &token = {})
{
    // Each call has its own network manager, separate from the client, and waits until the reply
    // is finished.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin.toString() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Without a token the request goes out with no Authorization header.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QCoro::waitFor(qCoro(reply).waitForFinished());
    // A body that is not a JSON object comes back as an empty object, so callers see missing
    // fields instead of a crash.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    // The reply was created by this function's own manager, and it is deleted here once its body
    // has been read.
    delete reply;
    return answer;
}

// Coroutines the tests start and leave running; each notes when it has ended.
QCoro::Task<> refreshIn(SessionStore *session, bool *done)
{
    // The caller keeps the returned task and watches the done flag, which is set only after the
    // awaited call has fully returned.
    co_await session->refreshSession();
    *done = true;
}

QCoro::Task<> signInIn(SessionStore *session, AuthResult auth, bool *done)
{
    // The auth result is taken by value, so the coroutine keeps its own copy while it is
    // suspended.
    co_await session->setAuth(auth.user, auth.accessToken, auth.refreshToken);
    *done = true;
}

QCoro::Task<> logoutIn(SessionStore *session, bool *done)
{
    // Paired with the other helpers so a test can run a sign-out at the same time as a held token
    // write.
    co_await session->logout();
    *done = true;
}

} // namespace

class TestSessionService : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    // One temporary directory serves the whole run; init picks a file inside it for each test.
    QTemporaryDir m_storageDir;
    std::unique_ptr<ClientStorage> m_storage;
    // Shared by every client a test creates, so a second client sees the tokens the first one
    // stored, which is how a restart is simulated.
    InMemoryCredentialStore m_credentials;
    // Advanced only by nextName; it also names the storage file in init.
    int m_serial = 0;

    // Names are unique across the run because all tests register against the same service
    // instance.
    QString nextName() { return QStringLiteral("user%1").arg(++m_serial); }

    std::unique_ptr<ClientObjects> client()
    {
        // The client uses the fixture's storage and credential store rather than owning them, so
        // they outlive the client.
        return std::make_unique<ClientObjects>(m_service->origin, m_storage.get(), &m_credentials);
    }

    // Registers through the API and stores the session as the form would.
    AuthResult signUp(ClientObjects &c, const QString &name)
    {
        // The helper returns a value, so QVERIFY cannot be used inside it; a failed registration
        // aborts the run with qFatal instead.
        ApiResult<AuthResult> result = QCoro::waitFor(c.api.auth().registerAccount(registration(name)));
        if (!result)
            qFatal("registration failed: %s", qPrintable(result.error().code));
        QCoro::waitFor(c.session.setAuth(result->user, result->accessToken, result->refreshToken));
        return result.value();
    }

private slots:
    void initTestCase()
    {
        m_service = std::make_unique<ServiceInstance>();
        // A port of 0 means the service never started listening, and every later test would then
        // fail.
        QVERIFY(m_service->port != 0);
    }

    void init()
    {
        // The file name comes from the serial reached so far, so a test that drew a new name
        // leaves the next test a fresh storage file.
        m_storage = std::make_unique<ClientStorage>(m_storageDir.path(),
                                                    QStringLiteral("storage-%1.json").arg(m_serial));
        // The credential store is a member shared across tests, so it is emptied before each one.
        m_credentials.values.clear();
    }

    void registerThenSignInWithTheForm()
    {
        auto c = client();
        LoginForm form(&c->session, &c->api);
        // Entering registration starts the catalogue load, and the next check waits for it to
        // finish.
        form.switchMode(); // registration loads the catalogue once
        QVERIFY(form.registerMode());
        QTRY_VERIFY(form.legalLoaded());
        // The catalogue offers more than these two, but the form keeps only the documents that
        // must be accepted.
        QCOMPARE(form.documents()->count(), 2); // only the required documents
        QAbstractItemModelTester tester(form.documents(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        const QString name = nextName();
        form.setUsername(name);
        // A blank display name is left out of the request, and the service then uses the username
        // as the display name.
        form.setDisplayName(QStringLiteral("  "));
        form.setEmail(name + QStringLiteral("@example.com"));
        form.setPassword(QStringLiteral("correct horse"));
        // The first submit is refused before any request is sent, because no document has been
        // ticked yet.
        QVERIFY(!QCoro::waitFor(form.submitAsync()));
        QCOMPARE(form.formErrorKey(), QStringLiteral("login.error.legalAcceptanceRequired"));
        for (const LegalDocument &doc : form.documents()->documents())
            form.setAccepted(doc.slug, true);
        QSignalSpy signedIn(&c->session, &SessionStore::signedIn);
        QVERIFY(QCoro::waitFor(form.submitAsync()));
        QVERIFY(form.formError().isEmpty());
        QVERIFY(!form.busy());
        QCOMPARE(signedIn.size(), 1);
        QVERIFY(c->session.isAuthenticated());
        QCOMPARE(c->session.user()->username, name);
        QCOMPARE(c->session.user()->displayName,
                 name); // blank display name left out: the service defaults it
        QVERIFY(m_storage->contains(QStringLiteral("user")));
        QVERIFY(!m_credentials.values.value(QStringLiteral("accessToken")).isEmpty());
        // The refresh token is kept so it can be presented again after logout.
        const QString signedInRefresh = m_credentials.values.value(QStringLiteral("refreshToken"));
        QVERIFY(!signedInRefresh.isEmpty());

        QCoro::waitFor(c->session.logout());
        QVERIFY(!c->session.isAuthenticated());
        QVERIFY(m_credentials.values.isEmpty());
        // The service has ended the session: its refresh token is worthless now.
        QTRY_COMPARE(rawPost(m_service->origin, "/api/auth/refresh", {{"token", signedInRefresh}})
                         .value("code")
                         .toString(),
                     QStringLiteral("auth.refresh_token_invalid"));

        // Sign in again: the switch fills the identifier with the e-mail.
        form.switchMode();
        QCOMPARE(form.identifier(), name + QStringLiteral("@example.com"));
        form.setPassword(QStringLiteral("wrong password"));
        // A wrong password must not be treated as a lost session, so no reload request may follow.
        QSignalSpy reload(&c->session, &SessionStore::reloadRequested);
        QVERIFY(!QCoro::waitFor(form.submitAsync()));
        QCOMPARE(form.formErrorKey(), QStringLiteral("auth.invalid_credentials"));
        QVERIFY(!form.formError().isEmpty());
        QCOMPARE(reload.size(), 0); // a refused sign-in is not a lost session
        form.setPassword(QStringLiteral("correct horse"));
        QVERIFY(QCoro::waitFor(form.submitAsync()));
        QVERIFY(form.formErrorKey().isEmpty());
        QVERIFY(c->session.isAuthenticated());
    }

    void restartRestoresTheSession()
    {
        QString userId;
        {
            // The first client is destroyed at the end of this scope, while the storage and
            // credentials it wrote remain.
            auto c = client();
            userId = signUp(*c, nextName()).user.id;
        }
        auto restarted = client();
        QVERIFY(!restarted->session.isAuthenticated());
        // The restored token is still fresh, so the call after the restore works without any
        // refresh, as the final count confirms.
        QVERIFY(QCoro::waitFor(restarted->session.initFromStorage()));
        QCOMPARE(restarted->session.userId(), userId);
        const ApiResult<User> me = QCoro::waitFor(restarted->api.users().getMe());
        QVERIFY2(me, qPrintable(QStringLiteral("%1 %2 %3")
                                    .arg(me.error().status)
                                    .arg(me.error().detail, QString::fromUtf8(me.error().body))));
        QCOMPARE(me->id, userId);
        QCOMPARE(restarted->session.refreshRequestCount(), 0);
    }

    void expiringTokenIsRefreshedBeforeTheFirstCall()
    {
        ServiceOptions options = fastServiceOptions();
        // A 30 second lifetime is already inside the 45 second margin, so the token counts as
        // expiring the moment it is issued.
        options.accessTokenLifetime = 30s; // inside the REST client's 45 s margin from the start
        ServiceInstance shortLived(options);
        ClientObjects c(shortLived.origin, m_storage.get(), &m_credentials);
        ApiResult<AuthResult> auth = QCoro::waitFor(c.api.auth().registerAccount(registration(nextName())));
        QVERIFY(auth);
        QCoro::waitFor(c.session.setAuth(auth->user, auth->accessToken, auth->refreshToken));

        QList<int> statuses;
        connect(&c.api, &ApiClient::requestFinished, this,
                [&](const QByteArray &, const QString &, int status) { statuses << status; });
        // The client refreshes before sending, so the only finished request is a 200 and the
        // refresh count becomes one.
        QVERIFY(QCoro::waitFor(c.api.users().getMe()));
        QCOMPARE(c.session.refreshRequestCount(), 1);
        QCOMPARE(statuses, QList<int>{200}); // no 401 round trip
        // The refresh rotated the stored refresh token away from the one issued at registration.
        QVERIFY(m_credentials.values.value(QStringLiteral("refreshToken")) != auth->refreshToken);
    }

    void concurrentUnauthorizedCallsShareOneRefresh()
    {
        {
            auto c = client();
            signUp(*c, nextName());
        }
        // A token the client cannot read an expiry from is used until the service refuses it.
        m_credentials.values.insert(QStringLiteral("accessToken"), QStringLiteral("opaque-and-revoked"));
        auto c = client();
        QVERIFY(QCoro::waitFor(c->session.initFromStorage()));
        int restarts = 0;
        c->session.setRestartRealtimeHook([&]() -> QCoro::Task<> {
            ++restarts;
            co_return;
        });
        QSignalSpy reload(&c->session, &SessionStore::reloadRequested);

        // Both calls are started before either is awaited, so their 401s overlap and must share a
        // single refresh.
        auto first = c->api.users().getMe();
        auto second = c->api.users().getMe();
        QVERIFY(QCoro::waitFor(first));
        QVERIFY(QCoro::waitFor(second));
        QCOMPARE(c->session.refreshRequestCount(), 1);
        // Four requests go out: each call's first attempt and its retry with the new token; the
        // refresh request is counted separately by the session.
        QCOMPARE(c->api.requestsSent(), 4); // two first attempts, two retries
        // Both callers ask for the realtime restart, and it runs once.
        QCOMPARE(restarts, 1);              // the restart asked by both callers runs once
        QCOMPARE(reload.size(), 0);
        QVERIFY(c->session.isAuthenticated());
    }

    void revokedRefreshTokenSignsOut()
    {
        AuthResult auth;
        {
            auto c = client();
            auth = signUp(*c, nextName());
        }
        // Another device used the refresh token: the rotation makes the stored one stale.
        QVERIFY(!rawPost(m_service->origin, "/api/auth/refresh", {{"token", auth.refreshToken}})
                     .value("accessToken")
                     .toString()
                     .isEmpty());
        m_credentials.values.insert(QStringLiteral("accessToken"), QStringLiteral("opaque-and-revoked"));
        auto c = client();
        // The restore succeeds because it only reads stored values; the stale tokens surface only
        // on the first call.
        QVERIFY(QCoro::waitFor(c->session.initFromStorage()));
        int hubStops = 0;
        c->session.setStopRealtimeHook([&]() -> QCoro::Task<> {
            ++hubStops;
            co_return;
        });
        QSignalSpy reload(&c->session, &SessionStore::reloadRequested);
        QSignalSpy signedOut(&c->session, &SessionStore::signedOut);

        const ApiResult<User> me = QCoro::waitFor(c->api.users().getMe());
        QVERIFY(!me);
        // The 401 still reaches the caller once the renewal is refused, and the session then signs
        // out: one reload request, one signedOut, one realtime stop, with the stored user and
        // tokens cleared.
        QCOMPARE(me.error().status, 401);
        QCOMPARE(reload.size(), 1);
        QCOMPARE(signedOut.size(), 1);
        QCOMPARE(hubStops, 1);
        QVERIFY(!c->session.isAuthenticated());
        QVERIFY(!m_storage->contains(QStringLiteral("user")));
        QVERIFY(m_credentials.values.isEmpty());

        // After the rebuild the restore finds nothing.
        auto rebuilt = client();
        // Nothing is left for a rebuilt client, so its restore reports signed out.
        QVERIFY(!QCoro::waitFor(rebuilt->session.initFromStorage()));
    }

    void simultaneousRefusalsEndTheSessionOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401s, renewal refused") << 401;
        QTest::newRow("403s, banned platform-wide") << 403;
    }
    void simultaneousRefusalsEndTheSessionOnce()
    {
        QFETCH(int, status);
        const QString name = nextName();
        AuthResult auth;
        {
            auto c = client();
            auth = signUp(*c, name);
        }
        // The 401 case mirrors the revoked-token setup; the 403 case bans the user on the service
        // instead.
        if (status == 401) {
            // The stored refresh token was used elsewhere, and the access token is refused.
            rawPost(m_service->origin, "/api/auth/refresh", {{"token", auth.refreshToken}});
            m_credentials.values.insert(QStringLiteral("accessToken"), QStringLiteral("opaque-and-revoked"));
        } else {
            QVERIFY(m_service->core.banUser(name));
        }
        auto c = client();
        QVERIFY(QCoro::waitFor(c->session.initFromStorage()));
        int hubStops = 0;
        c->session.setStopRealtimeHook([&hubStops]() -> QCoro::Task<> {
            ++hubStops;
            co_return;
        });
        QSignalSpy reload(&c->session, &SessionStore::reloadRequested);
        QSignalSpy signedOut(&c->session, &SessionStore::signedOut);
        QList<int> statuses;
        connect(&c->api, &ApiClient::requestFinished, this,
                [&statuses](const QByteArray &, const QString &, int answer) { statuses << answer; });

        // Three calls are in flight at once, so three refusals arrive together and must still end
        // the session just once.
        auto first = c->api.users().getMe();
        auto second = c->api.users().getMe();
        auto third = c->api.users().getMe();
        QVERIFY(!QCoro::waitFor(first));
        QVERIFY(!QCoro::waitFor(second));
        QVERIFY(!QCoro::waitFor(third));
        // Each call finishes with exactly one refused status: once the renewal is refused, no
        // retries go out, and on a 403 nothing is retried.
        QCOMPARE(statuses, QList<int>(3, status));
        // A short wait lets any late second sign-out appear before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(reload.size(), 1);
        QCOMPARE(signedOut.size(), 1);
        QCOMPARE(hubStops, 1);
        QVERIFY(m_credentials.values.isEmpty());
    }

    void signOutWinsOverATokenWriteInFlight_data()
    {
        QTest::addColumn<bool>("refresh"); // false: a sign-in is storing its tokens
        QTest::newRow("refresh answered just before the sign-out") << true;
        QTest::newRow("sign-in still storing its tokens") << false;
    }
    void signOutWinsOverATokenWriteInFlight()
    {
        QFETCH(bool, refresh);
        // This store can hold writes, and it records in started the order in which operations
        // began.
        GatedCredentialStore credentials;
        ClientObjects c(m_service->origin, m_storage.get(), &credentials);
        const ApiResult<AuthResult> auth =
            QCoro::waitFor(c.api.auth().registerAccount(registration(nextName())));
        QVERIFY(auth);
        // Only the refresh case starts signed in; in the sign-in case the held task itself is the
        // one storing the first tokens.
        if (refresh)
            QVERIFY(QCoro::waitFor(c.session.setAuth(auth->user, auth->accessToken, auth->refreshToken)));
        QSignalSpy signedIn(&c.session, &SessionStore::signedIn);
        QSignalSpy authentication(&c.session, &SessionStore::isAuthenticatedChanged);

        // The keychain is slow: the tokens of the refresh (or sign-in) are being written...
        credentials.hold = true;
        bool heldDone = false;
        // Both tasks are kept in variables so they keep running after this statement.
        QCoro::Task<> held =
            refresh ? refreshIn(&c.session, &heldDone) : signInIn(&c.session, auth.value(), &heldDone);
        // Waits until a token write is actually blocked inside the store before the sign-out
        // starts.
        QTRY_VERIFY(credentials.heldCount() > 0);
        // ...when the user signs out.
        credentials.started << QStringLiteral("sign-out");
        bool outDone = false;
        QCoro::Task<> out = logoutIn(&c.session, &outDone);
        // Releasing the gate lets the held write and the sign-out finish in whatever order the
        // store allows.
        credentials.release();
        QTRY_VERIFY(heldDone && outDone);

        // Nothing reached the keychain after the sign-out began but its removals, and the
        // session stays ended.
        const QStringList started = credentials.started;
        // After the marker only the two removals may appear, so a token write that finished late
        // could not bring the signed-out session back.
        QCOMPARE(started.mid(started.indexOf(QStringLiteral("sign-out")) + 1),
                 (QStringList{"remove accessToken", "remove refreshToken"}));
        QVERIFY(credentials.values.isEmpty());
        QCOMPARE(signedIn.size(), 0);
        // In the refresh case the session was signed in, so the sign-out changes authentication
        // once; the held sign-in never signs in, so nothing changes at all.
        QCOMPARE(authentication.size(), refresh ? 1 : 0); // only the sign-out itself
        QVERIFY(!c.session.isAuthenticated());
        QVERIFY(!m_storage->contains(QStringLiteral("user")));
    }

    void changedLegalVersionRefusesRegistration()
    {
        // This test edits the service database, so it runs its own instance rather than the shared
        // one.
        ServiceInstance service; // publishes a new version: keep it away from the other tests
        auto c = std::make_unique<ClientObjects>(service.origin, m_storage.get(), &m_credentials);
        LoginForm form(&c->session, &c->api);
        form.switchMode();
        QTRY_VERIFY(form.legalLoaded());
        for (const LegalDocument &doc : form.documents()->documents())
            form.setAccepted(doc.slug, true);

        {
            // A named connection opens the service's SQLite file directly to change a document's
            // version behind the service.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("publish"));
            db.setDatabaseName(QDir(service.dir.path()).filePath(QStringLiteral("parlora.sqlite3")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral(
                "UPDATE legal_documents SET version = '2026-07-01' WHERE slug = 'terms-of-service'")));
            db.close();
        }
        // The connection is removed only after the scope above has destroyed the database and
        // query objects that used it.
        QSqlDatabase::removeDatabase(QStringLiteral("publish"));

        // Reloading the catalogue brings in the new version, which the earlier ticks did not
        // accept.
        QVERIFY(QCoro::waitFor(form.loadCatalogAsync()));
        const QString name = nextName();
        form.setUsername(name);
        form.setEmail(name + QStringLiteral("@example.com"));
        form.setPassword(QStringLiteral("correct horse"));
        const int sent = c->api.requestsSent();
        // The stale acceptance is caught locally, so the submit fails without sending a request.
        QVERIFY(!QCoro::waitFor(form.submitAsync()));
        QCOMPARE(form.formErrorKey(), QStringLiteral("login.error.legalAcceptanceRequired"));
        QCOMPARE(c->api.requestsSent(), sent); // nothing was sent
        QVERIFY(!c->session.isAuthenticated());

        // Ticking again records the new version and registration goes through.
        form.setAccepted(QStringLiteral("terms-of-service"), true);
        QVERIFY(QCoro::waitFor(form.submitAsync()));
    }

    void platformBanClearsTheStoredSession()
    {
        auto c = client();
        const QString name = nextName();
        signUp(*c, name);
        // Banning the user on the service makes the next call with the existing token answer 403.
        QVERIFY(m_service->core.banUser(name));
        QSignalSpy reload(&c->session, &SessionStore::reloadRequested);
        const ApiResult<User> me = QCoro::waitFor(c->api.users().getMe());
        QVERIFY(!me);
        QCOMPARE(me.error().status, 403); // the call still fails to its caller
        // On a platform ban the session is cleared and one reload is requested, the same as a lost
        // session.
        QCOMPARE(reload.size(), 1);
        QVERIFY(!c->session.isAuthenticated());
        QVERIFY(!m_storage->contains(QStringLiteral("user")));
        QVERIFY(m_credentials.values.isEmpty());

        // A banned sign-in attempt shows its error inline instead of rebuilding the client.
        auto fresh = client();
        LoginForm form(&fresh->session, &fresh->api);
        // The identifier is the plain username here, not the e-mail.
        form.setIdentifier(name);
        form.setPassword(QStringLiteral("correct horse"));
        QSignalSpy freshReload(&fresh->session, &SessionStore::reloadRequested);
        QVERIFY(!QCoro::waitFor(form.submitAsync()));
        // A ban met during sign-in becomes a form error key instead of a reload request.
        QCOMPARE(form.formErrorKey(), QStringLiteral("auth.platform_banned"));
        QCOMPARE(freshReload.size(), 0);
    }

    void handoffCodeIsExchangedOnce()
    {
        QString code;
        QString userId;
        {
            auto web = client();
            const AuthResult auth = signUp(*web, nextName());
            userId = auth.user.id;
            // The web client's refresh token is traded for a one-time handoff code, with no bearer
            // token sent.
            code = rawPost(m_service->origin, "/api/auth/handoff", {{"refreshToken", auth.refreshToken}}, {})
                       .value("code")
                       .toString();
            QVERIFY(!code.isEmpty());
        }
        // Clearing the tokens and the stored user makes the desktop client start signed out.
        m_credentials.values.clear();
        m_storage->remove(QStringLiteral("user"));

        auto desktop = client();
        HandoffExchange handoff(&desktop->api, &desktop->session);
        int exchanges = 0;
        // Counts only the exchange requests that go through the desktop client's API.
        connect(&desktop->api, &ApiClient::requestFinished, this,
                [&](const QByteArray &, const QString &path, int) {
                    if (path == QLatin1String("/auth/handoff/exchange"))
                        ++exchanges;
                });
        QSignalSpy invite(&handoff, &HandoffExchange::inviteRequested);
        // Both runs use the same code and are started before either is awaited; the first succeeds
        // and passes its invite code on.
        auto first = handoff.runHandoff(code, QStringLiteral("inv123"));
        auto second = handoff.runHandoff(code);
        QVERIFY(QCoro::waitFor(first));
        // The repeated code is refused without a second exchange request, as the count of one
        // shows.
        QVERIFY(!QCoro::waitFor(second));
        QCOMPARE(exchanges, 1);
        QCOMPARE(desktop->session.userId(), userId);
        QCOMPARE(invite.size(), 1);
        QCOMPARE(invite.first().first().toString(), QStringLiteral("inv123"));

        // A failed code shows the toast text and may be tried again.
        QSignalSpy failed(&handoff, &HandoffExchange::failed);
        // A code the service refuses emits failed with text to show.
        QVERIFY(!QCoro::waitFor(handoff.runHandoff(QStringLiteral("not-a-code"))));
        QCOMPARE(failed.size(), 1);
        QVERIFY(!failed.first().first().toString().isEmpty());
        // A failed code is not marked as attempted, so the same code can be tried again.
        QVERIFY(!handoff.isAttempted(QStringLiteral("not-a-code")));
    }
};

QTEST_GUILESS_MAIN(TestSessionService)
#include "tst_session_service.moc"
