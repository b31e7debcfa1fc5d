// The parts of the realtime client that need no hub: the latency badge, the composer's typing
// throttle and the expiry of typing entries.

#include "realtime/ConnectionStore.h"
#include "realtime/LatencyBadge.h"
#include "realtime/RealtimeClient.h"
#include "support/Clock.h"

#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links the statically built realtime QML plugin so that latencyBadgeFollowsStore can load
// LatencyBadge.qml from the resource path.
Q_IMPORT_QML_PLUGIN(Parlora_RealtimePlugin)

class TstRealtimeState : public QObject
{
    Q_OBJECT

private slots:
    void latencyBadge_data();
    void latencyBadge();
    void latencyBadgeFollowsStore();
    void typingThrottle();
    void typingEntryExtendedByRepeatedNotice();
    void typingLine_data();
    void typingLine();
};

// The rows pin the thresholds. Connected with a measurement shows 4 bars up to 80 ms, 3 up to 140,
// 2 up to 220 and 1 above that. Disconnected and Error show 4 bars in the Offline look, Connecting
// shows 0 bars in the Neutral look, and Connected without a measurement shows 3 bars and no
// number.
void TstRealtimeState::latencyBadge_data()
{
    QTest::addColumn<ConnectionStore::Status>("status");
    QTest::addColumn<int>("latency"); // -1: none measured
    QTest::addColumn<int>("bars");
    QTest::addColumn<LatencyLook::Look>("look");
    QTest::addColumn<QString>("tooltip");

    // The 30 ms measurement shows that a latency left in the store is not displayed once the
    // client is disconnected.
    QTest::newRow("disconnected") << ConnectionStore::Disconnected << 30 << 4 << LatencyLook::Offline
                                  << "Ping • bağlantı yok";
    QTest::newRow("error") << ConnectionStore::Error << -1 << 4 << LatencyLook::Offline
                           << "Ping • bağlantı yok";
    QTest::newRow("connecting") << ConnectionStore::Connecting << -1 << 0 << LatencyLook::Neutral
                                << "Ping • bağlanıyor";
    QTest::newRow("connected, not measured")
        << ConnectionStore::Connected << -1 << 3 << LatencyLook::Online << "Ping";
    // Each pair of rows below sits on either side of a threshold: 80 ms still gives 4 bars, while
    // 81 ms gives 3.
    QTest::newRow("0 ms") << ConnectionStore::Connected << 0 << 4 << LatencyLook::Online << "Ping • 0 ms";
    QTest::newRow("80 ms") << ConnectionStore::Connected << 80 << 4 << LatencyLook::Online << "Ping • 80 ms";
    QTest::newRow("81 ms") << ConnectionStore::Connected << 81 << 3 << LatencyLook::Online << "Ping • 81 ms";
    QTest::newRow("140 ms") << ConnectionStore::Connected << 140 << 3 << LatencyLook::Online
                            << "Ping • 140 ms";
    QTest::newRow("141 ms") << ConnectionStore::Connected << 141 << 2 << LatencyLook::Online
                            << "Ping • 141 ms";
    QTest::newRow("220 ms") << ConnectionStore::Connected << 220 << 2 << LatencyLook::Online
                            << "Ping • 220 ms";
    QTest::newRow("221 ms") << ConnectionStore::Connected << 221 << 1 << LatencyLook::Online
                            << "Ping • 221 ms";
}

void TstRealtimeState::latencyBadge()
{
    QFETCH(ConnectionStore::Status, status);
    QFETCH(int, latency);
    QFETCH(int, bars);
    QFETCH(LatencyLook::Look, look);
    QFETCH(QString, tooltip);
    const auto badge =
        LatencyBadgeState::of(status, latency < 0 ? std::nullopt : std::optional<int>(latency));
    QCOMPARE(badge.bars, bars);
    QCOMPARE(badge.look, look);
    QCOMPARE(badge.tooltip, tooltip);
}

// The QML badge binds to the store passed as its connection property. Every check follows a store
// setter with no waiting, so the bound properties must update at once.
void TstRealtimeState::latencyBadgeFollowsStore()
{
    ConnectionStore store;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml")); // the client's modules, Parlora.Controls among them
    QQmlComponent component(&engine);
    component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/Parlora/Realtime/LatencyBadge.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    std::unique_ptr<QObject> badge(
        component.createWithInitialProperties({{QStringLiteral("connection"), QVariant::fromValue(&store)}}));
    QVERIFY2(badge, qPrintable(component.errorString()));
    // A new store displays like the Disconnected row: 4 bars in the Offline look.
    QCOMPARE(badge->property("bars").toInt(), 4);
    QCOMPARE(badge->property("look").toInt(), int(LatencyLook::Offline));

    store.setStatus(ConnectionStore::Connected);
    store.setLatency(221);
    QCOMPARE(badge->property("bars").toInt(), 1);
    QCOMPARE(badge->property("tooltip").toString(), QStringLiteral("Ping • 221 ms"));
    // The 221 ms latency stays in the store, yet Connecting drops the badge to 0 bars, as in the
    // table.
    store.setStatus(ConnectionStore::Connecting);
    QCOMPARE(badge->property("bars").toInt(), 0);
    QCOMPARE(badge->property("look").toInt(), int(LatencyLook::Neutral));
}

