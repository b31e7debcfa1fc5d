/*
 * Unit tests for ServerStore that drive it directly, without a window, and check both its stored
 * state and the signals it emits. The helpers build servers, channels, members and directory
 * pages. fill gives a store two servers, each with a category, channels, members, a directory
 * page, a role and a command, then makes s1 active. Each slot starts from a fresh store and
 * attaches its QSignalSpy objects after setup, so only the calls under test are counted. The slots
 * cover how the active channel is chosen, removing a server, merging directory pages, patching
 * members and users, emitting only on real change, lookups and reset.
 */
#include "servers/ServerStore.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The name is the upper-cased id, so "s1" gets the name "S1". Every server gets the same owner,
// and all other fields keep their defaults.
Server makeServer(const QString &id)
{
    Server server;
    server.id = id;
    server.name = id.toUpper();
    server.ownerId = QStringLiteral("owner");
    return server;
}

// The name equals the id, so a channel can be found by either.
Channel makeChannel(const QString &serverId, const QString &id, ChannelType type = ChannelType::Text)
{
    Channel channel;
    channel.id = id;
    channel.serverId = serverId;
    channel.name = id;
    channel.type = type;
    return channel;
}

// An empty displayName falls back to the userId, so displayNames prints "u1=u1" unless a name is
// given.
ServerMember makeMember(const QString &userId, const QString &displayName = {})
{
    ServerMember member;
    member.userId = userId;
    member.username = userId;
    member.displayName = displayName.isEmpty() ? userId : displayName;
    return member;
}

// The cursor names the next page; std::nullopt marks the last one.
MemberDirectoryPage page(const QList<ServerMember> &members, std::optional<QString> cursor)
{
    return MemberDirectoryPage{members, std::move(cursor)};
}

// Each member becomes "userId=displayName", for example "b=Bee", so one QCOMPARE checks both order
// and names.
QStringList displayNames(const QList<ServerMember> &members)
{
    QStringList out;
    for (const ServerMember &member : members)
        out.append(member.userId + u'=' + member.displayName);
    return out;
}

// A store holding two servers, s1 active, each with a little of everything.
void fill(ServerStore &store)
{
    store.setServers({makeServer("s1"), makeServer("s2")});
    for (const QString &id : {QStringLiteral("s1"), QStringLiteral("s2")}) {
        store.setCategories(id, {ChannelCategory{"k-" + id, id, "cat", 0}});
        // The voice channel is stored before the text one, so selecting s1 must skip it and land
        // on "t-s1", as removeServer expects.
        store.setChannels(id, {makeChannel(id, "v-" + id, ChannelType::Voice), makeChannel(id, "t-" + id)});
        // The full member list holds u1 and u2, while the directory page below holds only u1.
        // memberPatchesReachBothLists relies on that difference.
        store.setMembers(id, {makeMember("u1"), makeMember("u2")});
        store.setMemberDirectoryPage(id, page({makeMember("u1")}, QStringLiteral("next")));
        store.setRoles(id, {Role{"r-" + id, "role", std::nullopt, 1, {}, false, false, false}});
        store.setCommands(id, QJsonArray{QJsonObject{{"name", "roll"}}});
    }
    // This runs last, after the channels are stored, so the first text channel can be picked.
    store.setActiveServer("s1");
}

} // namespace

class TestServerStore : public QObject
{
    Q_OBJECT

private slots:
    void setActiveServerPicksTheFirstTextChannel_data();
    void setActiveServerPicksTheFirstTextChannel();
    void removeServer_data();
    void removeServer();
    void memberDirectoryMergesByUser();
    void memberPatchesReachBothLists();
    void userPatchesReachEveryServer();
    void signalsOnlyOnRealChange();
    void lookups();
    void resetEmptiesEverything();
};

void TestServerStore::setActiveServerPicksTheFirstTextChannel_data()
{
    QTest::addColumn<QStringList>("channels"); // "t:id" text, "v:id" voice, in stored order
    QTest::addColumn<QString>("expected");

    QTest::newRow("voice first, then text") << QStringList{"v:a", "t:b", "t:c"} << "b";
    QTest::newRow("stored order, not sorted") << QStringList{"t:z", "t:a"} << "z";
    QTest::newRow("no text channel") << QStringList{"v:a", "v:b"} << "";
    QTest::newRow("no channels stored") << QStringList{} << "";
}

