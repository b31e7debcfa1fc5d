/*
 * Drives HubConnection against HubTestPeer over loopback. init() builds a fresh peer for each
 * test, and makeConnection() creates a connection whose token getter counts its calls and returns
 * m_token. The state, reconnecting, reconnected and closed signals are logged as strings in
 * m_events so tests can compare the exact event order. Coroutine results are awaited by spinning
 * the event loop in await(), and effects on the peer side are polled with the QTRY macros. Cases
 * cover negotiate and handshake contents, calls in both directions, framing, start failures,
 * redirects, keep-alive and server timeout, reconnect policy, stopping in each state, and record
 * size limits.
 */
#include "HubTestPeer.h"
#include "hub/HubConnection.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Runs the event loop until the task finishes (or `ms` pass) and returns its result.
std::optional<HubResult> await(QCoro::Task<HubResult> task, int ms = 10000)
{
    // Shared so the continuation can still write safely after await() returns early on timeout.
    auto result = std::make_shared<std::optional<HubResult>>();
    // The continuation task is held in `done` for the whole wait.
    auto done = task.then([result](HubResult r) { *result = std::move(r); });
    QDeadlineTimer deadline(ms);
    while (!*result && !deadline.hasExpired())
        QTest::qWait(5);
    // nullopt means the task did not finish within `ms`.
    return *result;
}

QString queryValue(const QUrl &url, const QString &name)
{
    // Fully decoded, so a token such as "a+b/c=&d" can be compared with the raw string and not its
    // percent-encoded form.
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

class TstHubConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startNegotiatesAndHandshakes();
    void invoke_data();
    void invoke();
    void serverInvocationsAndFraming();
    void startFailures_data();
    void startFailures();
    void negotiateRedirect();
    void keepAlivePingsWhenIdle();
    void serverTimeoutDetected();
    void reconnectsWithDelays();
    void closedAfterRetriesExhausted();
    void closeMessage_data();
    void closeMessage();
    void stopFailsPendingAndDoesNotReconnect();
    void stopWhileStarting();
    void stopWhileReconnecting();
    void oversizedRecordCloses_data();
    void oversizedRecordCloses();

private:
    HubConnection *makeConnection();
    void connectAndWait();
    HubTestPeer::HttpReply failAfterFirst(int failures, const HubTestPeer::NegotiateRequest &request);

    std::unique_ptr<HubTestPeer> m_peer;
    std::unique_ptr<HubConnection> m_conn;
    QString m_token = QStringLiteral("tok");
    int m_tokenCalls = 0;
    QStringList m_events;
};

void TstHubConnection::init()
{
    m_peer = std::make_unique<HubTestPeer>();
    QVERIFY(m_peer->listen());
    m_token = QStringLiteral("tok");
    m_tokenCalls = 0;
    m_events.clear();
}

void TstHubConnection::cleanup()
{
    // The connection is destroyed before the peer it talks to.
    m_conn.reset();
    m_peer.reset();
    QTest::qWait(10); // lets queued deletions and resumptions run
}

HubConnection *TstHubConnection::makeConnection()
{
    // Every call to the getter is counted; tests compare m_tokenCalls with the number of
    // negotiations to show that each attempt fetched a token.
    m_conn = std::make_unique<HubConnection>(m_peer->hubUrl(), HubConnection::AccessTokenGetter([this] {
                                                 ++m_tokenCalls;
                                                 return m_token;
                                             }));
    HubConnection *c = m_conn.get();
    connect(c, &HubConnection::stateChanged, this, [this](HubConnection::State s) {
        // Converts the enum value to its enumerator name, so events read like "state:Connected".
        m_events << QStringLiteral("state:%1")
                        .arg(QString::fromLatin1(
                            QMetaEnum::fromType<HubConnection::State>().valueToKey(int(s))));
    });
    connect(c, &HubConnection::reconnecting, this,
            [this](const HubError &) { m_events << QStringLiteral("reconnecting"); });
    connect(c, &HubConnection::reconnected, this,
            [this](const QString &id) { m_events << QStringLiteral("reconnected:") + id; });
    connect(c, &HubConnection::closed, this,
            [this](const HubError &) { m_events << QStringLiteral("closed"); });
    return c;
}

