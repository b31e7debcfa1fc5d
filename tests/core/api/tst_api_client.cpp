// The REST client's request and response pipeline against a scripted loopback HTTP
// server: bearer tokens, the retry after a refresh, forced sign-out, the ban rule,
// query parameters, path segments and request bodies.

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/ConversationApi.h"
#include "api/MessageApi.h"
#include "api/NotificationApi.h"
#include "api/ServerApi.h"
#include "api/UserApi.h"
#include "session/CredentialStore.h"
#include "session/SessionStore.h"
#include "settings/ClientStorage.h"

#include <QCoroTask>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <functional>

namespace {

// One request as the loopback server received it: method name, full URL with its query, the
// Authorization and Content-Type values, and the body parsed as JSON. Header fields stay empty
// when the header is absent. A body that is not a JSON object, or is not JSON at all, records as
// an empty object.
struct Seen
{
    QByteArray method;
    QUrl url;
    QByteArray authorization;
    QByteArray contentType;
    QJsonObject body;
};

// Turns the server's method enum into the verb text the tests compare against. Any verb not listed
// here, such as HEAD, becomes "OTHER".
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    default:
        return "OTHER";
    }
}

// Builds a token shaped like a JWT in which only the middle part means anything: an unpadded
// base64url JSON payload whose exp is the given Unix second, printed with no decimals. For
// example, exp 1000 gives the payload {"sub":"u1","exp":1000}. The fixed letters h and s stand in
// the outer parts, so the tests depend only on the expiry.
QString jwt(double exp)
{
    const QByteArray payload = "{\"sub\":\"u1\",\"exp\":" + QByteArray::number(exp, 'f', 0) + "}";
    return QStringLiteral("h.") +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

// Body of a successful refresh as these tests serve it: user u1 plus a new pair of access and
// refresh tokens.
QJsonObject authBody(const QString &access, const QString &refresh)
{
    return {{"user", QJsonObject{{"id", "u1"}, {"username", "alex"}}},
            {"accessToken", access},
            {"refreshToken", refresh}};
}

} // namespace

// Each test function gets a fresh client stack from init() but shares one server and one handler
// slot. A test sets m_handler before its calls and reads m_seen afterwards.
class TestApiClient : public QObject
{
    Q_OBJECT

    // Answers (status, body) per path; every request is recorded.
    using Handler = std::function<std::pair<int, QJsonObject>(const Seen &)>;

    // Started once in initTestCase on a port the OS picks, and kept for the whole run. No route is
    // registered, so every path lands in its missing handler.
    QHttpServer m_server;
    QUrl m_origin;
    // Requests in the order they arrived. init() clears the list, so last() and the counts refer
    // only to the current test.
    QList<Seen> m_seen;
    // Empty means every request is answered with status 200 and an empty object.
    Handler m_handler;

    QTemporaryDir m_dir;
    std::unique_ptr<ClientStorage> m_storage;
    InMemoryCredentialStore m_credentials;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // The session and client are declared after the storage, credentials and network manager they
    // point to. Implicit destruction therefore removes them first, and cleanup() resets them in
    // the same order between tests.
    std::unique_ptr<SessionStore> m_session;
    std::unique_ptr<ApiClient> m_api;

    // Filters the recorded requests by exact path and ignores the query. The tests use it to count
    // how often one endpoint was hit.
    QList<Seen> seenAt(const QString &path) const
    {
        QList<Seen> out;
        for (const Seen &s : m_seen) {
            if (s.url.path() == path)
                out << s;
        }
        return out;
    }

