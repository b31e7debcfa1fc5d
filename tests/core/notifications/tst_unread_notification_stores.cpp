#include "notifications/NotificationsModule.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// "id:createdAt:read:channel:conversation"; empty parts are absent.
NotificationItem item(const QString &spec)
{
    const QStringList p = spec.split(u'|');
    NotificationItem n;
    n.id = p.at(0);
    n.createdAt = p.value(1);
    n.isRead = p.value(2) == u"read";
    if (!p.value(3).isEmpty())
        n.channelId = p.value(3);
    if (!p.value(4).isEmpty())
        n.conversationId = p.value(4);
    return n;
}

QStringList ids(const QList<NotificationItem> &items)
{
    QStringList out;
    for (const NotificationItem &n : items)
        out.append(n.id);
    return out;
}

ChannelTagCounts tags(std::initializer_list<std::pair<QString, int>> entries)
{
    ChannelTagCounts counts;
    for (const auto &[channel, count] : entries)
        counts.counts.insert(channel, count);
    return counts;
}

ReadState readState(const QString &channelId, int unread, const QString &firstAt = {},
                    const QString &firstId = {}, const QString &lastId = {})
{
    ReadState state;
    state.channelId = channelId;
    state.unreadCount = unread;
    if (!firstAt.isNull())
        state.firstUnreadAt = firstAt;
    if (!firstId.isNull())
        state.firstUnreadMessageId = firstId;
    if (!lastId.isNull())
        state.lastReadMessageId = lastId;
    return state;
}

} // namespace

class TestUnreadNotificationStores : public QObject
{
    Q_OBJECT

private slots:
    void centerSnapshotSortsAndFilters();
    void upsertFollowsTheReadFlag_data();
    void upsertFollowsTheReadFlag();
    void markingRead();
    void countsSnapshotKeepsTheList();
    void conversationCounts();
    void unreadSnapshots();
    void unreadIncrementAndClear();
    void unreadViewport();
    void moduleResetsBoth();
};

void TestUnreadNotificationStores::centerSnapshotSortsAndFilters()
{
    NotificationStore store;
    QSignalSpy tagSpy(&store, &NotificationStore::channelTagCountsChanged);
    // Equal times keep their order; a time that does not parse counts as the oldest.
    store.applyCenterSnapshot({item("old|2024-01-01T00:00:00Z"), item("bad|not a time"),
                               item("tie1|2024-03-01T00:00:00Z"), item("tie2|2024-03-01T00:00:00.000Z"),
                               item("new|2024-05-01T10:00:00+02:00")},
                              tags({{"c1", 2}, {"c0", 0}, {"cneg", -3}}), -4);
    QCOMPARE(ids(store.notifications()), (QStringList{"new", "tie1", "tie2", "old", "bad"}));
    QCOMPARE(store.channelTagCounts(), tags({{"c1", 2}}));
    QCOMPARE(store.channelTagCount("c1"), 2);
    QCOMPARE(store.channelTagCount("c0"), 0);
    QCOMPARE(store.unreadCount(), 0);
    QCOMPARE(tagSpy.size(), 1);
}

void TestUnreadNotificationStores::upsertFollowsTheReadFlag_data()
{
    QTest::addColumn<QString>("existing"); // "" = none stored
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<int>("unreadBefore");
    QTest::addColumn<int>("unreadAfter");

    QTest::newRow("new unread") << ""
                                << "n|2024-01-02T00:00:00Z|" << 3 << 4;
    QTest::newRow("new read") << ""
                              << "n|2024-01-02T00:00:00Z|read" << 3 << 3;
    QTest::newRow("read becomes unread") << "n|2024-01-01T00:00:00Z|read"
                                         << "n|2024-01-01T00:00:00Z|" << 3 << 4;
    QTest::newRow("unread becomes read") << "n|2024-01-01T00:00:00Z|"
                                         << "n|2024-01-01T00:00:00Z|read" << 3 << 2;
    QTest::newRow("unread becomes read at 0") << "n|2024-01-01T00:00:00Z|"
                                              << "n|2024-01-01T00:00:00Z|read" << 0 << 0;
    QTest::newRow("unread stays unread") << "n|2024-01-01T00:00:00Z|"
                                         << "n|2024-01-03T00:00:00Z|" << 3 << 3;
}