void TstHubConnection::connectAndWait()
{
    // Tests that must configure the connection before starting call makeConnection() themselves;
    // the others get a default connection here.
    if (!m_conn)
        makeConnection();
    const auto result = await(m_conn->start());
    QVERIFY(result);
    QVERIFY2(result->isOk(), qPrintable(result->errorMessage()));
    QCOMPARE(m_conn->state(), HubConnection::State::Connected);
}

HubTestPeer::HttpReply TstHubConnection::failAfterFirst(int failures, const HubTestPeer::NegotiateRequest &)
{
    // n counts earlier negotiations, because the peer appends the current one only after the
    // handler returns. The first start (n = 0) succeeds, n = 1..failures answer 503, and later
    // ones succeed. With failures = 2, reconnect attempts 1 and 2 fail and attempt 3 succeeds as
    // conn-3.
    const int n = int(m_peer->negotiations.size());
    if (n >= 1 && n <= failures)
        return {503, "{}"};
    return {200,
            HubTestPeer::negotiateBody(QStringLiteral("conn-%1").arg(n), QStringLiteral("token-%1").arg(n))};
}

void TstHubConnection::startNegotiatesAndHandshakes()
{
    // The characters +, /, = and & check that the token arrives unchanged in both the
    // Authorization header and the access_token query item.
    m_token = QStringLiteral("a+b/c=&d");
    makeConnection();
    connectAndWait();
    QCOMPARE(m_events, (QStringList{"state:Connecting", "state:Connected"}));
    QCOMPARE(m_conn->connectionId(), QStringLiteral("conn-0"));
    QCOMPARE(m_tokenCalls, 1);

    QCOMPARE(m_peer->negotiations.size(), 1);
    const auto &negotiate = m_peer->negotiations.first();
    QCOMPARE(negotiate.url.path(), QStringLiteral("/hubs/chat/negotiate"));
    QCOMPARE(queryValue(negotiate.url, QStringLiteral("negotiateVersion")), QStringLiteral("1"));
    QCOMPARE(negotiate.authorization, QByteArray("Bearer a+b/c=&d"));

    QCOMPARE(m_peer->socketUrls.size(), 1);
    const QUrl ws = m_peer->socketUrls.first();
    QCOMPARE(ws.path(), QStringLiteral("/hubs/chat"));
    // The WebSocket's id query item carries the negotiated connection token, not the connection
    // id.
    QCOMPARE(queryValue(ws, QStringLiteral("id")), QStringLiteral("token-0"));
    QCOMPARE(queryValue(ws, QStringLiteral("access_token")), m_token);
    QCOMPARE(QJsonDocument::fromJson(m_peer->handshakes.value(0)).object(),
             (QJsonObject{{"protocol", "json"}, {"version", 1}}));

    // send() is fire-and-forget: no invocationId.
    QVERIFY(m_conn->send(QStringLiteral("StartTyping"), {QStringLiteral("c1")}).isOk());
    QTRY_COMPARE(m_peer->count(HubMessageType::Invocation), 1);
    const HubMessage sent = m_peer->received.last();
    QCOMPARE(sent.target, QStringLiteral("StartTyping"));
    QVERIFY(sent.invocationId.isEmpty());
    QCOMPARE(sent.arguments, (QJsonArray{"c1"}));

    // Calling start() again while Connected fails with InvalidState instead of opening a second
    // socket.
    const auto again = await(m_conn->start());
    QVERIFY(again && !again->isOk());
    QCOMPARE(again->error().kind, HubError::Kind::InvalidState);
}

void TstHubConnection::invoke_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("result") << "Add" << true << QJsonValue(42) << QString();
    // A method without a result completes with an Undefined value.
    QTest::newRow("void") << "JoinServer" << true << QJsonValue(QJsonValue::Undefined) << QString();
    QTest::newRow("hub error") << "Fail" << false << QJsonValue(QJsonValue::Undefined)
                               << QStringLiteral("It didn't work!");
}

