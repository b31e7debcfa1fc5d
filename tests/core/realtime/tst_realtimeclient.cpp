// RealtimeClient against a hub peer on loopback: start, reconciliation of the hub groups,
// authorisation failures, reconnects, the ping loop and typing notices.

#include "HubTestPeer.h"
#include "RealtimeFixture.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "support/Clock.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

// Qt Test fixture: init() gives every test a fresh loopback hub peer, connection store and
// settings, and cleanup() tears them down, so no state carries over between tests.
class TstRealtimeClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startJoinsDesiredGroupsOneAfterAnother();
    void reconciliation_data();
    void reconciliation();
    void concurrentStartsShareOne();
    void authorizationFailureAtStart_data();
    void authorizationFailureAtStart();
    void reconnectRejoinsDesiredGroups();
    void retriesExhaustedLeaveDisconnected();
    void silentServerCountsAsLost();
    void restartKeepsAndStopForgetsGroups();
    void manualReconnectRunsRestart();
    void pingLoopMeasuresLatency();
    void typingNoticesOnlyWhileConnected();
    void destroyedWhileWorking();

private:
    // Replaces any previous client; the optional clock goes into the session's dependencies so a
    // test can drive timing by hand.
    RealtimeClient *makeClient(Clock *clock = nullptr);
    // Records the requested groups first and then starts, so the start itself has to join them;
    // fails the test unless the store ends up Connected.
    void connectWith(const QStringList &servers, const QString &channel = {},
                     const QString &conversation = {});
    // Group invocations (and typing notices) received since the last clear, as "Method id".
    QStringList calls() const;
    // Counts only the Ping invocations the peer received, however they were answered.
    int pings() const;

    std::unique_ptr<HubTestPeer> m_peer;
    std::unique_ptr<ConnectionStore> m_store;
    std::unique_ptr<RealtimeClient> m_client;
    FakeSession m_session;
    RecordingPresence m_presence;
    RealtimeSettings m_settings;
    // Every status the store reported, in order, appended by the statusChanged handler set up in
    // init().
    QList<ConnectionStore::Status> m_statuses;

    // How the peer answers invocations.
    QStringList m_failing; // "Method id" answered with an error
    // Zero answers each invocation at once; above zero the answer is sent later from a timer, so
    // tests can see whether invocations overlap.
    int m_answerDelayMs = 0;
    int m_outstanding = 0; // group invocations awaiting their answer
    // Highest value m_outstanding reached; 1 means each group invocation waited for the previous
    // answer.
    int m_maxOutstanding = 0;
    // Runs when a Ping arrives and before it is answered, so a test can advance a manual clock
    // inside the round trip.
    std::function<void()> m_onPing;
    // Makes the peer answer Ping with an error completion instead of an empty result.
    bool m_pingFails = false;
};