    // Puts the session into the signed-in state with the given access token and the fixed refresh
    // token refresh-1, which the refresh tests expect to see in the refresh body. waitFor runs an
    // event loop until setAuth finishes.
    void signIn(const QString &access)
    {
        User user;
        user.id = QStringLiteral("u1");
        QCoro::waitFor(m_session->setAuth(user, access, QStringLiteral("refresh-1")));
    }

private slots:
    void initTestCase()
    {
        m_server.setMissingHandler([this](const QHttpServerRequest &request,
                                          QHttpServerResponder &&responder) {
            // The header fields start empty and are filled by the loop below.
            Seen seen{methodName(request.method()),
                      request.url(),
                      {},
                      {},
                      QJsonDocument::fromJson(request.body()).object()};
            // Header names are matched without regard to case. If a header repeats, its last value
            // wins.
            for (const auto &[key, value] : request.headers()) {
                if (key.compare("Authorization", Qt::CaseInsensitive) == 0)
                    seen.authorization = value;
                if (key.compare("Content-Type", Qt::CaseInsensitive) == 0)
                    seen.contentType = value;
            }
            m_seen << seen;
            // The status is cast straight to the responder's enum, so a handler can answer with
            // any code, such as 401 or 403.
            const auto [status, body] = m_handler ? m_handler(seen) : std::pair<int, QJsonObject>{200, {}};
            responder.write(QJsonDocument(body), static_cast<QHttpServerResponder::StatusCode>(status));
        });
        // Port 0 lets the OS choose a free port. listen returns 0 on failure, and the next line
        // turns that into a test failure.
        const quint16 port = m_server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        m_origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    // Rebuilds storage, network manager, session and client for each test function, in order of
    // need. The session needs storage, credentials and network; the client needs the session and
    // network.
    void init()
    {
        m_seen.clear();
        m_handler = {};
        m_credentials.values.clear();
        // The storage file is named after the current test function, so each test starts from a
        // file of its own.
        m_storage = std::make_unique<ClientStorage>(
            m_dir.path(), QString::fromLatin1(QTest::currentTestFunction()) + ".json");
        m_network = std::make_unique<QNetworkAccessManager>();
        m_session =
            std::make_unique<SessionStore>(m_origin, m_storage.get(), &m_credentials, m_network.get());
        m_api = std::make_unique<ApiClient>(m_origin, m_session.get(), m_network.get());
    }

    // Destroys the client, then the session, then the network manager, each before what it uses.
    // The storage stays until init() replaces it.
    void cleanup()
    {
        m_api.reset();
        m_session.reset();
        m_network.reset();
    }

    void bearerAndHeaders()
    {
        // Signed out: no bearer header at all.
        QCoro::waitFor(m_api->users().getMe());
        QCOMPARE(m_seen.last().authorization, QByteArray());
        QCOMPARE(m_seen.last().contentType, QByteArray("application/json"));
        QCOMPARE(m_seen.last().url.path(), QStringLiteral("/api/users/me"));

        // A token with an hour left is far outside the refresh margin, so it is expected to go out
        // exactly as issued.
        const QString token = jwt(QDateTime::currentSecsSinceEpoch() + 3600);
        signIn(token);
        m_handler = [](const Seen &) { return std::pair<int, QJsonObject>{200, QJsonObject{{"id", "u1"}}}; };
        QVERIFY(QCoro::waitFor(m_api->users().getMe()));
        QCOMPARE(m_seen.last().authorization, "Bearer " + token.toUtf8());
    }

    void tokenMargin_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("refreshed");
        QTest::newRow("50 s left: used as is (margin 45)") << 50 << false;
        QTest::newRow("40 s left: refreshed first") << 40 << true;
    }
    // Signs in with a token that expires secondsLeft from now, then calls getMe. When a refresh is
    // expected, it must be a single call with no bearer and only {"token":"refresh-1"} in its
    // body. After it, getMe must carry the token from the refresh response.
    void tokenMargin()
    {
        QFETCH(int, secondsLeft);
        QFETCH(bool, refreshed);
        const QString fresh = jwt(QDateTime::currentSecsSinceEpoch() + 3600);
        // The refresh endpoint answers with a token that has an hour left; every other path
        // answers with user u1.
        m_handler = [&](const Seen &seen) -> std::pair<int, QJsonObject> {
            if (seen.url.path() == QLatin1String("/api/auth/refresh"))
                return {200, authBody(fresh, QStringLiteral("refresh-2"))};
            return {200, QJsonObject{{"id", "u1"}}};
        };
        signIn(jwt(QDateTime::currentSecsSinceEpoch() + secondsLeft));
        QVERIFY(QCoro::waitFor(m_api->users().getMe()));
        QCOMPARE(seenAt("/api/auth/refresh").size(), refreshed ? 1 : 0);
        if (refreshed) {
            QCOMPARE(seenAt("/api/auth/refresh").constFirst().authorization,
                     QByteArray()); // plain call, no bearer
            QCOMPARE(seenAt("/api/auth/refresh").constFirst().body, (QJsonObject{{"token", "refresh-1"}}));
            QCOMPARE(seenAt("/api/users/me").constFirst().authorization, "Bearer " + fresh.toUtf8());
        }
        // The hub's 60 s margin refreshes a token with 50 s left.
        if (!refreshed)
            QCOMPARE(QCoro::waitFor(m_session->getValidAccessToken(TokenOptions{false, 60, false})), fresh);
    }