void TstHubConnection::invoke()
{
    QFETCH(QString, method);
    QFETCH(bool, ok);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);

    // The peer answers by target: Add returns 40 + 2 = 42, Fail returns a completion error, and
    // anything else completes without a result.
    m_peer->invocationHandler = [](const HubMessage &m) -> std::optional<QByteArray> {
        if (m.target == QLatin1String("Add")) {
            return HubProtocol::serializeCompletion(m.invocationId,
                                                    m.arguments[0].toInt() + m.arguments[1].toInt());
        }
        if (m.target == QLatin1String("Fail")) {
            return HubProtocol::serializeCompletionError(m.invocationId, QStringLiteral("It didn't work!"));
        }
        return HubProtocol::serializeCompletion(m.invocationId, QJsonValue(QJsonValue::Undefined));
    };
    connectAndWait();

    const auto result = await(m_conn->invoke(method, {40, 2}));
    QVERIFY(result);
    QCOMPARE(result->isOk(), ok);
    QCOMPARE(result->value(), value);
    QCOMPARE(result->errorMessage(), error);
    if (!ok)
        QCOMPARE(result->error().kind, HubError::Kind::Invocation);
    // Unlike send(), invoke() attaches an invocationId so the completion can be matched to the
    // call.
    QVERIFY(!m_peer->received.last().invocationId.isEmpty());
}

void TstHubConnection::serverInvocationsAndFraming()
{
    makeConnection();
    QList<QJsonArray> first, second, other;
    // Two handlers whose names differ only in case must both receive every NewMessage call, which
    // is checked with second == first.
    m_conn->on(QStringLiteral("NewMessage"), [&](const QJsonArray &args) { first << args; });
    m_conn->on(QStringLiteral("newmessage"), [&](const QJsonArray &args) { second << args; });
    m_conn->on(QStringLiteral("TypingStarted"), [&](const QJsonArray &args) { other << args; });
    connectAndWait();

    // Several messages in one frame, then one message split over three frames.
    m_peer->sendRaw(HubProtocol::serializeInvocation("NewMessage", {1}) + HubProtocol::serializePing() +
                    HubProtocol::serializeInvocation("TypingStarted", {"u1"}));
    // Cut at offsets 5 and 15, so one record spans three WebSocket messages and the client has to
    // reassemble it.
    const QByteArray split = HubProtocol::serializeInvocation("NewMessage", {QJsonObject{{"id", "m2"}}});
    m_peer->sendRaw(split.left(5));
    m_peer->sendRaw(split.mid(5, 10));
    m_peer->sendRaw(split.mid(15));
    // A server call that expects a result is answered with an error: the client returns none.
    m_peer->sendRaw(HubProtocol::serializeInvocation("NewMessage", {3}, "s1"));

    // Three NewMessage calls arrive: one from the combined frame, one reassembled from the split
    // frames, and one from the s1 call.
    QTRY_COMPARE(first.size(), 3);
    QCOMPARE(first, (QList<QJsonArray>{{1}, {QJsonObject{{"id", "m2"}}}, {3}}));
    QCOMPARE(second, first);
    QCOMPARE(other, (QList<QJsonArray>{{"u1"}}));
    // The client answers the s1 call with exactly one error completion, because it has no result
    // to return.
    QTRY_COMPARE(m_peer->count(HubMessageType::Completion), 1);
    const HubMessage answer = m_peer->receivedOf(HubMessageType::Completion).first();
    QCOMPARE(answer.invocationId, QStringLiteral("s1"));
    QVERIFY(answer.hasError);
    QCOMPARE(m_conn->state(), HubConnection::State::Connected);
}

