// The timeline on a real hub connection (a hub peer on loopback): the open channel's group
// is joined, message events registered at the hub's registration point reach the store and
// the unread counts, and after the connection is lost and comes back the open channel
// catches up with the messages sent meanwhile.

#include "FakeMessageTransport.h"
#include "HubTestPeer.h"
#include "RealtimeFixture.h"
#include "hub/HubProtocol.h"
#include "notifications/UnreadStore.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeDispatch.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineEvents.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {
QString C1()
{
    return QStringLiteral("c1");
}
} // namespace

class TestTimelineHub : public QObject
{
    Q_OBJECT

    QStringList groupCalls(const HubTestPeer &peer) const
    {
        QStringList out;
        for (const HubMessage &m : peer.receivedOf(HubMessageType::Invocation)) {
            if (m.target != QLatin1String("Ping"))
                out << m.target + QLatin1Char(' ') + m.arguments.at(0).toString();
        }
        return out;
    }

private slots:
    void eventsAndCatchUpAfterReconnect()
    {
        HubTestPeer peer;
        QVERIFY(peer.listen());
        peer.invocationHandler = [](const HubMessage &m) -> std::optional<QByteArray> {
            if (m.invocationId.isEmpty())
                return std::nullopt;
            return HubProtocol::serializeCompletion(m.invocationId, QJsonValue());
        };
        ConnectionStore connection;
        FakeSession session;
        RealtimeSettings settings;
        settings.hubUrl = peer.hubUrl();
        settings.reconnectDelays = {0ms, 50ms, 50ms};
        RealtimeClient realtime(&connection, settings, session.dependencies(nullptr, nullptr));

        MessageStore store;
        UnreadStore unread;
        FakeMessageTransport transport;
        TimelineController timeline(&store, &unread, &transport, &realtime);
        TimelineEvents events(&store);
        realtime.dispatch()->attachMessages(&events, &events);
        realtime.dispatch()->attachUnread(&unread);
        realtime.dispatch()->setCurrentUser([] { return QStringLiteral("me"); });
        connect(&realtime, &RealtimeClient::resumed, &timeline, [&timeline] { timeline.catchUp(); });

        QVERIFY(finish(realtime.startSignalR()));
        timeline.openChannel(C1());
        QTRY_VERIFY(groupCalls(peer).contains(QStringLiteral("JoinChannel c1")));
        FakeMessageTransport::answer(transport.waiting("messages").at(0),
                                     QJsonObject{{"messages", messageRange(C1(), 1, 5)}, {"hasMore", false}});
        QCOMPARE(store.count(C1()), 5);

        // Scrolled up: a live message from someone else is listed and counted.
        timeline.reportViewport(false);
        peer.invokeClient(QStringLiteral("NewMessage"), QJsonArray{messageRange(C1(), 6, 6).at(0)});
        QTRY_COMPARE(store.count(C1()), 6);
        QCOMPARE(unread.count(C1()), 1);
        peer.invokeClient(QStringLiteral("MessageDeleted"),
                          QJsonArray{QJsonObject{{"channelId", C1()}, {"messageId", "m2"}}});
        QTRY_COMPARE(store.count(C1()), 5);

        // The connection drops; meanwhile m7..m9 were sent. Once back, the latest page is
        // fetched and what is missing is appended in its order.
        peer.dropClient();
        QTRY_COMPARE(transport.waiting("messages").size(), 1);
        QCOMPARE(connection.status(), ConnectionStore::Connected);
        FakeMessageTransport::answer(
            transport.waiting("messages").at(0),
            QJsonObject{{"messages", messageRange(C1(), 3, 9)}, {"hasMore", true}, {"oldestId", "m3"}});
        QCOMPARE(idsOf(store.messages(C1())), (QStringList{"m1", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}));
        QVERIFY(!store.loading(C1()));
        // Events keep arriving on the new connection.
        peer.invokeClient(QStringLiteral("NewMessage"), QJsonArray{messageRange(C1(), 10, 10).at(0)});
        QTRY_COMPARE(store.count(C1()), 9);

        while (!transport.waiting().isEmpty())
            FakeMessageTransport::fail(transport.waiting().constFirst());
        QVERIFY(finish(realtime.stopSignalR()));
    }
};

QTEST_GUILESS_MAIN(TestTimelineHub)
#include "tst_timeline_hub.moc"
