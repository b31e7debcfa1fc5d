// The friends store and its list models on their own: the models follow every change of
// the store row by row (checked by QAbstractItemModelTester), a reorder moves rows instead
// of rebuilding them, a profile change reaches every list, and the sign-out reset empties
// everything.

#include "friends/FriendsStore.h"
#include "friends/KeyedListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a pending request whose username is the lowercased name, so request("f1", "u2", "Bob")
// gives username "bob". The profile-change step later expects that value to survive an update that
// leaves the username unset.
FriendRequest request(const QString &id, const QString &userId, const QString &name)
{
    FriendRequest r;
    r.friendshipId = id;
    r.user.userId = userId;
    r.user.username = name.toLower();
    r.user.displayName = name;
    r.user.status = PresenceStatus::Online;
    r.createdAt = QStringLiteral("2026-01-01T10:00:00.000Z");
    return r;
}

// Leaves directConversationId empty, so a friend's search row has a null conversation until the
// test sets one and applies the overview again.
Friend friendOf(const QString &userId, const QString &name)
{
    Friend f;
    f.userId = userId;
    f.username = name.toLower();
    f.displayName = name;
    f.friendsSince = QStringLiteral("2026-01-01T10:00:00.000Z");
    return f;
}

// Keys each row by friendshipId, falling back to userId when the row has none. Request models
// therefore list friendship ids, while the blocked model, whose rows carry only userId, lists
// "u5".
QStringList keys(const KeyedListModel &model)
{
    QStringList list;
    for (const QVariantMap &row : model.rows())
        list.append(
            row.value(QStringLiteral("friendshipId"), row.value(QStringLiteral("userId"))).toString());
    return list;
}

} // namespace