void TstHubConnection::startFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("handshakeError");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("httpStatus");

    const auto body = [](const QJsonArray &transports) {
        return HubTestPeer::negotiateBody("c", "t", transports);
    };
    const int negotiation = int(HubError::Kind::Negotiation);
    // Only the 401 row expects isUnauthorized(); each row's httpStatus column is the status the
    // error must report.
    QTest::newRow("401") << 401 << QByteArray() << QString() << negotiation
                         << QStringList{"Failed to complete negotiation with the server: Error: "
                                        "Unauthorized: Status code '401'"}
                         << 401;
    QTest::newRow("500") << 500 << QByteArray() << QString() << negotiation
                         << QStringList{"Status code '500'"} << 500;
    // A transport list with no WebSockets/Text pair fails the negotiation even though the HTTP
    // call succeeded, so the expected status is 0.
    QTest::newRow("no WebSocket offered")
        << 200
        << body(
               {QJsonObject{{"transport", "LongPolling"}, {"transferFormats", QJsonArray{"Text", "Binary"}}}})
        << QString() << negotiation << QStringList{"WebSockets", "Text"} << 0;
    QTest::newRow("WebSocket binary only")
        << 200 << body(HubTestPeer::webSocketTransport({"Binary"})) << QString() << negotiation
        << QStringList{"WebSockets", "Text"} << 0;
    QTest::newRow("negotiate error") << 200 << QByteArray(R"({"error":"This connection is not allowed."})")
                                     << QString() << negotiation
                                     << QStringList{"This connection is not allowed."} << 200;
    // "redirect" is a marker that startFailures replaces with a redirect to the hub itself, so
    // every negotiate redirects again.
    QTest::newRow("endless redirect")
        << 200 << QByteArray("redirect") << QString() << negotiation << QStringList{"redirection limit"} << 0;
    QTest::newRow("handshake refused")
        << 200 << QByteArray() << QStringLiteral("Requested protocol 'json' is not available.")
        << int(HubError::Kind::Handshake) << QStringList{"Requested protocol 'json' is not available."} << 0;
}

void TstHubConnection::startFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, handshakeError);
    QFETCH(int, kind);
    QFETCH(QStringList, texts);
    QFETCH(int, httpStatus);

    if (body == "redirect")
        body = QJsonDocument(QJsonObject{{"url", m_peer->hubUrl().toString()}}).toJson();
    // The default handler is kept when a row gives status 200 and an empty body, as the
    // handshake-refused row does.
    if (status != 200 || !body.isEmpty()) {
        m_peer->negotiateHandler = [status, body](const HubTestPeer::NegotiateRequest &) {
            return HubTestPeer::HttpReply{status, body};
        };
    }
    m_peer->handshakeError = handshakeError;
    makeConnection();
    QSignalSpy closed(m_conn.get(), &HubConnection::closed);

    const auto result = await(m_conn->start());
    QVERIFY(result);
    QVERIFY(!result->isOk());
    QCOMPARE(int(result->error().kind), kind);
    for (const QString &text : texts)
        QVERIFY2(result->errorMessage().contains(text), qPrintable(result->errorMessage()));
    QCOMPARE(result->error().httpStatus, httpStatus);
    QCOMPARE(result->error().isUnauthorized(), httpStatus == 401);
    QCOMPARE(m_conn->state(), HubConnection::State::Disconnected);
    // A failed start is reported only through the returned result; closed is not emitted.
    QCOMPARE(closed.size(), 0);
    if (QTest::currentDataTag() == QLatin1String("endless redirect")) {
        // One initial negotiation plus one for each redirect followed up to the limit.
        QCOMPARE(m_peer->negotiations.size(), HubConnection::MaxNegotiateRedirects + 1);
    }
}

void TstHubConnection::negotiateRedirect()
{
    // The first negotiate on /hubs/chat redirects to /hubs/other with its own access token; the
    // follow-up negotiate on /hubs/other gets an ordinary answer.
    m_peer->negotiateHandler = [this](const HubTestPeer::NegotiateRequest &request) {
        if (request.url.path() == QLatin1String("/hubs/chat/negotiate")) {
            QUrl target = m_peer->baseUrl();
            target.setPath(QStringLiteral("/hubs/other"));
            return HubTestPeer::HttpReply{
                200, QJsonDocument(QJsonObject{{"url", target.toString()}, {"accessToken", "redirected"}})
                         .toJson()};
        }
        return HubTestPeer::HttpReply{200, HubTestPeer::negotiateBody("conn-r", "token-r")};
    };
    connectAndWait();
    QCOMPARE(m_peer->negotiations.size(), 2);
    QCOMPARE(m_peer->negotiations[1].url.path(), QStringLiteral("/hubs/other/negotiate"));
    // The redirect's accessToken replaces the getter's token for both the second negotiate and the
    // WebSocket URL.
    QCOMPARE(m_peer->negotiations[1].authorization, QByteArray("Bearer redirected"));
    const QUrl ws = m_peer->socketUrls.value(0);
    QCOMPARE(ws.path(), QStringLiteral("/hubs/other"));
    QCOMPARE(queryValue(ws, QStringLiteral("id")), QStringLiteral("token-r"));
    QCOMPARE(queryValue(ws, QStringLiteral("access_token")), QStringLiteral("redirected"));
    QCOMPARE(m_conn->connectionId(), QStringLiteral("conn-r"));
}