void TstRealtimeClient::init()
{
    m_peer = std::make_unique<HubTestPeer>();
    QVERIFY(m_peer->listen());
    m_store = std::make_unique<ConnectionStore>();
    // Captures every status change so tests can compare the whole sequence, not just the final
    // state.
    connect(m_store.get(), &ConnectionStore::statusChanged, this,
            [this] { m_statuses << m_store->status(); });
    m_session = FakeSession();
    m_presence = RecordingPresence();
    m_settings = RealtimeSettings();
    m_settings.hubUrl = m_peer->hubUrl();
    // Five retry delays, the first immediate; retriesExhaustedLeaveDisconnected counts five
    // negotiations after a drop with this list.
    m_settings.reconnectDelays = {0ms, 50ms, 50ms, 50ms, 50ms};
    m_statuses.clear();
    m_failing.clear();
    m_answerDelayMs = 0;
    m_outstanding = m_maxOutstanding = 0;
    m_onPing = nullptr;
    m_pingFails = false;

    // Returning nullopt means the peer itself sends nothing back for this message.
    m_peer->invocationHandler = [this](const HubMessage &m) -> std::optional<QByteArray> {
        // An invocation without an id expects no completion, so none is sent.
        if (m.invocationId.isEmpty())
            return std::nullopt;
        // Same "Method id" form that m_failing and calls() use, e.g. "JoinServer s1".
        const QString call = m.target + QLatin1Char(' ') + m.arguments.at(0).toString();
        if (m.target == QLatin1String("Ping")) {
            if (m_onPing)
                m_onPing();
            // Ping answers ignore m_answerDelayMs and are always sent at once.
            return m_pingFails ? HubProtocol::serializeCompletionError(m.invocationId, QStringLiteral("no"))
                               : HubProtocol::serializeCompletion(m.invocationId, QJsonValue());
        }
        const QByteArray answer =
            m_failing.contains(call)
                ? HubProtocol::serializeCompletionError(m.invocationId, QStringLiteral("refused"))
                : HubProtocol::serializeCompletion(m.invocationId, QJsonValue());
        if (m_answerDelayMs == 0)
            return answer;
        // Counts the answer as outstanding until its timer fires; m_maxOutstanding keeps the peak.
        m_maxOutstanding = std::max(m_maxOutstanding, ++m_outstanding);
        // The peer is the timer's context, so a delayed answer is dropped rather than sent if the
        // peer has been destroyed first.
        QTimer::singleShot(m_answerDelayMs, m_peer.get(), [this, answer] {
            --m_outstanding;
            m_peer->sendRaw(answer);
        });
        return std::nullopt;
    };
}

void TstRealtimeClient::cleanup()
{
    // The client goes first, while the store it was built with and the peer it talks to still
    // exist.
    m_client.reset();
    m_peer.reset();
    m_store.reset();
    QTest::qWait(20); // lets queued resumptions and deletions run
}

RealtimeClient *TstRealtimeClient::makeClient(Clock *clock)
{
    // The client keeps a pointer to m_store, which is why cleanup() resets the store after the
    // client.
    m_client = std::make_unique<RealtimeClient>(m_store.get(), m_settings,
                                                m_session.dependencies(&m_presence, clock));
    return m_client.get();
}

void TstRealtimeClient::connectWith(const QStringList &servers, const QString &channel,
                                    const QString &conversation)
{
    if (!m_client)
        makeClient();
    for (const QString &id : servers)
        QVERIFY(finish(m_client->joinServer(id)));
    if (!channel.isEmpty())
        QVERIFY(finish(m_client->joinChannel(channel)));
    if (!conversation.isEmpty())
        QVERIFY(finish(m_client->joinConversation(conversation)));
    QVERIFY(finish(m_client->startSignalR()));
    QCOMPARE(m_store->status(), ConnectionStore::Connected);
}

QStringList TstRealtimeClient::calls() const
{
    QStringList out;
    // Typing notices are invocations too, so they show up here along with the group calls.
    for (const HubMessage &m : m_peer->receivedOf(HubMessageType::Invocation)) {
        if (m.target != QLatin1String("Ping"))
            out << m.target + QLatin1Char(' ') + m.arguments.at(0).toString();
    }
    return out;
}

int TstRealtimeClient::pings() const
{
    int n = 0;
    for (const HubMessage &m : m_peer->receivedOf(HubMessageType::Invocation))
        n += m.target == QLatin1String("Ping");
    return n;
}