void TestUnreadNotificationStores::upsertFollowsTheReadFlag()
{
    QFETCH(QString, existing);
    QFETCH(QString, incoming);
    QFETCH(int, unreadBefore);
    QFETCH(int, unreadAfter);

    NotificationStore store;
    QList<NotificationItem> list{item("a|2024-01-05T00:00:00Z|read"), item("b|2023-12-01T00:00:00Z|read")};
    if (!existing.isEmpty())
        list.append(item(existing));
    store.applyCenterSnapshot(list, tags({{"c1", 1}}), unreadBefore);

    store.upsertNotification(item(incoming));
    QCOMPARE(store.unreadCount(), unreadAfter);
    QCOMPARE(store.notifications().size(), 3);
    // Kept sorted after the change; mention counts are not touched.
    const QStringList order = ids(store.notifications());
    QCOMPARE(order.first(), QStringLiteral("a"));
    QCOMPARE(order.last(), QStringLiteral("b"));
    QCOMPARE(store.channelTagCount("c1"), 1);
}

void TestUnreadNotificationStores::markingRead()
{
    NotificationStore store;
    const auto fillStore = [&] {
        store.applyCenterSnapshot({item("m1|2024-01-03T00:00:00Z||c1"), item("m2|2024-01-02T00:00:00Z||c1"),
                                   item("m3|2024-01-01T00:00:00Z|read|c1"),
                                   item("d1|2024-01-04T00:00:00Z|||v1"), item("o1|2024-01-05T00:00:00Z||c2")},
                                  tags({{"c1", 2}, {"c2", 1}}), 4);
    };

    fillStore();
    NotificationItem withReadAt = item("m4|2024-01-06T00:00:00Z||c2");
    store.upsertNotification(withReadAt);
    QCOMPARE(store.unreadCount(), 5);
    store.markNotificationAsRead("m1");
    QCOMPARE(store.channelTagCount("c1"), 1);
    QCOMPARE(store.unreadCount(), 4);
    QVERIFY(store.notifications().at(3).isRead);
    QVERIFY(store.notifications().at(3).readAt.has_value());
    // Already read or unknown: nothing changes.
    store.markNotificationAsRead("m1");
    store.markNotificationAsRead("m3");
    store.markNotificationAsRead("nope");
    QCOMPARE(store.unreadCount(), 4);
    QCOMPARE(store.channelTagCount("c1"), 1);
    // The last mention of a channel removes its entry.
    store.markNotificationAsRead("o1");
    QCOMPARE(store.channelTagCount("c2"), 0);
    QVERIFY(!store.channelTagCounts().counts.contains("c2"));

    fillStore();
    store.markChannelNotificationsAsRead("c1");
    QCOMPARE(store.unreadCount(), 2); // m1 and m2 changed
    QVERIFY(!store.channelTagCounts().counts.contains("c1"));
    QCOMPARE(store.channelTagCount("c2"), 1);

    fillStore();
    store.markConversationNotificationsAsRead("v1");
    QCOMPARE(store.unreadCount(), 3);
    QCOMPARE(store.channelTagCount("c1"), 2); // mention counts stay
    QSignalSpy unchanged(&store, &NotificationStore::notificationsChanged);
    store.markConversationNotificationsAsRead("v1");
    QCOMPARE(unchanged.size(), 0);

    fillStore();
    store.markAllNotificationsAsRead();
    QCOMPARE(store.unreadCount(), 0);
    QVERIFY(store.channelTagCounts().isEmpty());
    for (const NotificationItem &n : store.notifications())
        QVERIFY(n.isRead);

    // The service's unread count may differ from the list: it never goes below 0.
    store.applyCenterSnapshot({item("x|2024-01-01T00:00:00Z||c9"), item("y|2024-01-01T00:00:00Z||c9")}, {},
                              1);
    store.markChannelNotificationsAsRead("c9");
    QCOMPARE(store.unreadCount(), 0);

    // An existing readAt is kept.
    NotificationItem stamped = item("s|2024-01-01T00:00:00Z");
    stamped.readAt = QStringLiteral("2020-01-01T00:00:00Z");
    store.applyCenterSnapshot({stamped}, {}, 1);
    store.markNotificationAsRead("s");
    QCOMPARE(store.notifications().at(0).readAt, QStringLiteral("2020-01-01T00:00:00Z"));
}