void TestServerStore::setActiveServerPicksTheFirstTextChannel()
{
    QFETCH(QStringList, channels);
    QFETCH(QString, expected);

    ServerStore store;
    store.setServers({makeServer("s1")});
    // Both ids start as "old", so the checks show that setActiveServer overwrites them, down to
    // empty when no text channel exists.
    store.setActiveChannel("old");
    store.setActiveTextChannel("old");
    QList<Channel> list;
    // mid(2) strips the "t:" or "v:" prefix, so "v:a" becomes a voice channel with id "a".
    for (const QString &entry : channels)
        list.append(
            makeChannel("s1", entry.mid(2), entry.startsWith(u'v') ? ChannelType::Voice : ChannelType::Text));
    // With no entries, setChannels is never called, so s1 has no stored list at all rather than an
    // empty one.
    if (!list.isEmpty())
        store.setChannels("s1", list);

    store.setActiveServer("s1");
    QCOMPARE(store.activeServerId(), QStringLiteral("s1"));
    // For {"v:a","t:b","t:c"}, a is skipped as voice and b is chosen, not c.
    QCOMPARE(store.activeChannelId(), expected);
    QCOMPARE(store.activeTextChannelId(), expected);
}

void TestServerStore::removeServer_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("activeAfter");
    QTest::addColumn<QString>("channelAfter");

    // The row is the removed server's index in stored order: s1 is at 0, s2 at 1. Removing the
    // active s1 clears the active server and both channel ids. Removing s2 leaves s1 active on
    // t-s1.
    QTest::newRow("the active server") << "s1" << 0 << ""
                                       << "";
    QTest::newRow("another server") << "s2" << 1 << "s1"
                                    << "t-s1";
}

void TestServerStore::removeServer()
{
    QFETCH(QString, removed);
    QFETCH(int, row);
    QFETCH(QString, activeAfter);
    QFETCH(QString, channelAfter);

    ServerStore store;
    fill(store);
    // The spies are created after fill, so only signals from removeServer are counted.
    QSignalSpy removedSpy(&store, &ServerStore::serverRemoved);
    QSignalSpy structureSpy(&store, &ServerStore::structureChanged);

    store.removeServer(removed);

    QCOMPARE(removedSpy.size(), 1);
    // serverRemoved carries the row first, then the server id.
    QCOMPARE(removedSpy.at(0).at(0).toInt(), row);
    QCOMPARE(removedSpy.at(0).at(1).toString(), removed);
    QCOMPARE(structureSpy.size(), 1);
    QCOMPARE(store.serverCount(), 1);
    QVERIFY(!store.server(removed));
    QVERIFY(store.categories(removed).isEmpty());
    QVERIFY(store.channels(removed).isEmpty());
    QVERIFY(!store.membersLoaded(removed));
    QVERIFY(store.memberDirectory(removed).isEmpty());
    // A default state means no next cursor and not loading.
    QCOMPARE(store.memberDirectoryState(removed), MemberDirectoryState{});
    QVERIFY(store.roles(removed).isEmpty());
    QVERIFY(store.commands(removed).isEmpty());
    QVERIFY(!store.findChannel("t-" + removed));
    QCOMPARE(store.activeServerId(), activeAfter);
    QCOMPARE(store.activeChannelId(), channelAfter);
    QCOMPARE(store.activeTextChannelId(), channelAfter);

    // The other server keeps what it had.
    const QString kept = removed == u"s1" ? QStringLiteral("s2") : QStringLiteral("s1");
    QCOMPARE(store.channels(kept).size(), 2);
    QVERIFY(store.membersLoaded(kept));
}

void TestServerStore::memberDirectoryMergesByUser()
{
    ServerStore store;
    // Three emissions are expected before the first check at 182: the first page, the loading flag
    // and the appended page.
    QSignalSpy spy(&store, &ServerStore::memberDirectoryChanged);
    store.setMemberDirectoryPage(
        "s1", page({makeMember("a"), makeMember("b"), makeMember("c")}, QStringLiteral("p2")));
    store.setMemberDirectoryLoading("s1", true);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(store.memberDirectoryState("s1"), (MemberDirectoryState{QStringLiteral("p2"), true}));

    // b is replaced where it stands; d and e follow in page order.
    store.appendMemberDirectoryPage(
        "s1", page({makeMember("d"), makeMember("b", "Bee"), makeMember("e")}, std::nullopt));
    // b keeps its third position and takes the new name, while d and e are appended after c.
    QCOMPARE(displayNames(store.memberDirectory("s1")), (QStringList{"a=a", "b=Bee", "c=c", "d=d", "e=e"}));
    // Appending the last page, whose cursor is nullopt, returns the state to its default, so
    // loading is cleared as well.
    QCOMPARE(store.memberDirectoryState("s1"), MemberDirectoryState{});
    QCOMPARE(spy.size(), 3);

    // A new first page replaces the directory.
    store.setMemberDirectoryPage("s1", page({makeMember("z")}, QStringLiteral("p9")));
    QCOMPARE(displayNames(store.memberDirectory("s1")), QStringList{"z=z"});
    QCOMPARE(store.memberDirectoryState("s1").nextCursor, QStringLiteral("p9"));
    // Loading only touches the flag.
    store.setMemberDirectoryLoading("s1", true);
    QCOMPARE(store.memberDirectoryState("s1"), (MemberDirectoryState{QStringLiteral("p9"), true}));
}