// The throttle grants one acquire per 2000 ms, counted from the last granted one. After 1999 ms it
// refuses, at 2000 ms it grants again, and reset lets the next call through at once.
void TstRealtimeState::typingThrottle()
{
    ManualClock clock;
    TypingThrottle throttle(&clock);
    QVERIFY(throttle.tryAcquire());
    clock.advance(1999);
    QVERIFY(!throttle.tryAcquire()); // ignored keystrokes do not extend the interval
    clock.advance(1);
    QVERIFY(throttle.tryAcquire());
    // This call falls at the same instant as the grant just made, so the new interval has only
    // begun.
    QVERIFY(!throttle.tryAcquire());
    throttle.reset();
    QVERIFY(throttle.tryAcquire());
}

// Each typing entry lasts 3000 ms from its latest notice. u1 arrives at 0 and again at 2000, so it
// ends at 5000, and the repeat moves it after u2. u2 arrives at 1000 and ends at 4000.
void TstRealtimeState::typingEntryExtendedByRepeatedNotice()
{
    ManualClock clock;
    ConnectionStore store;
    RealtimeDependencies deps;
    deps.clock = &clock;
    // Only a clock is supplied, and receiveTyping updates the store without any hub connection.
    RealtimeClient client(&store, RealtimeSettings(), deps);
    // Builds the payload for one typing user in channel c1, deriving every name from the id.
    auto entry = [](const QString &userId) {
        return QJsonObject{{QStringLiteral("userId"), userId},
                           {QStringLiteral("username"), userId},
                           {QStringLiteral("displayName"), userId.toUpper()},
                           {QStringLiteral("channelId"), QStringLiteral("c1")}};
    };
    // Reads the ids in the store's order on each call, so expiry becomes visible as the clock
    // advances.
    auto users = [&store] {
        QStringList ids;
        for (const QJsonObject &e : store.typing(QStringLiteral("c1")))
            ids << e.value(QStringLiteral("userId")).toString();
        return ids;
    };

    client.receiveTyping(QStringLiteral("c1"), entry(QStringLiteral("u1"))); // t=0
    clock.advance(1000);
    client.receiveTyping(QStringLiteral("c1"), entry(QStringLiteral("u2"))); // t=1000
    clock.advance(1000);
    client.receiveTyping(QStringLiteral("c1"), entry(QStringLiteral("u1"))); // t=2000: u1 again
    QCOMPARE(users(), (QStringList{"u2", "u1"}));                            // one entry each, latest last
    clock.advance(1999);                                                     // t=3999: u1 would have expired
    QCOMPARE(users(), (QStringList{"u2", "u1"}));
    clock.advance(1); // t=4000: u2 expires
    QCOMPARE(users(), QStringList{"u1"});
    clock.advance(999); // t=4999
    QCOMPARE(users(), QStringList{"u1"});
    clock.advance(1); // t=5000: 3 s after the latest
    QVERIFY(users().isEmpty());
    // Once the last entry has expired, nothing is left pending on the manual clock.
    QCOMPARE(clock.pending(), 0);
}

// typingLine picks a text key and its parameters from how many people are typing. Nobody gives an
// empty map, one gives the name, two give both names in order, and three give only the count.
void TstRealtimeState::typingLine_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantMap>("params");

    QTest::newRow("nobody") << QStringList{} << QString() << QVariantMap{};
    QTest::newRow("one") << QStringList{"Ada"} << "typing.one" << QVariantMap{{"name", "Ada"}};
    QTest::newRow("two") << QStringList{"Ada", "Bo"} << "typing.two"
                         << QVariantMap{{"first", "Ada"}, {"second", "Bo"}};
    QTest::newRow("three") << QStringList{"Ada", "Bo", "Cy"} << "typing.many" << QVariantMap{{"count", 3}};
}

void TstRealtimeState::typingLine()
{
    QFETCH(QStringList, names);
    QFETCH(QString, key);
    QFETCH(QVariantMap, params);
    ConnectionStore store;
    // displayName carries the name that appears in the params, while userId gets the lower-case
    // form, e.g. "ada" for Ada.
    for (const QString &name : names)
        store.setTyping(QStringLiteral("c1"), QJsonObject{{QStringLiteral("userId"), name.toLower()},
                                                          {QStringLiteral("displayName"), name}});
    const QVariantMap line = store.typingLine(QStringLiteral("c1"));
    QCOMPARE(line.value(QStringLiteral("key")).toString(), key);
    QCOMPARE(line.value(QStringLiteral("params")).toMap(), params);
}

QTEST_MAIN(TstRealtimeState)
#include "tst_realtimestate.moc"