void TestUnreadNotificationStores::countsSnapshotKeepsTheList()
{
    NotificationStore store;
    store.applyCenterSnapshot({item("a|2024-01-01T00:00:00Z")}, tags({{"c1", 1}}), 1);
    QSignalSpy list(&store, &NotificationStore::notificationsChanged);
    QSignalSpy unread(&store, &NotificationStore::unreadCountChanged);
    store.applyCountsSnapshot(7, tags({{"c2", 3}, {"c3", 0}}));
    QCOMPARE(store.unreadCount(), 7);
    QCOMPARE(store.channelTagCounts(), tags({{"c2", 3}}));
    QCOMPARE(store.notifications().size(), 1);
    QCOMPARE(list.size(), 0);
    store.applyCountsSnapshot(7, tags({{"c2", 3}}));
    QCOMPARE(unread.size(), 1);
}

// The inbox's count per conversation: taken from the list's unread items, replaced by the
// service's counts, and moved by the same operations as the unread count.
void TestUnreadNotificationStores::conversationCounts()
{
    NotificationStore store;
    QSignalSpy changed(&store, &NotificationStore::conversationCountsChanged);
    store.applyCenterSnapshot({item("a|2024-01-01T00:00:00Z|||v1"), item("b|2024-01-02T00:00:00Z|||v1"),
                               item("c|2024-01-03T00:00:00Z|read||v1"), item("d|2024-01-04T00:00:00Z|||v2"),
                               item("e|2024-01-05T00:00:00Z||c1")},
                              {}, 4);
    QCOMPARE(store.conversationUnreadCount("v1"), 2);
    QCOMPARE(store.conversationUnreadCount("v2"), 1);
    QCOMPARE(store.conversationUnreadCount("c1"), 0);
    QCOMPARE(changed.size(), 1);

    store.upsertNotification(item("f|2024-01-06T00:00:00Z|||v2"));
    QCOMPARE(store.conversationUnreadCount("v2"), 2);
    store.upsertNotification(item("f|2024-01-06T00:00:00Z|read||v2"));
    QCOMPARE(store.conversationUnreadCount("v2"), 1);
    store.markNotificationAsRead("a");
    QCOMPARE(store.conversationUnreadCount("v1"), 1);

    // Counts without the items (they arrived while the list was not told): the service's
    // numbers stand, and reading the conversation clears all of them.
    store.applyCountsSnapshot(9, {}, QHash<QString, int>{{"v1", 5}, {"v3", 0}});
    QCOMPARE(store.conversationUnreadCount("v1"), 5);
    QCOMPARE(store.conversationUnreadCount("v2"), 0);
    QCOMPARE(store.conversationUnreadCount("v3"), 0);
    store.applyCountsSnapshot(9, {});
    QCOMPARE(store.conversationUnreadCount("v1"), 5); // not sent: kept
    store.markConversationNotificationsAsRead("v1");
    QCOMPARE(store.conversationUnreadCount("v1"), 0);
    QCOMPARE(store.unreadCount(), 4);

    store.applyCountsSnapshot(2, {}, QHash<QString, int>{{"v1", 2}});
    store.markAllNotificationsAsRead();
    QCOMPARE(store.conversationUnreadCount("v1"), 0);
    store.applyCountsSnapshot(2, {}, QHash<QString, int>{{"v1", 2}});
    store.reset();
    QCOMPARE(store.conversationUnreadCount("v1"), 0);
}