void TstRealtimeClient::startJoinsDesiredGroupsOneAfterAnother()
{
    makeClient();
    // Without a stored token the requests are only remembered.
    m_session.stored = false;
    QVERIFY(finish(m_client->joinServer(QStringLiteral("s1"))));
    QVERIFY(finish(m_client->joinServer(QStringLiteral("s2"))));
    QVERIFY(finish(m_client->joinChannel(QStringLiteral("c1"))));
    QVERIFY(finish(m_client->joinConversation(QStringLiteral("d1"))));
    QCOMPARE(m_peer->negotiations.size(), 0);
    QCOMPARE(m_store->status(), ConnectionStore::Disconnected);

    m_session.stored = true;
    // A 30 ms answer delay would push m_maxOutstanding above 1 if the start sent its joins in
    // parallel.
    m_answerDelayMs = 30;
    QVERIFY(finish(m_client->startSignalR()));
    QCOMPARE(m_statuses,
             (QList<ConnectionStore::Status>{ConnectionStore::Connecting, ConnectionStore::Connected}));
    QCOMPARE(calls(),
             (QStringList{"JoinServer s1", "JoinServer s2", "JoinChannel c1", "JoinConversation d1"}));
    // Only one join was ever awaiting its answer: they run one after another in the order servers,
    // channel, conversation.
    QCOMPARE(m_maxOutstanding, 1);
    QCOMPARE(m_client->joinedServerIds(), (QStringList{"s1", "s2"}));
    QCOMPARE(m_client->joinedChannelId(), QStringLiteral("c1"));
    QCOMPARE(m_client->joinedConversationId(), QStringLiteral("d1"));
    QCOMPARE(m_presence.events, QStringList{"connected"});
    // The first token the start asks for uses a margin of 60; restartKeepsAndStopForgetsGroups
    // checks for 30 on a restart.
    QCOMPARE(m_session.tokenMargins.first(), 60);
    // The ping loop starts once the client is connected.
    QTRY_COMPARE(pings(), 1);
}

void TstRealtimeClient::reconciliation_data()
{
    // Each row begins connected with server s1, channel A and conversation X (see
    // reconciliation()); a leading "-" means leave.
    QTest::addColumn<QStringList>("steps");    // "server:id", "-server:id", "channel:id", ...
    QTest::addColumn<QStringList>("failing");  // invocations the hub refuses
    QTest::addColumn<QStringList>("expected"); // invocations after the setup
    // Written as "servers|channel|conversation", servers comma-separated; e.g. "s1,s2|A|X".
    QTest::addColumn<QString>("joined");       // servers|channel|conversation afterwards

    QTest::newRow("switching channels leaves before joining")
        << QStringList{"channel:B"} << QStringList{} << QStringList{"LeaveChannel A", "JoinChannel B"}
        << "s1|B|X";
    QTest::newRow("switching conversations")
        << QStringList{"conv:Y"} << QStringList{} << QStringList{"LeaveConversation X", "JoinConversation Y"}
        << "s1|A|Y";
    QTest::newRow("closing the channel")
        << QStringList{"-channel:A"} << QStringList{} << QStringList{"LeaveChannel A"} << "s1||X";
    // Leaving a channel that isn't the joined one sends nothing.
    QTest::newRow("closing another channel")
        << QStringList{"-channel:Z"} << QStringList{} << QStringList{} << "s1|A|X";
    QTest::newRow("closing the conversation")
        << QStringList{"-conv:X"} << QStringList{} << QStringList{"LeaveConversation X"} << "s1|A|";
    QTest::newRow("server groups accumulate")
        << QStringList{"server:s2"} << QStringList{} << QStringList{"JoinServer s2"} << "s1,s2|A|X";
    // Joining an already joined server sends nothing.
    QTest::newRow("the same server again")
        << QStringList{"server:s1"} << QStringList{} << QStringList{} << "s1|A|X";
    QTest::newRow("leaving a server")
        << QStringList{"-server:s1"} << QStringList{} << QStringList{"LeaveServer s1"} << "|A|X";
    // The refused leave stops the pass: JoinChannel B is never sent and A stays the joined
    // channel.
    QTest::newRow("a refused leave ends the pass")
        << QStringList{"channel:B"} << QStringList{"LeaveChannel A"} << QStringList{"LeaveChannel A"}
        << "s1|A|X";
    // The leave of A done by the first step stays in effect after JoinServer s2 is refused in the
    // second.
    QTest::newRow("a refused join keeps what was done")
        << QStringList{"-channel:A", "server:s2"} << QStringList{"JoinServer s2"}
        << QStringList{"LeaveChannel A", "JoinServer s2"} << "s1||X";
}