    // Every call except refresh gets 401, while refresh succeeds. The client is expected to
    // refresh once and retry with opaque-2. When the retry also gets 401, that error reaches the
    // caller with its status and code, with no third attempt and no reload request.
    void secondUnauthorizedReachesTheCaller()
    {
        m_handler = [](const Seen &seen) -> std::pair<int, QJsonObject> {
            if (seen.url.path() == QLatin1String("/api/auth/refresh"))
                return {200, authBody(QStringLiteral("opaque-2"), QStringLiteral("refresh-2"))};
            return {401, QJsonObject{{"code", "auth.authentication_required"}}};
        };
        signIn(QStringLiteral("opaque-1"));
        QSignalSpy reload(m_session.get(), &SessionStore::reloadRequested);
        const ApiResult<User> me = QCoro::waitFor(m_api->users().getMe());
        QVERIFY(!me);
        QCOMPARE(me.error().status, 401);
        QCOMPARE(me.error().code, QStringLiteral("auth.authentication_required"));
        QCOMPARE(seenAt("/api/users/me").size(), 2); // no third attempt
        QCOMPARE(seenAt("/api/auth/refresh").size(), 1);
        QCOMPARE(seenAt("/api/users/me").constLast().authorization, QByteArray("Bearer opaque-2"));
        QCOMPARE(reload.size(), 0);
    }

    // A 401 from the refresh endpoint itself comes back as it is. Exactly one request goes on the
    // wire, the session counts no refresh, and no reload is requested.
    void unauthorizedRefreshIsNeverRetried()
    {
        m_handler = [](const Seen &) -> std::pair<int, QJsonObject> {
            return {401, QJsonObject{{"code", "auth.refresh_token_invalid"}}};
        };
        signIn(QStringLiteral("opaque-1"));
        QSignalSpy reload(m_session.get(), &SessionStore::reloadRequested);
        const ApiResult<AuthResult> result = QCoro::waitFor(m_api->auth().refresh(QStringLiteral("stale")));
        QVERIFY(!result);
        QCOMPARE(result.error().status, 401);
        QCOMPARE(m_seen.size(), 1);
        QCOMPARE(m_session->refreshRequestCount(), 0);
        QCOMPARE(reload.size(), 0);
    }

