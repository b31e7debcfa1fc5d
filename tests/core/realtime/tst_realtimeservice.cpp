// RealtimeClient against the real parlora-service hub on loopback: a service that stops and
// starts again while the client is connected, a token the hub refuses at negotiation, and
// the clean-up after losing a server.

#include "HubTestSupport.h"
#include "RealtimeFixture.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "service/ChatHub.h"

#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using namespace parlora::service;

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the slot
// of the same name. Each test builds its own hubtest::Service, so nothing carries over from one
// test to the next.
class TstRealtimeService : public QObject
{
    Q_OBJECT

private slots:
    void serviceRestartedWhileConnected();
    void refusedTokenRefreshedOnce_data();
    void refusedTokenRefreshedOnce();
    void reconcilesAfterLosingAServer();
};

// The core stops while the client is joined to a server and a channel, and a new ServiceCore then
// takes over the same port. The client must come back on its own, rejoin both groups and keep its
// handler attached.
void TstRealtimeService::serviceRestartedWhileConnected()
{
    hubtest::Service service;
    QVERIFY(service.port != 0);
    const hubtest::Account account = service.signUp(QStringLiteral("rtuser"));
    QVERIFY(!account.id.isEmpty());
    const QString serverId = service.core.createServer(account.id, QStringLiteral("Home"));
    QVERIFY2(!serverId.isEmpty(), qPrintable(service.core.errorString()));
    const QString channelId = service.core.createChannel(serverId, QStringLiteral("general"));
    QVERIFY2(!channelId.isEmpty(), qPrintable(service.core.errorString()));

    ConnectionStore store;
    QList<ConnectionStore::Status> statuses;
    // This list is cleared just before the stop, so the comparison after the restart sees only the
    // transitions the restart caused.
    connect(&store, &ConnectionStore::statusChanged, this, [&] { statuses << store.status(); });
    FakeSession session;
    session.token = QString::fromUtf8(account.token);
    RecordingPresence presence;
    RealtimeSettings settings;
    settings.hubUrl =
        RealtimeSettings::hubUrlFor(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service.port)));
    // Short delays keep retries coming while no core is listening, so one of them reaches the new
    // core within the 10-second wait below.
    settings.reconnectDelays = {0ms, 300ms, 300ms, 1000ms, 2000ms};
    auto client =
        std::make_unique<RealtimeClient>(&store, settings, session.dependencies(&presence, nullptr));
    int probes = 0;
    // Every send below names a group, so the count shows which groups this connection belongs to.
    client->on(QStringLiteral("Probe"), [&probes](const QJsonArray &) { ++probes; });

    QVERIFY(finish(client->joinServer(serverId)));
    QVERIFY(finish(client->joinChannel(channelId)));
    QCOMPARE(store.status(), ConnectionStore::Connected);
    QCOMPARE(client->joinedServerIds(), QStringList{serverId});
    QCOMPARE(service.core.hub()->sendToGroup(ChatHub::channelGroup(channelId), QStringLiteral("Probe"), {}),
             1);
    QTRY_COMPARE(probes, 1);

    statuses.clear();
    presence.events.clear();
    // The port is saved before the stop because the client's hub URL holds it, and the new core
    // must bind the same one.
    const quint16 port = service.port;
    service.core.stop();
    QTRY_COMPARE(store.status(), ConnectionStore::Connecting);

    auto restarted = std::make_unique<ServiceCore>();
    // start returns the bound port, so equality proves the new core listens where the client keeps
    // retrying. It is also given the first core's temporary directory.
    QCOMPARE(restarted->start(QHostAddress::LocalHost, port, service.tmp.path(), hubtest::fastOptions()),
             port);
    QTRY_COMPARE_WITH_TIMEOUT(store.status(), ConnectionStore::Connected, 10000);
    QTRY_COMPARE(client->joinedChannelId(), channelId);
    // There are exactly two transitions, so the failed attempts in between show up as neither
    // Disconnected nor Error.
    QCOMPARE(statuses,
             (QList<ConnectionStore::Status>{ConnectionStore::Connecting, ConnectionStore::Connected}));
    QCOMPARE(presence.events, (QStringList{"reconnecting", "connected"}));
    QCOMPARE(client->joinedServerIds(), QStringList{serverId});

    // The new connection is in both groups again and its handlers are attached.
    QCOMPARE(restarted->hub()->sendToGroup(ChatHub::serverGroup(serverId), QStringLiteral("Probe"), {}), 1);
    QCOMPARE(restarted->hub()->sendToGroup(ChatHub::channelGroup(channelId), QStringLiteral("Probe"), {}), 1);
    // One probe before the restart plus one per group after it makes 3.
    QTRY_COMPARE(probes, 3);
    QTRY_VERIFY(store.latencyMs().has_value()); // the ping loop runs again

    // The connection is stopped before the client is destroyed, and the client is destroyed before
    // the core it talks to.
    QVERIFY(finish(client->stopSignalR()));
    client.reset();
    restarted.reset();
}