void TstRealtimeClient::reconciliation()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, expected);
    QFETCH(QString, joined);

    // Common starting state for every row; the setup's own invocations are cleared next so only
    // the steps' invocations get compared.
    connectWith({"s1"}, "A", "X");
    m_peer->received.clear();
    m_failing = failing;
    for (const QString &step : steps) {
        const bool leave = step.startsWith(QLatin1Char('-'));
        // E.g. "-channel:A": leave is true, the first section is "-channel", and removing the dash
        // gives "channel"; the id is "A".
        const QString kind = step.section(QLatin1Char(':'), 0, 0).remove(QLatin1Char('-'));
        const QString id = step.section(QLatin1Char(':'), 1);
        // Any kind other than "server" or "channel" (the rows use "conv") is taken as a
        // conversation.
        QCoro::Task<> task = kind == QLatin1String("server")
                                 ? (leave ? m_client->leaveServer(id) : m_client->joinServer(id))
                             : kind == QLatin1String("channel")
                                 ? (leave ? m_client->leaveChannel(id) : m_client->joinChannel(id))
                                 : (leave ? m_client->leaveConversation(id) : m_client->joinConversation(id));
        QVERIFY(finish(std::move(task)));
    }
    QCOMPARE(calls(), expected);
    QCOMPARE(m_client->joinedServerIds().join(QLatin1Char(',')) + QLatin1Char('|') +
                 m_client->joinedChannelId() + QLatin1Char('|') + m_client->joinedConversationId(),
             joined);
    QCOMPARE(m_store->status(), ConnectionStore::Connected); // a refused invocation keeps the connection
}

void TstRealtimeClient::concurrentStartsShareOne()
{
    makeClient();
    // Shared flags stay valid inside the continuations however long the tasks live.
    auto a = std::make_shared<bool>(false), b = std::make_shared<bool>(false),
         c = std::make_shared<bool>(false);
    auto ta = m_client->startSignalR().then([a] { *a = true; });
    auto tb = m_client->startSignalR().then([b] { *b = true; });
    // A join issued during the start must also complete and be joined by that same start.
    auto tc = m_client->joinServer(QStringLiteral("s1")).then([c] { *c = true; });
    QTRY_VERIFY(*a && *b && *c);
    // Both starts and the join shared a single negotiation, and the statuses show only one
    // Connecting/Connected pair.
    QCOMPARE(m_peer->negotiations.size(), 1);
    QCOMPARE(m_store->status(), ConnectionStore::Connected);
    QCOMPARE(m_statuses,
             (QList<ConnectionStore::Status>{ConnectionStore::Connecting, ConnectionStore::Connected}));
    QCOMPARE(calls(), QStringList{"JoinServer s1"});
}

void TstRealtimeClient::authorizationFailureAtStart_data()
{
    // The peer answers negotiations with these statuses in turn, then with 200 and a valid body.
    QTest::addColumn<QList<int>>("negotiateStatuses"); // answers before the peer accepts
    QTest::addColumn<bool>("refreshSucceeds");
    QTest::addColumn<ConnectionStore::Status>("status");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<int>("negotiations");

    QTest::newRow("401, refreshed, accepted")
        << QList<int>{401} << true << ConnectionStore::Connected << 1 << 2;
    // A second 401 after a refresh ends the start Disconnected without another refresh.
    QTest::newRow("401 twice") << QList<int>{401, 401} << true << ConnectionStore::Disconnected << 1 << 2;
    QTest::newRow("401, refresh fails")
        << QList<int>{401} << false << ConnectionStore::Disconnected << 1 << 1;
    // A 401 followed by any other failure ends in Error, not Disconnected.
    QTest::newRow("401, then another failure")
        << QList<int>{401, 503} << true << ConnectionStore::Error << 1 << 2;
    QTest::newRow("other failure: no refresh") << QList<int>{503} << true << ConnectionStore::Error << 0 << 1;
}