void TestServerStore::memberPatchesReachBothLists()
{
    ServerStore store;
    fill(store);
    // u1 sits in both lists, so each of the five patches below must emit once on each spy.
    QSignalSpy members(&store, &ServerStore::membersChanged);
    QSignalSpy directory(&store, &ServerStore::memberDirectoryChanged);

    store.updateMemberMute("s1", "u1", true);
    store.updateMemberTextMute("s1", "u1", true);
    store.updateMemberRoles("s1", "u1", {"r1", "r2"});
    store.updateMemberTimeout("s1", "u1", QStringLiteral("2030-01-01T00:00:00Z"));
    store.updateMemberMentionsEnabled("s1", "u1", true);

    // fill puts u1 at index 0 in both lists, so the same checks hold for each.
    for (const QList<ServerMember> &list : {store.members("s1"), store.memberDirectory("s1")}) {
        const ServerMember &m = list.at(0);
        QCOMPARE(m.userId, QStringLiteral("u1"));
        QVERIFY(m.isMuted);
        QVERIFY(m.isTextMuted);
        QCOMPARE(m.roleIds, (QList<QString>{"r1", "r2"}));
        QCOMPARE(m.timedOutUntil, QStringLiteral("2030-01-01T00:00:00Z"));
        QVERIFY(m.mentionsEnabled);
    }
    QCOMPARE(members.size(), 5);
    QCOMPARE(directory.size(), 5);
    // Other members and other servers are untouched.
    QVERIFY(!store.members("s1").at(1).isMuted);
    QVERIFY(!store.members("s2").at(0).isMuted);
    QVERIFY(!store.memberDirectory("s2").at(0).isMuted);

    // A member only in the full list: the directory sends nothing.
    store.updateMemberMute("s1", "u2", true);
    // The change lands only on membersChanged, taking it from 5 to 6, while the directory count
    // stays at 5.
    QCOMPARE(members.size(), 6);
    QCOMPARE(directory.size(), 5);
    // Clearing a timeout.
    store.updateMemberTimeout("s1", "u1", std::nullopt);
    QCOMPARE(store.memberDirectory("s1").at(0).timedOutUntil, std::nullopt);
}

void TestServerStore::userPatchesReachEveryServer()
{
    ServerStore store;
    fill(store);
    // s2's u1 gets an avatar first, so the profile patch's null can be seen clearing a value that
    // was set.
    QList<ServerMember> withAvatar = store.members("s2");
    withAvatar[0].avatarUrl = QStringLiteral("https://a/1.png");
    store.setMembers("s2", withAvatar);

    store.updateMemberStatus("u1", PresenceStatus::Dnd);
    // A JSON null clears avatarUrl, and keys missing from the patch, such as username, keep their
    // old values.
    store.updateMemberProfile("u1", QJsonObject{{"displayName", "New"}, {"avatarUrl", QJsonValue::Null}});
    for (const QString &id : {QStringLiteral("s1"), QStringLiteral("s2")}) {
        for (const QList<ServerMember> &list : {store.members(id), store.memberDirectory(id)}) {
            QCOMPARE(list.at(0).status, PresenceStatus::Dnd);
            QCOMPARE(list.at(0).displayName, QStringLiteral("New"));
            QCOMPARE(list.at(0).avatarUrl, std::nullopt);
            QCOMPARE(list.at(0).username, QStringLiteral("u1")); // absent from the patch: kept
        }
    }
    // u2 is untouched by a patch aimed at u1.
    QCOMPARE(store.members("s1").at(1).displayName, QStringLiteral("u2"));
}