void TstHubConnection::keepAlivePingsWhenIdle()
{
    makeConnection();
    m_conn->setKeepAliveInterval(50ms);
    connectAndWait();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count(HubMessageType::Ping) >= 3, 10000);
    QCOMPARE(m_peer->received.size(), m_peer->count(HubMessageType::Ping));
}

void TstHubConnection::serverTimeoutDetected()
{
    makeConnection();
    // The peer never pings, so after 300 ms of silence the client must close with a Timeout error.
    m_conn->setServerTimeout(300ms);
    m_conn->setKeepAliveInterval(50ms);
    // An empty delay list disables reconnecting, so the timeout leads straight to closed.
    m_conn->setReconnectDelays({});
    QSignalSpy closed(m_conn.get(), &HubConnection::closed);
    connectAndWait();
    // The peer never sends anything after the handshake.
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    const auto error = closed.first().first().value<HubError>();
    QCOMPARE(error.kind, HubError::Kind::Timeout);
    QVERIFY(error.message.contains(QLatin1String("Server timeout")));
    QCOMPARE(m_conn->state(), HubConnection::State::Disconnected);
}

void TstHubConnection::reconnectsWithDelays()
{
    // Reconnect attempts 1 and 2 get 503 and attempt 3 succeeds as conn-3; four delays leave
    // enough attempts for that.
    m_peer->negotiateHandler = [this](const auto &request) { return failAfterFirst(2, request); };
    m_peer->invocationHandler = [](const HubMessage &m) -> std::optional<QByteArray> {
        if (m.target == QLatin1String("Hang"))
            return std::nullopt;
        return HubProtocol::serializeCompletion(m.invocationId, QStringLiteral("pong"));
    };
    makeConnection();
    m_conn->setReconnectDelays({0ms, 30ms, 30ms, 30ms});
    connectAndWait();
    auto hanging = std::make_shared<std::optional<HubResult>>();
    // "Hang" is never answered, so this call is still pending when the client is dropped and must
    // fail with Closed.
    auto watch =
        m_conn->invoke(QStringLiteral("Hang")).then([hanging](HubResult r) { *hanging = std::move(r); });
    QTRY_COMPARE(m_peer->count(HubMessageType::Invocation), 1);

    // Changed before the drop, so every reconnect attempt must fetch the new token.
    m_token = QStringLiteral("fresh");
    m_peer->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(m_events.size() >= 6, 10000);
    // The failed attempts in between add no events: the state stays Reconnecting until the third
    // attempt succeeds.
    QCOMPARE(m_events, (QStringList{"state:Connecting", "state:Connected", "state:Reconnecting",
                                    "reconnecting", "state:Connected", "reconnected:conn-3"}));
    QTRY_VERIFY(hanging->has_value());
    QCOMPARE((*hanging)->error().kind, HubError::Kind::Closed);
    QVERIFY((*hanging)->errorMessage().contains(QLatin1String("Invocation canceled")));

    // Every attempt negotiated again with a fresh token.
    QCOMPARE(m_peer->negotiations.size(), 4);
    // One token fetch for each negotiation: the initial start plus three reconnect attempts.
    QCOMPARE(m_tokenCalls, 4);
    QCOMPARE(m_peer->negotiations.last().authorization, QByteArray("Bearer fresh"));
    QCOMPARE(queryValue(m_peer->socketUrls.last(), QStringLiteral("access_token")), QStringLiteral("fresh"));

    const auto result = await(m_conn->invoke(QStringLiteral("Ping")));
    QVERIFY(result && result->isOk());
    QCOMPARE(result->value(), QJsonValue(QStringLiteral("pong")));
}