void TstRealtimeClient::authorizationFailureAtStart()
{
    QFETCH(QList<int>, negotiateStatuses);
    QFETCH(bool, refreshSucceeds);
    QFETCH(ConnectionStore::Status, status);
    QFETCH(int, refreshes);
    QFETCH(int, negotiations);

    m_session.refreshSucceeds = refreshSucceeds;
    m_peer->negotiateHandler = [this, negotiateStatuses](const HubTestPeer::NegotiateRequest &) {
        // Indexes negotiateStatuses by how many negotiations the peer has already recorded.
        const int n = int(m_peer->negotiations.size());
        if (n < negotiateStatuses.size())
            return HubTestPeer::HttpReply{negotiateStatuses.at(n), "{}"};
        return HubTestPeer::HttpReply{200,
                                      HubTestPeer::negotiateBody(QStringLiteral("c"), QStringLiteral("t"))};
    };
    makeClient();
    QVERIFY(finish(m_client->startSignalR()));
    QCOMPARE(m_store->status(), status);
    QCOMPARE(m_session.refreshCalls.size(), refreshes);
    QVERIFY(!m_session.refreshCalls.contains(true)); // the start never asks the refresh to restart the hub
    QCOMPARE(m_peer->negotiations.size(), negotiations);
    // After a refresh the retried negotiation must carry the refreshed bearer token.
    if (negotiations == 2 && refreshes == 1)
        QCOMPARE(m_peer->negotiations.at(1).authorization, QByteArray("Bearer tok-refreshed"));
    if (status != ConnectionStore::Connected) {
        // A failed start leaves no latency value.
        QVERIFY(!m_store->latencyMs());
        // Waits long enough for a retry to show up; the negotiation count must stay the same.
        QTest::qWait(100);
        QCOMPARE(m_peer->negotiations.size(), negotiations); // a failed start is not retried
    }
}

void TstRealtimeClient::reconnectRejoinsDesiredGroups()
{
    // Longer delays keep the client in Reconnecting long enough to issue a join while it is there.
    m_settings.reconnectDelays = {0ms, 300ms, 300ms, 300ms, 300ms};
    connectWith({"s1", "s2"}, "c1");
    QTRY_COMPARE(pings(), 1);
    m_peer->received.clear();
    m_statuses.clear();
    m_presence.events.clear();

    // The first retry is refused so that the client stays a while in Reconnecting.
    const int before = int(m_peer->negotiations.size());
    m_peer->negotiateHandler = [this, before](const HubTestPeer::NegotiateRequest &) {
        // Only the first negotiation after the drop is refused; later ones succeed with a new
        // connection id and token.
        if (m_peer->negotiations.size() == before)
            return HubTestPeer::HttpReply{503, "{}"};
        return HubTestPeer::HttpReply{200,
                                      HubTestPeer::negotiateBody(QStringLiteral("c2"), QStringLiteral("t2"))};
    };
    QSignalSpy resumed(m_client.get(), &RealtimeClient::resumed);
    m_peer->dropClient();
    // While reconnecting the store reports Connecting and the latency is cleared.
    QTRY_COMPARE(m_store->status(), ConnectionStore::Connecting);
    QVERIFY(!m_store->latencyMs());
    // A channel opened while reconnecting is only remembered...
    QVERIFY(finish(m_client->joinChannel(QStringLiteral("c2"))));
    QCOMPARE(m_client->connectionState(), HubConnection::State::Reconnecting);
    // ...and joined after the servers once the connection is back.
    QTRY_COMPARE(m_store->status(), ConnectionStore::Connected);
    // c1 is neither left nor rejoined; the servers are joined first and then only the channel
    // wanted now, c2.
    QTRY_COMPARE(calls(), (QStringList{"JoinServer s1", "JoinServer s2", "JoinChannel c2"}));
    // Views catch up once the groups are joined again.
    QTRY_COMPARE(resumed.size(), 1);
    QCOMPARE(m_statuses,
             (QList<ConnectionStore::Status>{ConnectionStore::Connecting, ConnectionStore::Connected}));
    QCOMPARE(m_presence.events, (QStringList{"reconnecting", "connected"}));
    QTRY_COMPARE(pings(), 1); // the ping loop runs again
}