// Tests the store and its keyed list models without a service or window: the test fills them by
// hand and checks the row signals and the values each model holds afterwards.
class TstFriendsStore : public QObject
{
    Q_OBJECT

private slots:
    // Rows that stay keep their place and identity: only what changed is signalled.
    void modelFollowsRowByRow()
    {
        // The role names are given in order, and the test reads displayName, the second, back at
        // Qt::UserRole + 1.
        KeyedListModel model({"friendshipId", "displayName"});
        // The tester watches every signal the model emits and fails the running test if the
        // model's state does not match it.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto row = [](const char *key, const char *name) {
            return QVariantMap{{"friendshipId", key}, {"displayName", name}};
        };
        // The rows are filled before the spies exist, so only the signals from the following
        // update are counted.
        model.setRows({row("a", "A"), row("b", "B"), row("c", "C")});
        QCOMPARE(keys(model), (QStringList{"a", "b", "c"}));

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // Going from a, b, c to c, a, d traces to one removal (b), one move (c up from the
        // bottom), one insertion (d) and one dataChanged (a's name becoming A2). No reset means
        // the rows that stayed keep their identity.
        model.setRows({row("c", "C"), row("a", "A2"), row("d", "D")});
        QCOMPARE(keys(model), (QStringList{"c", "a", "d"}));
        QCOMPARE(removed.size(), 1);  // b
        QCOMPARE(moved.size(), 1);    // c to the top
        QCOMPARE(inserted.size(), 1); // d
        QCOMPARE(changed.size(), 1);  // a's name
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.data(model.index(1), Qt::UserRole + 1).toString(), "A2");

        changed.clear();
        // Rows equal to the current ones raise no dataChanged.
        model.setRows(model.rows()); // the same rows: nothing
        QCOMPARE(changed.size(), 0);
        // updateRow finds the row by its key, signals one change, and returns false for a key the
        // model does not hold.
        QVERIFY(model.updateRow("d", {{"displayName", "Dee"}}));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!model.updateRow("zz", {{"displayName", "x"}}));
        model.setRows({});
        QCOMPARE(model.count(), 0);
    }

    // The overview fills the request and block models; a profile change reaches every list
    // that holds the person; reset empties all.
    void overviewProfilesAndReset()
    {
        // A bare store with no API behind it; the test feeds its data through the apply and update
        // calls.
        FriendsStore store;
        QAbstractItemModelTester incomingTester(store.incomingModel(),
                                                QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester blockedTester(store.blockedModel(),
                                               QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester searchTester(store.searchModel(),
                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
        FriendsOverview overview;
        overview.friends = {friendOf("u1", "Ann")};
        overview.incomingRequests = {request("f1", "u2", "Bob"), request("f2", "u3", "Cem")};
        overview.outgoingRequests = {request("f3", "u4", "Dan")};
        BlockedUser blocked;
        blocked.userId = "u5";
        blocked.username = "eve";
        blocked.displayName = "Eve";
        blocked.blockedAt = "2026-01-02T00:00:00.000Z";
        overview.blockedUsers = {blocked};
        QSignalSpy friendsChanged(&store, &FriendsStore::friendsChanged);
        // One overview raises a single friendsChanged, even though it fills the friends, both
        // request lists and the blocked list at once.
        store.applyOverview(overview);
        QCOMPARE(friendsChanged.size(), 1);
        QVERIFY(store.overviewLoaded());
        QCOMPARE(keys(*store.incomingModel()), (QStringList{"f1", "f2"}));
        QCOMPARE(keys(*store.outgoingModel()), QStringList{"f3"});
        QCOMPARE(keys(*store.blockedModel()), QStringList{"u5"});
        QVERIFY(store.hasBlocked("u5"));
        // Someone this user blocked counts as blocked either way, as well as by hasBlocked.
        QVERIFY(store.isBlockedEitherWay("u5"));

        FriendSearchResult found;
        found.userId = "u2";
        found.username = "bob";
        found.displayName = "Bob";
        found.relationshipState = RelationshipState::Incoming;
        found.friendshipId = "f1";
        FriendSearchResult friendFound;
        friendFound.userId = "u1";
        friendFound.username = "ann";
        friendFound.displayName = "Ann";
        friendFound.relationshipState = RelationshipState::Friends;
        // The search rows carry a relationship state as text, so Incoming is read back as
        // "incoming".
        store.setSearchResults({found, friendFound});
        QCOMPARE(store.searchModel()->get("u2").value("relationshipState").toString(), "incoming");
        QVERIFY(store.searchModel()->get("u1").value("directConversationId").isNull());

        // The same overview again changes nothing; a friend with a conversation changes the
        // search row's action.
        friendsChanged.clear();
        // Reapplying an equal overview must stay silent, or each refresh would disturb the lists.
        store.applyOverview(overview);
        QCOMPARE(friendsChanged.size(), 0);
        overview.friends.first().directConversationId = QStringLiteral("c1");
        // Once the friend has a conversation, applying the overview again carries its id into that
        // person's search row.
        store.applyOverview(overview);
        QCOMPARE(store.searchModel()->get("u1").value("directConversationId").toString(), "c1");

        // Only displayName and avatarUrl are set on the change; fields left unset keep their old
        // values.
        ProfileChange change;
        change.userId = "u2";
        change.displayName = QStringLiteral("Robert");
        change.avatarUrl = std::optional<QString>(QStringLiteral("https://cdn/b.png"));
        // One change by user id reaches both the incoming request, in the store's list and its
        // model, and the search row for the same person.
        store.updateUserProfile(change);
        QCOMPARE(store.incomingRequests().first().user.displayName, "Robert");
        QCOMPARE(store.incomingModel()->get("f1").value("displayName").toString(), "Robert");
        QCOMPARE(store.incomingModel()->get("f1").value("username").toString(), "bob"); // not set: kept
        QCOMPARE(store.searchModel()->get("u2").value("avatarUrl").toString(), "https://cdn/b.png");

        // A presence change reaches the friend record and the search row, where the status reads
        // as "dnd".
        store.updateFriendStatus("u1", PresenceStatus::Dnd);
        QCOMPARE(store.findFriend("u1")->status, PresenceStatus::Dnd);
        QCOMPARE(store.searchModel()->get("u1").value("status").toString(), "dnd");

        store.removeFriend("u1");
        QVERIFY(!store.findFriend("u1"));

        // A query is set first so that the reset can be seen clearing it along with every model.
        store.setSearchQuery("bo");
        store.reset();
        QVERIFY(!store.overviewLoaded());
        QCOMPARE(store.incomingModel()->count(), 0);
        QCOMPARE(store.blockedModel()->count(), 0);
        QCOMPARE(store.searchModel()->count(), 0);
        QCOMPARE(store.searchQuery(), QString());
    }

    // Wire forms of the new records: unknown states and statuses read leniently.
    void recordsFromWire()
    {
        // Unknown values are read leniently: status "busy" becomes Offline, state "enemies"
        // becomes None, and a null friendshipId gives an empty optional, while the record as a
        // whole still parses.
        const auto result = FriendSearchResult::fromJson(QJsonObject{{"userId", "u1"},
                                                                     {"username", "ann"},
                                                                     {"displayName", "Ann"},
                                                                     {"avatarUrl", QJsonValue::Null},
                                                                     {"status", "busy"},
                                                                     {"relationshipState", "enemies"},
                                                                     {"friendshipId", QJsonValue::Null}});
        QVERIFY(result);
        QCOMPARE(result->status, PresenceStatus::Offline);
        QCOMPARE(result->relationshipState, RelationshipState::None);
        QVERIFY(!result->friendshipId);

        // A null directConversationId gives an empty optional, and the nested mutual-server and
        // mutual-friend arrays are read into their own records.
        const auto profile = ProfileSummary::fromJson(QJsonObject{
            {"userId", "u1"},
            {"username", "ann"},
            {"displayName", "Ann"},
            {"status", "idle"},
            {"isFriend", true},
            {"friendsSince", "2026-01-01T00:00:00.000Z"},
            {"directConversationId", QJsonValue::Null},
            {"mutualServers",
             QJsonArray{QJsonObject{{"serverId", "s1"}, {"name", "Guild"}, {"memberCount", 4}}}},
            {"mutualFriends",
             QJsonArray{QJsonObject{{"userId", "u2"}, {"username", "bob"}, {"displayName", "Bob"}}}},
        });
        QVERIFY(profile);
        QCOMPARE(profile->status, PresenceStatus::Idle);
        QVERIFY(profile->isFriend);
        QVERIFY(!profile->directConversationId);
        QCOMPARE(profile->mutualServers.first().memberCount, 4);
        QCOMPARE(profile->mutualFriends.first().username, "bob");
    }
};

// Nothing here needs a window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TstFriendsStore)
#include "tst_friends_store.moc"