void TstHubConnection::closedAfterRetriesExhausted()
{
    // With 1000 failures every reconnect attempt gets 503.
    m_peer->negotiateHandler = [this](const auto &request) { return failAfterFirst(1000, request); };
    makeConnection();
    m_conn->setReconnectDelays({0ms, 20ms, 20ms});
    QSignalSpy closed(m_conn.get(), &HubConnection::closed);
    connectAndWait();
    m_peer->dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(m_events, (QStringList{"state:Connecting", "state:Connected", "state:Reconnecting",
                                    "reconnecting", "state:Disconnected", "closed"}));
    // Three delays mean three reconnect attempts after the first negotiation.
    QCOMPARE(m_peer->negotiations.size(), 1 + 3);
    const auto error = closed.first().first().value<HubError>();
    QVERIFY2(error.message.contains(QLatin1String("exhausted")), qPrintable(error.message));
    // The final error keeps the HTTP status of the last failed attempt.
    QCOMPARE(error.httpStatus, 503);
    // Waits to confirm that no further attempt follows once closed has been emitted.
    QTest::qWait(100);
    QCOMPARE(m_peer->negotiations.size(), 4);
}

void TstHubConnection::closeMessage_data()
{
    QTest::addColumn<bool>("allowReconnect");
    QTest::newRow("final") << false;
    QTest::newRow("reconnect allowed") << true;
}