void TstRealtimeClient::retriesExhaustedLeaveDisconnected()
{
    connectWith({"s1"});
    const int before = int(m_peer->negotiations.size());
    m_statuses.clear();
    // Every reconnect attempt is refused, so the retries run out.
    m_peer->negotiateHandler = [](const HubTestPeer::NegotiateRequest &) {
        return HubTestPeer::HttpReply{503, "{}"};
    };
    m_peer->dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(m_store->status(), ConnectionStore::Disconnected, 10000);
    // One negotiation per configured reconnect delay.
    QCOMPARE(m_peer->negotiations.size() - before, 5);
    QCOMPARE(m_statuses,
             (QList<ConnectionStore::Status>{ConnectionStore::Connecting, ConnectionStore::Disconnected}));
    QCOMPARE(m_presence.events, (QStringList{"connected", "reconnecting", "offline"}));
    QVERIFY(!m_store->latencyMs());
    // Joined groups are cleared, but the wanted servers are kept for the next start.
    QVERIFY(m_client->joinedServerIds().isEmpty());
    QCOMPARE(m_client->desiredServerIds(), QStringList{"s1"}); // remembered for the next start
}

void TstRealtimeClient::silentServerCountsAsLost()
{
    // The peer sends no keep-alive: after the (shortened) server time-out the client counts
    // the connection as lost and reconnects.
    m_settings.serverTimeout = 400ms;
    // With a 400 ms server time-out the loss is noticed well within the 10 s wait below.
    m_settings.keepAliveInterval = 100ms;
    connectWith({"s1"});
    m_peer->received.clear();
    m_statuses.clear();
    // The first two statuses after clearing are the drop's Connecting and the rejoin's Connected.
    QTRY_VERIFY_WITH_TIMEOUT(m_statuses.size() >= 2, 10000);
    QCOMPARE(m_statuses.mid(0, 2),
             (QList<ConnectionStore::Status>{ConnectionStore::Connecting, ConnectionStore::Connected}));
    QTRY_VERIFY(calls().startsWith(QStringLiteral("JoinServer s1")));
    // Stops the client so no further reconnect cycles run after the test.
    QVERIFY(finish(m_client->stopSignalR()));
}

void TstRealtimeClient::restartKeepsAndStopForgetsGroups()
{
    connectWith({"s1"}, "c1");
    m_peer->received.clear();
    m_statuses.clear();
    QSignalSpy resumed(m_client.get(), &RealtimeClient::resumed);
    QVERIFY(finish(m_client->restartSignalR()));
    // A restart counts as a resumption and emits resumed.
    QCOMPARE(resumed.size(), 1);
    QVERIFY(m_session.tokenMargins.contains(30));
    // One negotiation for the first start and one for the restart.
    QCOMPARE(m_peer->negotiations.size(), 2);
    QCOMPARE(m_statuses,
             (QList<ConnectionStore::Status>{ConnectionStore::Connecting, ConnectionStore::Connected}));
    // The restart rejoins the groups the client had, in the same order a start uses.
    QCOMPARE(calls(), (QStringList{"JoinServer s1", "JoinChannel c1"}));

    m_presence.events.clear();
    QVERIFY(finish(m_client->stopSignalR()));
    QCOMPARE(m_store->status(), ConnectionStore::Disconnected);
    QCOMPARE(m_presence.events, QStringList{"offline"});
    // Unlike a restart, a stop also forgets the wanted groups and drops the connection.
    QVERIFY(m_client->desiredServerIds().isEmpty());
    QVERIFY(m_client->desiredChannelId().isEmpty());
    QCOMPARE(m_client->connection(), nullptr);

    m_peer->received.clear();
    QVERIFY(finish(m_client->startSignalR()));
    QCOMPARE(m_store->status(), ConnectionStore::Connected);
    // Nothing to rejoin, because the stop forgot the groups.
    QVERIFY(calls().isEmpty());
    QCOMPARE(resumed.size(), 1); // a first start is no resumption

    // Without a token a restart is a stop.
    m_session.token.clear();
    QVERIFY(finish(m_client->restartSignalR()));
    QCOMPARE(m_store->status(), ConnectionStore::Disconnected);
    QCOMPARE(m_client->connection(), nullptr);
}

