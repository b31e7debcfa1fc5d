/*
 * Keeps the shared table of live hub connections and instance heartbeats, and derives from it the
 * status others see. Instances call heartbeat to refresh their row and record connections as they
 * open and close. expireSilentInstances and forgetInstance delete whole instances through
 * dropInstances and return the users who lost their last connection, so those users can be
 * announced offline. Reads of visible status go through hasLiveConnection and isBot, or through
 * the matching SQL expression for queries that list many users.
 */
#include "service/Presence.h"

#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/Relationships.h"
#include "service/Statements.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace parlora::service::presence {

namespace {

using statements::run;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool hasLiveConnection(const Database &db, const QString &userId)
{
    return run(db, "SELECT 1 FROM hub_connections WHERE user_id = ?", userId).next();
}

// Bots hold no hub connection: their stored status is what everyone sees.
bool isBot(const Database &db, const QString &userId)
{
    return run(db, "SELECT 1 FROM bots WHERE user_id = ?", userId).next();
}

// Removes the connections of the listed instances and the instances; returns the users
// that no connection of any instance holds any more.
QStringList dropInstances(const Database &db, const QStringList &instanceIds)
{
    // Users are gathered before their rows are deleted, because afterwards nothing links them to
    // the dropped instances.
    QStringList affected;
    Transaction transaction(db);
    for (const QString &instanceId : instanceIds) {
        QSqlQuery users =
            run(db, "SELECT DISTINCT user_id FROM hub_connections WHERE instance_id = ?", instanceId);
        while (users.next()) {
            const QString userId = users.value(0).toString();
            if (!affected.contains(userId))
                affected.append(userId);
        }
        run(db, "DELETE FROM hub_connections WHERE instance_id = ?", instanceId);
        run(db, "DELETE FROM hub_instances WHERE id = ?", instanceId);
    }
    transaction.commit();
    // Checked after the commit, so a user who still has a connection on a surviving instance is
    // left out of the result.
    QStringList gone;
    for (const QString &userId : std::as_const(affected)) {
        if (!hasLiveConnection(db, userId))
            gone.append(userId);
    }
    return gone;
}

} // namespace

QString visibleStatus(const Database &db, const QString &userId, const QString &storedStatus)
{
    return hasLiveConnection(db, userId) || isBot(db, userId) ? storedStatus : QStringLiteral("offline");
}

QString visibleStatus(const Database &db, const QString &userId)
{
    QSqlQuery query = run(db, "SELECT status FROM users WHERE id = ?", userId);
    return query.next() ? visibleStatus(db, userId, query.value(0).toString()) : QStringLiteral("offline");
}

QString visibleStatusSql(const QString &usersAlias)
{
    // The alias is pasted as is into all three places, so it must be the alias of a users table in
    // the enclosing query.
    return QStringLiteral("(CASE WHEN EXISTS (SELECT 1 FROM hub_connections hc WHERE hc.user_id = %1.id)"
                          " OR EXISTS (SELECT 1 FROM bots hb WHERE hb.user_id = %1.id)"
                          " THEN %1.status ELSE 'offline' END)")
        .arg(usersAlias);
}

void heartbeat(const Database &db, const QString &instanceId)
{
    run(db,
        "INSERT INTO hub_instances (id, seen_at_ms) VALUES (?, ?)"
        " ON CONFLICT (id) DO UPDATE SET seen_at_ms = excluded.seen_at_ms",
        instanceId, nowMs());
}

QStringList expireSilentInstances(const Database &db)
{
    QSqlQuery query =
        run(db, "SELECT id FROM hub_instances WHERE seen_at_ms < ?", nowMs() - InstanceExpiryMs);
    QStringList silent;
    while (query.next())
        silent.append(query.value(0).toString());
    // Connections recorded by an instance that never beat (it died while starting) count too.
    QSqlQuery orphans = run(db, "SELECT DISTINCT instance_id FROM hub_connections WHERE instance_id NOT IN"
                                " (SELECT id FROM hub_instances)");
    while (orphans.next())
        silent.append(orphans.value(0).toString());
    // With nothing silent, no transaction is opened and the list is empty.
    return silent.isEmpty() ? QStringList() : dropInstances(db, silent);
}

QStringList forgetInstance(const Database &db, const QString &instanceId)
{
    return dropInstances(db, {instanceId});
}

bool connectionOpened(const Database &db, const QString &instanceId, const QString &connectionId,
                      const QString &userId)
{
    run(db, "INSERT INTO hub_connections (id, user_id, instance_id, opened_at_ms) VALUES (?, ?, ?, ?)",
        connectionId, userId, instanceId, nowMs());
    // Counted after the insert, so a count of exactly 1 means the user had no other connection on
    // any instance.
    QSqlQuery query = run(db, "SELECT COUNT(*) FROM hub_connections WHERE user_id = ?", userId);
    return query.next() && query.value(0).toInt() == 1;
}

bool connectionClosed(const Database &db, const QString &connectionId, const QString &userId)
{
    QSqlQuery removed = run(db, "DELETE FROM hub_connections WHERE id = ?", connectionId);
    // Already removed (its instance was expired meanwhile): that removal announced it.
    if (removed.numRowsAffected() <= 0)
        return false;
    // True only when this delete removed the user's last row on any instance.
    return !hasLiveConnection(db, userId);
}

void announce(const Database &db, ChatHub &hub, const QString &userId, const QString &status)
{
    const QJsonArray arguments{
        QJsonObject{{QStringLiteral("userId"), userId}, {QStringLiteral("status"), status}}};
    hub.sendToUsers(communities::profileAudience(db, userId), QStringLiteral("PresenceChanged"), arguments);
    const QStringList friends = relationships::friendIds(db, userId);
    // A friend who is also in the profile audience receives both events.
    if (!friends.isEmpty())
        hub.sendToUsers(friends, QStringLiteral("FriendPresenceChanged"), arguments);
}

} // namespace parlora::service::presence