    // Only a 403 whose message says the ban is platform-wide, in English or in Turkish, is
    // expected to sign the user out. A 403 about a server permission leaves the session as it was.
    void forbidden_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("server permission") << "You may not manage this server." << false;
        QTest::newRow("platform-wide") << "This account is banned platform-wide." << true;
        QTest::newRow("platform genelinde")
            << QString::fromUtf8("Hesabın platform genelinde yasaklandı.") << true;
    }
    // Sign-out is checked three ways: reloadRequested fires once, the session reports it is not
    // authenticated, and the credential store is emptied.
    void forbidden()
    {
        QFETCH(QString, message);
        QFETCH(bool, signsOut);
        // Every row answers 403 with the same code, so only the message text decides the outcome.
        m_handler = [&](const Seen &) -> std::pair<int, QJsonObject> {
            return {403, QJsonObject{{"code", "x.forbidden"}, {"message", message}}};
        };
        signIn(QStringLiteral("opaque-1"));
        QSignalSpy reload(m_session.get(), &SessionStore::reloadRequested);
        const ApiResult<Server> result = QCoro::waitFor(m_api->servers().getServer(QStringLiteral("s1")));
        QVERIFY(!result);
        QCOMPARE(result.error().status, 403);
        QCOMPARE(reload.size(), signsOut ? 1 : 0);
        QCOMPARE(m_session->isAuthenticated(), !signsOut);
        QCOMPARE(m_credentials.values.isEmpty(), signsOut);
    }

    void queriesPathsAndBodies()
    {
        signIn(QStringLiteral("opaque-1"));
        // With only a server id, the page request is expected to carry nothing but limit=120.
        QCoro::waitFor(m_api->servers().getMemberDirectoryPage(QStringLiteral("s1")));
        QCOMPARE(m_seen.last().url.query(), QStringLiteral("limit=120"));
        // A cursor that contains & and = must be encoded as one value. Decoding the cursor item
        // therefore returns it whole, with no stray d parameter.
        QCoro::waitFor(
            m_api->servers().getMemberDirectoryPage(QStringLiteral("s1"), 50, QStringLiteral("c&d=1")));
        QCOMPARE(QUrlQuery(m_seen.last().url).queryItemValue("cursor", QUrl::FullyDecoded),
                 QStringLiteral("c&d=1"));

        // The empty optional search fields add no query items. Only q is sent, and its space
        // decodes back intact.
        QCoro::waitFor(m_api->messages().search(QStringLiteral("c1"),
                                                MessageSearch{QStringLiteral("hello world"), {}, {}, {}}));
        QCOMPARE(QUrlQuery(m_seen.last().url).queryItems(QUrl::FullyDecoded),
                 (QList<std::pair<QString, QString>>{{"q", "hello world"}}));
        QCoro::waitFor(m_api->messages().getMessages(QStringLiteral("c1")));
        QCOMPARE(m_seen.last().url.query(), QStringLiteral("limit=50"));

        // An identifier can never leave its path segment.
        QCoro::waitFor(m_api->users().getNote(QStringLiteral("../../auth/refresh?x=1")));
        // Traced: "../../auth/refresh?x=1" becomes ..%2F..%2Fauth%2Frefresh%3Fx%3D1. The dots stay
        // literal text inside the segment instead of climbing the path, and the ? becomes part of
        // the id.
        QCOMPARE(m_seen.last().url.path(QUrl::FullyEncoded),
                 QStringLiteral("/api/users/..%2F..%2Fauth%2Frefresh%3Fx%3D1/note"));
        QVERIFY(!m_seen.last().url.hasQuery());

        // Bodies carry exactly the listed fields; optional ones only when given.
        RegisterRequest registration;
        registration.username = QStringLiteral("alex");
        // A display name of only spaces is expected to be left out of the body. A padded name is
        // sent trimmed, so "  Alex " becomes Alex.
        registration.displayName = QStringLiteral("   ");
        registration.email = QStringLiteral("a@example.com");
        registration.password = QStringLiteral("secret123");
        registration.acceptedLegalDocuments = {{QStringLiteral("terms"), QStringLiteral("v1")}};
        QCoro::waitFor(m_api->auth().registerAccount(registration));
        // QJsonObject::keys() returns the keys sorted, so the expected list is in alphabetical
        // order, not body order.
        QCOMPARE(m_seen.last().body.keys(),
                 (QStringList{"acceptedLegalDocuments", "email", "password", "username"}));
        registration.displayName = QStringLiteral("  Alex ");
        QCoro::waitFor(m_api->auth().registerAccount(registration));
        QCOMPARE(m_seen.last().body.value("displayName").toString(), QStringLiteral("Alex"));

        // The draft's empty second field and its false flag add nothing to the body; only content
        // is sent.
        QCoro::waitFor(m_api->conversations().sendMessage(
            QStringLiteral("d1"), ConversationMessageDraft{QStringLiteral("hi"), {}, false}));
        QCOMPARE(m_seen.last().body, (QJsonObject{{"content", "hi"}}));
        QCoro::waitFor(m_api->conversations().createGroupConversation({QStringLiteral("u2")}));
        QCOMPARE(m_seen.last().body.keys(), QStringList{"memberUserIds"});
        // Removing a reaction is a DELETE that still carries a JSON body naming the emoji. The
        // empty second key field is left out.
        QCoro::waitFor(m_api->messages().removeReaction(QStringLiteral("c1"), QStringLiteral("m1"),
                                                        ReactionKey{QStringLiteral("👍"), {}}));
        QCOMPARE(m_seen.last().method, QByteArray("DELETE"));
        QCOMPARE(m_seen.last().body, (QJsonObject{{"unicodeEmoji", QStringLiteral("👍")}}));
        QCoro::waitFor(m_api->notifications().markAllAsRead());
        QCOMPARE(m_seen.last().body, (QJsonObject{{"markAll", true}}));
    }

    // getCenter is expected to send three requests together. requestsSent is read right after the
    // call, before waitFor runs the event loop, so a count of 3 means none of them waited for an
    // answer. The empty object served to the list request makes the whole result fail with kind
    // Other.
    void notificationCenterFiresThreeRequestsAtOnce()
    {
        m_handler = [](const Seen &seen) -> std::pair<int, QJsonObject> {
            if (seen.url.path().endsWith(QLatin1String("unread-count")))
                return {200, QJsonObject{{"unreadCount", "many"}}}; // a non-number reads as 0
            return {200, QJsonObject{}};
        };
        signIn(QStringLiteral("opaque-1"));
        auto task = m_api->notifications().getCenter();
        QCOMPARE(m_api->requestsSent(), 3); // all three are on the wire before any answer
        const ApiResult<NotificationCenter> center = QCoro::waitFor(task);
        // The notification list answered an object, not an array.
        QVERIFY(!center);
        QCOMPARE(center.error().kind, ApiError::Kind::Other);
    }

    // Nothing normally listens on port 1, so the connection is refused. The result must be a
    // transport failure, not an HTTP error.
    void transportFailure()
    {
        QNetworkAccessManager network;
        ApiClient offline(QUrl(QStringLiteral("http://127.0.0.1:1")), m_session.get(), &network);
        const ApiResult<User> me = QCoro::waitFor(offline.users().getMe());
        QVERIFY(!me);
        QVERIFY(me.error().isTransportFailure());
    }

    // A raw TCP server accepts the connection but never replies, so the call stays pending.
    // Destroying the client while the call is in flight must end the waiting coroutine with a
    // failed result.
    void requestInFlightEndsWithTheClient()
    {
        // A peer that takes the connection and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto api = std::make_unique<ApiClient>(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), nullptr, m_network.get());
        // Shared between the test and the coroutine, so both see the outcome after the client is
        // gone. Empty means the call has not finished; otherwise it holds isOk().
        auto outcome = std::make_shared<std::optional<bool>>();
        // The coroutine takes its task and its result by value, so it owns both for as long as it
        // runs.
        auto watch = [](QCoro::Task<ApiResult<User>> call,
                        std::shared_ptr<std::optional<bool>> result) -> QCoro::Task<> {
            const ApiResult<User> answer = co_await std::move(call);
            *result = answer.isOk();
        };
        auto running = watch(api->users().getMe(), outcome);
        // Waits until the connection arrives, so the request is truly in flight before the client
        // is destroyed.
        QTRY_VERIFY(silent.hasPendingConnections());
        QVERIFY(!outcome->has_value());
        // The caller hears a transport failure instead of waiting for good.
        api.reset();
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(!**outcome);
    }
};

// Uses a main with no GUI: the networking and coroutines need an event loop but no windows.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