void TstRealtimeClient::manualReconnectRunsRestart()
{
    m_peer->negotiateHandler = [](const HubTestPeer::NegotiateRequest &) {
        return HubTestPeer::HttpReply{503, "{}"};
    };
    makeClient();
    // The join is only remembered, yet startSignalR still negotiates, and the 503 leaves the store
    // in Error.
    m_session.stored = false;
    QVERIFY(finish(m_client->joinServer(QStringLiteral("s1"))));
    QVERIFY(finish(m_client->startSignalR()));
    QCOMPARE(m_store->status(), ConnectionStore::Error);

    m_peer->negotiateHandler = [](const HubTestPeer::NegotiateRequest &) {
        return HubTestPeer::HttpReply{200,
                                      HubTestPeer::negotiateBody(QStringLiteral("c"), QStringLiteral("t"))};
    };
    QSignalSpy finished(m_client.get(), &RealtimeClient::manualReconnectFinished);
    m_client->reconnect();
    // The manual reconnect is reported as running as soon as reconnect() returns, and
    // manualReconnectFinished is emitted once it completes.
    QVERIFY(m_client->manualReconnectRunning());
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!m_client->manualReconnectRunning());
    QCOMPARE(m_store->status(), ConnectionStore::Connected);
    // The remembered server is joined by the manual reconnect.
    QCOMPARE(calls(), QStringList{"JoinServer s1"});
}

void TstRealtimeClient::pingLoopMeasuresLatency()
{
    ManualClock clock;
    // Advancing the clock 42 during the round trip makes the measured latency exactly 42.
    m_onPing = [&clock] { clock.advance(42); };
    makeClient(&clock);
    connectWith({});
    QTRY_COMPARE(m_store->latencyMs().value_or(-1), 42);
    QCOMPARE(pings(), 1);

    // The next ping follows 20 s after the previous one ended; a failed one blanks the latency.
    m_pingFails = true;
    // 19999 ms is one short of the 20 s gap, so no second ping may go out; the last 1 ms triggers
    // it.
    clock.advance(19999);
    QTest::qWait(50);
    QCOMPARE(pings(), 1);
    clock.advance(1);
    QTRY_COMPARE(pings(), 2);
    // The failed second ping clears the latency instead of keeping the old value.
    QTRY_VERIFY(!m_store->latencyMs());

    m_pingFails = false;
    // After another full 20 s the third ping succeeds and the latency is 42 again.
    clock.advance(20000);
    QTRY_COMPARE(m_store->latencyMs().value_or(-1), 42);

    QVERIFY(finish(m_client->stopSignalR()));
    QVERIFY(!m_store->latencyMs());
    // The stop leaves no ping scheduled on the manual clock.
    QCOMPARE(clock.pending(), 0); // no ping scheduled after a stop
}

void TstRealtimeClient::typingNoticesOnlyWhileConnected()
{
    makeClient();
    // Before any start the typing notice completes without doing anything.
    QVERIFY(finish(m_client->sendTyping(QStringLiteral("c1"))));
    QCOMPARE(m_peer->negotiations.size(), 0); // dropped, never starts the hub

    connectWith({});
    QVERIFY(finish(m_client->sendTyping(QStringLiteral("c1"))));
    QVERIFY(finish(m_client->sendConversationTyping(QStringLiteral("d1"))));
    // Once connected, both notices reach the peer as invocations with the channel or conversation
    // id.
    QTRY_COMPARE(calls(), (QStringList{"StartTyping c1", "StartConversationTyping d1"}));
}

void TstRealtimeClient::destroyedWhileWorking()
{
    // Starting, with a second caller waiting on the same start.
    makeClient();
    // Both callers wait on the same start; destroying the client must still complete both tasks.
    auto first = m_client->startSignalR();
    auto second = m_client->startSignalR();
    m_client.reset();
    QTest::qWait(50);
    QVERIFY(first.isReady());
    QVERIFY(second.isReady());

    // Connected, with a join and a ping awaiting their answers.
    m_answerDelayMs = 200;
    m_onPing = [] {};
    connectWith({});
    auto join = m_client->joinServer(QStringLiteral("s1"));
    QTRY_COMPARE(calls(), QStringList{"JoinServer s1"});
    m_client.reset();
    QTest::qWait(50);
    // The pending join completes once the client is gone, instead of hanging.
    QVERIFY(join.isReady());
}

QTEST_MAIN(TstRealtimeClient)
#include "tst_realtimeclient.moc"