void TestUnreadNotificationStores::unreadSnapshots()
{
    UnreadStore store;
    store.applySnapshot(readState("c3", 4, "2024-01-01T00:00:00Z", "m1", "m0"));
    QSignalSpy counts(&store, &UnreadStore::countChanged);

    // c1 has a state, c2 has none (it reads as 0), c3 loses its markers; c4 is not named.
    store.applySnapshot(readState("c4", 1));
    store.setServerSnapshots({"c1", "c2", "c3"},
                             {readState("c1", 5, "2024-02-02T00:00:00Z", "m9", ""), readState("c9", 8)});
    QCOMPARE(store.count("c1"), 5);
    QCOMPARE(store.firstUnreadAt("c1"), QStringLiteral("2024-02-02T00:00:00Z"));
    QCOMPARE(store.firstUnreadMessageId("c1"), QStringLiteral("m9"));
    QCOMPARE(store.lastReadMessageId("c1"), std::nullopt); // empty text removes the marker
    QCOMPARE(store.count("c2"), 0);
    QCOMPARE(store.count("c3"), 0);
    QCOMPARE(store.firstUnreadMessageId("c3"), std::nullopt);
    QCOMPARE(store.lastReadMessageId("c3"), std::nullopt);
    QCOMPARE(store.count("c4"), 1);
    QCOMPARE(store.count("c9"), 0);
    QCOMPARE(store.totalCount(), 6);

    // A negative count from the service reads as 0.
    store.applySnapshot(readState("c1", -2));
    QCOMPARE(store.count("c1"), 0);
    QCOMPARE(store.totalCount(), 1);

    QStringList changed;
    for (const QList<QVariant> &args : counts)
        changed.append(args.at(0).toString());
    QCOMPARE(changed, (QStringList{"c4", "c1", "c3", "c1"}));
}

void TestUnreadNotificationStores::unreadIncrementAndClear()
{
    UnreadStore store;
    QSignalSpy total(&store, &UnreadStore::totalCountChanged);
    store.incrementFromMessage("c1", "m1", "2024-01-01T00:00:00Z");
    store.incrementFromMessage("c1", "m2", "2024-01-02T00:00:00Z");
    QCOMPARE(store.count("c1"), 2);
    QCOMPARE(store.firstUnreadMessageId("c1"), QStringLiteral("m1"));
    QCOMPARE(store.firstUnreadAt("c1"), QStringLiteral("2024-01-01T00:00:00Z"));

    store.clearCount("c1");
    QCOMPARE(store.count("c1"), 0);
    QCOMPARE(store.firstUnreadMessageId("c1"), QStringLiteral("m1")); // markers stay
    // With a marker present a new message does not move it.
    store.incrementFromMessage("c1", "m3", "2024-01-03T00:00:00Z");
    QCOMPARE(store.firstUnreadMessageId("c1"), QStringLiteral("m1"));
    QCOMPARE(store.count("c1"), 1);
    QCOMPARE(total.size(), 4);
}

void TestUnreadNotificationStores::unreadViewport()
{
    UnreadStore store;
    QSignalSpy spy(&store, &UnreadStore::viewportChanged);
    store.setViewportState("c1", true);
    store.setViewportState("c1", true);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(store.viewportChannelId(), QStringLiteral("c1"));
    QVERIFY(store.viewportAtBottom());
    store.setViewportState("c1", false);
    store.setViewportState({}, false);
    QCOMPARE(spy.size(), 3);
    QVERIFY(store.viewportChannelId().isEmpty());
}

void TestUnreadNotificationStores::moduleResetsBoth()
{
    NotificationsModule module;
    module.notifications()->applyCenterSnapshot({item("a|2024-01-01T00:00:00Z||c1")}, tags({{"c1", 1}}), 1);
    module.unread()->incrementFromMessage("c1", "m1", "2024-01-01T00:00:00Z");
    module.unread()->setViewportState("c1", true);
    QSignalSpy countsReset(module.unread(), &UnreadStore::countsReset);

    module.reset();
    QVERIFY(module.notifications()->notifications().isEmpty());
    QVERIFY(module.notifications()->channelTagCounts().isEmpty());
    QCOMPARE(module.notifications()->unreadCount(), 0);
    QCOMPARE(module.unread()->count("c1"), 0);
    QCOMPARE(module.unread()->firstUnreadMessageId("c1"), std::nullopt);
    QCOMPARE(module.unread()->totalCount(), 0);
    QVERIFY(module.unread()->viewportChannelId().isEmpty());
    QCOMPARE(countsReset.size(), 1);
}

QTEST_GUILESS_MAIN(TestUnreadNotificationStores)
#include "tst_unread_notification_stores.moc"
