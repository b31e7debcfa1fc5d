/*
 * Data-driven checks of hasServerPermission, hasChannelPermission and
 * canOpenServerSettingsFromDock. Each row builds Server "s1" with an owner and server grants, and
 * Channel "c1" with its own effective permissions. A null pointer stands for a missing server or
 * channel. The rows show ownership passing every check, a server grant never leaking into the
 * channel check, and only some grants opening the dock's settings.
 */
#include "servers/PermissionChecks.h"

#include <QtTest>

// Needed so QList<PermissionName> can be used as a QTest data column.
Q_DECLARE_METATYPE(QList<PermissionName>)

class TestPermissionChecks : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
};

void TestPermissionChecks::checks_data()
{
    using P = PermissionName;
    QTest::addColumn<bool>("hasServer");
    QTest::addColumn<bool>("hasChannel");
    QTest::addColumn<QString>("ownerId");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QList<PermissionName>>("serverGrants");
    QTest::addColumn<QList<PermissionName>>("channelGrants");
    QTest::addColumn<PermissionName>("asked");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("channel");
    QTest::addColumn<bool>("dockSettings");

    // Without a server, every check fails even with Administrator in both lists.
    QTest::newRow("no server") << false << true << "o"
                               << "u1" << QList<P>{P::Administrator} << QList<P>{P::Administrator}
                               << P::CreateChannels << false << false << false;
    // Without a channel, the channel check fails while the server check still uses the server
    // grants.
    QTest::newRow("no channel") << true << false << "o"
                                << "u1" << QList<P>{P::CreateChannels} << QList<P>{} << P::CreateChannels
                                << true << false << false;
    QTest::newRow("owner without grants")
        << true << true << "u1"
        << "u1" << QList<P>{} << QList<P>{} << P::DeleteChannels << true << true << true;
    // An empty user id does not count as owner, even when the owner id is also empty.
    QTest::newRow("empty user is nobody's owner")
        << true << true << ""
        << "" << QList<P>{} << QList<P>{} << P::DeleteChannels << false << false << false;
    // Administrator satisfies any permission on either side, yet in this row it does not open dock
    // settings.
    QTest::newRow("administrator everywhere")
        << true << true << "o"
        << "u1" << QList<P>{P::Administrator} << QList<P>{P::Administrator} << P::ManageChannelOrder << true
        << true << false;
    QTest::newRow("granted") << true << true << "o"
                             << "u1" << QList<P>{P::CreateInvites} << QList<P>{P::AddReactions}
                             << P::CreateInvites << true << false << false;
    QTest::newRow("channel grant only")
        << true << true << "o"
        << "u1" << QList<P>{} << QList<P>{P::AddReactions} << P::AddReactions << false << true << false;
    // The channel check uses only the channel's list, so server Administrator does not carry over.
    QTest::newRow("server administrator, channel without")
        << true << true << "o"
        << "u1" << QList<P>{P::Administrator} << QList<P>{} << P::AddReactions << true << false << false;
    // ManageServerSettings opens dock settings without granting ManageRoles itself.
    QTest::newRow("manage server settings opens dock settings")
        << true << true << "o"
        << "u1" << QList<P>{P::ManageServerSettings} << QList<P>{} << P::ManageRoles << false << false
        << true;
    QTest::newRow("manage roles opens dock settings")
        << true << true << "o"
        << "u1" << QList<P>{P::ManageRoles} << QList<P>{} << P::ManageRoles << true << false << true;
    QTest::newRow("manage invites does not open dock settings")
        << true << true << "o"
        << "u1" << QList<P>{P::ManageInvites} << QList<P>{} << P::ManageInvites << true << false << false;
}

void TestPermissionChecks::checks()
{
    QFETCH(bool, hasServer);
    QFETCH(bool, hasChannel);
    QFETCH(QString, ownerId);
    QFETCH(QString, userId);
    QFETCH(QList<PermissionName>, serverGrants);
    QFETCH(QList<PermissionName>, channelGrants);
    QFETCH(PermissionName, asked);

    Server server;
    server.id = QStringLiteral("s1");
    server.ownerId = ownerId;
    server.currentUserPermissions = serverGrants;
    Channel channel;
    channel.id = QStringLiteral("c1");
    channel.serverId = server.id;
    channel.effectivePermissions = channelGrants;
    const Server *serverArg = hasServer ? &server : nullptr;
    const Channel *channelArg = hasChannel ? &channel : nullptr;

    QTEST(hasServerPermission(serverArg, userId, asked), "server");
    QTEST(hasChannelPermission(serverArg, channelArg, userId, asked), "channel");
    // canOpenServerSettingsFromDock takes the server by reference, so it is only called when a
    // server exists.
    if (hasServer)
        QTEST(canOpenServerSettingsFromDock(server, userId), "dockSettings");
}

QTEST_GUILESS_MAIN(TestPermissionChecks)
#include "tst_permission_checks.moc"