// Whether the refreshed token is valid decides the final status.
void TstRealtimeService::refusedTokenRefreshedOnce_data()
{
    QTest::addColumn<bool>("refreshGivesValidToken");
    QTest::addColumn<ConnectionStore::Status>("status");
    QTest::newRow("refreshed token accepted") << true << ConnectionStore::Connected;
    QTest::newRow("refreshed token refused too") << false << ConnectionStore::Disconnected;
}

// The hub refuses the first token at negotiation, and the session hands out refreshedToken when a
// refresh is asked for. Both rows allow exactly one refresh, so a second refusal ends in
// Disconnected rather than another round.
void TstRealtimeService::refusedTokenRefreshedOnce()
{
    QFETCH(bool, refreshGivesValidToken);
    QFETCH(ConnectionStore::Status, status);

    hubtest::Service service;
    QVERIFY(service.port != 0);
    const hubtest::Account account = service.signUp(QStringLiteral("rtuser"));
    ConnectionStore store;
    FakeSession session;
    session.token = QStringLiteral("not-a-token");
    session.refreshedToken =
        refreshGivesValidToken ? QString::fromUtf8(account.token) : QStringLiteral("still-not");
    RealtimeSettings settings;
    settings.hubUrl = service.hubUrl();
    RealtimeClient client(&store, settings, session.dependencies(nullptr, nullptr));
    // The start call finishes in both rows, and the outcome is read from the store instead.
    QVERIFY(finish(client.startSignalR()));
    QCOMPARE(store.status(), status);
    QCOMPARE(session.refreshCalls, QList<bool>{false});
    QVERIFY(finish(client.stopSignalR()));
}

// Removed from a server whose channel is open, the client leaves the channel and the server
// (groups the service already took it out of) and the same reconciliation joins the next server.
void TstRealtimeService::reconcilesAfterLosingAServer()
{
    hubtest::Service service;
    QVERIFY(service.port != 0);
    const hubtest::Account owner = service.signUp(QStringLiteral("owner"));
    const hubtest::Account member = service.signUp(QStringLiteral("member"));
    const QString lostServer = service.core.createServer(owner.id, QStringLiteral("Lost"));
    const QString lostChannel = service.core.createChannel(lostServer, QStringLiteral("general"));
    const QString nextServer = service.core.createServer(member.id, QStringLiteral("Next"));
    // This lets the member's token join the lost server and its channel.
    QVERIFY(service.core.addMember(lostServer, member.id));

    ConnectionStore store;
    FakeSession session;
    session.token = QString::fromUtf8(member.token);
    RealtimeSettings settings;
    settings.hubUrl = service.hubUrl();
    RealtimeClient client(&store, settings, session.dependencies(nullptr, nullptr));
    QVERIFY(finish(client.joinServer(lostServer)));
    QVERIFY(finish(client.joinChannel(lostChannel)));
    QCOMPARE(client.joinedChannelId(), lostChannel);

    // The service drops the member first, while the client still lists the server and the channel
    // as joined.
    QVERIFY(service.core.removeMember(lostServer, member.id));
    // Leaving groups that the service already took this connection out of still finishes, so the
    // steps below run the same whatever the service did first.
    QVERIFY(finish(client.leaveChannel(lostChannel)));
    QVERIFY(finish(client.leaveServer(lostServer)));
    QVERIFY(finish(client.joinServer(nextServer)));
    // Joining a server opens no channel.
    QVERIFY(client.joinedChannelId().isEmpty());
    QCOMPARE(client.joinedServerIds(), QStringList{nextServer});
    QCOMPARE(store.status(), ConnectionStore::Connected);
    // This is the member's first connection. Its only group must be the next server's, with
    // nothing left over from the lost server or its channel.
    QCOMPARE(service.core.hub()->groupsOf(service.core.hub()->connectionIds(member.id).value(0)),
             QStringList{ChatHub::serverGroup(nextServer)});
    QVERIFY(finish(client.stopSignalR()));
}

QTEST_MAIN(TstRealtimeService)
#include "tst_realtimeservice.moc"