void TestServerStore::signalsOnlyOnRealChange()
{
    ServerStore store;
    fill(store);
    QSignalSpy reset(&store, &ServerStore::serversReset);
    QSignalSpy updated(&store, &ServerStore::serverUpdated);
    QSignalSpy added(&store, &ServerStore::serverAdded);
    QSignalSpy structure(&store, &ServerStore::structureChanged);
    QSignalSpy active(&store, &ServerStore::activeChannelIdChanged);
    QSignalSpy roles(&store, &ServerStore::rolesChanged);

    // Every call below stores a value equal to the current one or names an unknown server, so none
    // may emit.
    store.setServers(store.servers());
    store.updateServer(*store.server("s2"));
    store.setChannels("s1", store.channels("s1"));
    store.setCategories("s1", store.categories("s1"));
    store.setRoles("s1", store.roles("s1"));
    store.setActiveChannel("t-s1");
    // u1 is already unmuted after fill.
    store.updateMemberMute("s1", "u1", false);
    store.updateServer(makeServer("unknown"));
    QCOMPARE(reset.size() + updated.size() + structure.size() + active.size() + roles.size(), 0);

    Server renamed = *store.server("s2");
    renamed.name = QStringLiteral("Renamed");
    store.updateServer(renamed);
    QCOMPARE(updated.size(), 1);
    // serverUpdated carries the row, and s2 is at 1.
    QCOMPARE(updated.at(0).at(0).toInt(), 1);

    // add* append without a duplicate check and name the server they belong to.
    store.addServer(makeServer("s2"));
    QCOMPARE(added.size(), 1);
    // The duplicate s2 is appended at row 2, so three servers are counted.
    QCOMPARE(added.at(0).at(0).toInt(), 2);
    QCOMPARE(store.serverCount(), 3);
    store.addCategory(ChannelCategory{"k2", "s2", "more", 1});
    store.addChannel(makeChannel("s2", "t2"));
    QCOMPARE(structure.size(), 2);
    // structureChanged carries the server id, not a row.
    QCOMPARE(structure.at(0).at(0).toString(), QStringLiteral("s2"));
    QCOMPARE(store.categories("s2").size(), 2);
    QCOMPARE(store.channels("s2").size(), 3);

    // An empty list stored for a server differs from none.
    store.setRoles("s3", {});
    QCOMPARE(roles.size(), 1);
}

void TestServerStore::lookups()
{
    ServerStore store;
    fill(store);
    QCOMPARE(store.serverRow("s2"), 1);
    // An unknown id gives row -1.
    QCOMPARE(store.serverRow("nope"), -1);
    QVERIFY(store.channel("s1", "t-s1"));
    // channel() looks only inside the given server, while findChannel searches every server.
    QVERIFY(!store.channel("s1", "t-s2"));
    QVERIFY(!store.channel("nope", "t-s1"));
    const Channel *found = store.findChannel("v-s2");
    QVERIFY(found);
    QCOMPARE(found->serverId, QStringLiteral("s2"));
    // membersLoaded turns true once any list is stored for the id, even an empty one.
    QVERIFY(!store.membersLoaded("s3"));
    store.setMembers("s3", {});
    QVERIFY(store.membersLoaded("s3"));
}

void TestServerStore::resetEmptiesEverything()
{
    ServerStore store;
    fill(store);
    QSignalSpy reset(&store, &ServerStore::serversReset);
    QSignalSpy structure(&store, &ServerStore::structureChanged);
    QSignalSpy activeServer(&store, &ServerStore::activeServerIdChanged);

    store.reset();
    QCOMPARE(reset.size(), 1);
    // With two servers filled, reset emits structureChanged twice and serversReset and
    // activeServerIdChanged once each.
    QCOMPARE(structure.size(), 2);
    QCOMPARE(activeServer.size(), 1);
    QCOMPARE(store.serverCount(), 0);
    QVERIFY(store.activeServerId().isEmpty());
    QVERIFY(store.activeChannelId().isEmpty());
    QVERIFY(store.activeTextChannelId().isEmpty());
    for (const QString &id : {QStringLiteral("s1"), QStringLiteral("s2")}) {
        QVERIFY(store.channels(id).isEmpty());
        QVERIFY(!store.membersLoaded(id));
        QVERIFY(store.memberDirectory(id).isEmpty());
        QVERIFY(store.roles(id).isEmpty());
        QVERIFY(store.commands(id).isEmpty());
    }
}

// A QCoreApplication is enough here, since no window is created.
QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_server_store.moc"