void TstHubConnection::closeMessage()
{
    QFETCH(bool, allowReconnect);
    makeConnection();
    m_conn->setReconnectDelays({0ms});
    QSignalSpy closed(m_conn.get(), &HubConnection::closed);
    QSignalSpy reconnected(m_conn.get(), &HubConnection::reconnected);
    connectAndWait();
    m_peer->sendClose(QStringLiteral("bye"), allowReconnect);
    if (allowReconnect) {
        QTRY_COMPARE_WITH_TIMEOUT(reconnected.size(), 1, 10000);
        // mid(2) skips the initial Connecting and Connected events.
        QCOMPARE(m_events.mid(2), (QStringList{"state:Reconnecting", "reconnecting", "state:Connected",
                                               "reconnected:conn-1"}));
        QCOMPARE(closed.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
        QCOMPARE(m_events.mid(2), (QStringList{"state:Disconnected", "closed"}));
        const auto error = closed.first().first().value<HubError>();
        QCOMPARE(error.message, QStringLiteral("Server returned an error on close: bye"));
        // Gives a reconnect time to appear; a close without allowReconnect must not negotiate
        // again.
        QTest::qWait(50);
        QCOMPARE(m_peer->negotiations.size(), 1);
    }
}

void TstHubConnection::stopFailsPendingAndDoesNotReconnect()
{
    makeConnection();
    QSignalSpy closed(m_conn.get(), &HubConnection::closed);
    connectAndWait();
    auto pending = std::make_shared<std::optional<HubResult>>();
    auto watch =
        m_conn->invoke(QStringLiteral("Hang")).then([pending](HubResult r) { *pending = std::move(r); });
    QTRY_COMPARE(m_peer->count(HubMessageType::Invocation), 1);

    const auto stopped = await(m_conn->stop());
    QVERIFY(stopped && stopped->isOk());
    QCOMPARE(m_conn->state(), HubConnection::State::Disconnected);
    QTRY_VERIFY(pending->has_value());
    QCOMPARE((*pending)->error().kind, HubError::Kind::Closed);
    QCOMPARE(closed.size(), 1);
    // A requested stop reports a closed error of kind None.
    QCOMPARE(closed.first().first().value<HubError>().kind, HubError::Kind::None);
    QCOMPARE(m_events, (QStringList{"state:Connecting", "state:Connected", "state:Disconnecting",
                                    "state:Disconnected", "closed"}));
    QCOMPARE(m_peer->count(HubMessageType::Close), 1);

    QTest::qWait(50);
    QCOMPARE(m_peer->negotiations.size(), 1);
    // After stop(), invoke() fails with InvalidState without sending anything.
    const auto late = await(m_conn->invoke(QStringLiteral("Hang")));
    QVERIFY(late && !late->isOk());
    QCOMPARE(late->error().kind, HubError::Kind::InvalidState);
    // Stopping a connection that is already disconnected still succeeds.
    const auto again = await(m_conn->stop());
    QVERIFY(again && again->isOk());
}

void TstHubConnection::stopWhileStarting()
{
    makeConnection();
    QSignalSpy closed(m_conn.get(), &HubConnection::closed);
    // The start task is kept, not awaited; the state is already Connecting before the event loop
    // runs.
    auto start = m_conn->start();
    QCOMPARE(m_conn->state(), HubConnection::State::Connecting);
    const auto stopped = await(m_conn->stop());
    QVERIFY(stopped && stopped->isOk());
    const auto started = await(std::move(start));
    QVERIFY(started && !started->isOk());
    QCOMPARE(started->errorMessage(), QStringLiteral("The connection was stopped during negotiation."));
    QCOMPARE(m_conn->state(), HubConnection::State::Disconnected);
    QTest::qWait(50);
    // Stopping during negotiation means no WebSocket is ever opened.
    QCOMPARE(m_peer->socketUrls.size(), 0);
    QCOMPARE(closed.size(), 0);
}

void TstHubConnection::stopWhileReconnecting()
{
    makeConnection();
    // A 60 s delay keeps the connection in Reconnecting, so stop() is tested in that state.
    m_conn->setReconnectDelays({60000ms});
    connectAndWait();
    m_peer->dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(m_conn->state(), HubConnection::State::Reconnecting, 10000);
    const auto stopped = await(m_conn->stop());
    QVERIFY(stopped && stopped->isOk());
    QCOMPARE(m_events, (QStringList{"state:Connecting", "state:Connected", "state:Reconnecting",
                                    "reconnecting", "state:Disconnected", "closed"}));
    // The stop cancelled the pending attempt before any reconnect negotiation.
    QCOMPARE(m_peer->negotiations.size(), 1);
}

void TstHubConnection::oversizedRecordCloses_data()
{
    QTest::addColumn<qsizetype>("messageSize");
    QTest::addColumn<int>("messages");
    // The endless row sends limit / 65536 + 2 chunks of 64 KiB with no separator, so the buffered
    // record passes the limit by more than one chunk.
    constexpr qsizetype limit = HubConnection::MaxIncomingMessageSize;
    // A server that never sends the record separator, in ordinary message sizes.
    QTest::newRow("endless record") << qsizetype(64 * 1024) << int(limit / (64 * 1024) + 2);
    // One record past the limit in a single message.
    QTest::newRow("one huge message") << limit + 1 << 1;
}

// A record that grows past the limit closes the connection with an error instead of being
// buffered without bound; a record just under the limit is still read.
void TstHubConnection::oversizedRecordCloses()
{
    QFETCH(qsizetype, messageSize);
    QFETCH(int, messages);
    makeConnection();
    m_conn->setReconnectDelays({});
    QSignalSpy closed(m_conn.get(), &HubConnection::closed);
    QList<QJsonArray> calls;
    m_conn->on(QStringLiteral("Big"), [&calls](const QJsonArray &args) { calls << args; });
    connectAndWait();

    const QByteArray almost = HubProtocol::serializeInvocation(
        "Big", {QString(HubConnection::MaxIncomingMessageSize - 64, QLatin1Char('x'))});
    QVERIFY(almost.size() < HubConnection::MaxIncomingMessageSize);
    m_peer->sendRaw(almost);
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 10000);

    // In the single-message row, the chunk is messageSize - 1 = limit bytes, and the added
    // separator makes a record of limit + 1 bytes.
    const QByteArray chunk(messageSize - (messages == 1 ? 1 : 0), 'x');
    // Sending stops once the client is gone, so the loop does not keep going after the connection
    // closes.
    for (int i = 0; i < messages && m_peer->hasClient(); ++i)
        m_peer->sendRaw(messages == 1 ? chunk + HubProtocol::RecordSeparator : chunk);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
    const auto error = closed.first().first().value<HubError>();
    QCOMPARE(error.kind, HubError::Kind::Protocol);
    QVERIFY2(error.message.contains(QLatin1String("exceeds")), qPrintable(error.message));
    QCOMPARE(m_conn->state(), HubConnection::State::Disconnected);
    // The oversized record never reached the Big handler.
    QCOMPARE(calls.size(), 1);
}

QTEST_GUILESS_MAIN(TstHubConnection)
#include "tst_hubconnection.moc"
