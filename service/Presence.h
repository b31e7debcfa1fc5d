#pragma once

#include <QString>
#include <QStringList>

namespace parlora::service {

class ChatHub;
class Database;

// What others see of a user's presence. A user picks a status (stored in users.status);
// others see it only while the user holds at least one live hub connection on any
// instance, and `offline` otherwise. Live connections are counted in the shared database
// (hub_connections, one row per open connection, tagged with the instance that holds it),
// so several instances behind a backplane agree; each instance keeps a heartbeat in
// hub_instances, and the connections of an instance whose heartbeat stopped are removed
// by the others.
namespace presence {

// Heartbeat period and the silence after which an instance counts as gone.
inline constexpr int HeartbeatIntervalMs = 30000;
inline constexpr int InstanceExpiryMs = 90000;

// The status others see: `storedStatus` while the user has a live hub connection (or is a
// bot, which never connects to the hub), else "offline". Every list that shows other users reads presence
// through this (or the SQL form below for lists read in one query).
QString visibleStatus(const Database &db, const QString &userId, const QString &storedStatus);
// The same for a user whose stored status is not at hand.
QString visibleStatus(const Database &db, const QString &userId);
// The SQL expression of the visible status of the `users` row aliased `usersAlias`.
QString visibleStatusSql(const QString &usersAlias);

// Records this instance as alive now (and registers it the first time).
void heartbeat(const Database &db, const QString &instanceId);
// Removes the instances silent for longer than InstanceExpiryMs and their connections;
// returns the users left without any live connection by that.
QStringList expireSilentInstances(const Database &db);
// Removes the instance and its connections (orderly shutdown); returns the users left
// without any live connection.
QStringList forgetInstance(const Database &db, const QString &instanceId);

// A hub connection completed its handshake; true when it is the user's first live one.
bool connectionOpened(const Database &db, const QString &instanceId, const QString &connectionId,
                      const QString &userId);
// A hub connection ended; true when it was the user's last live one.
bool connectionClosed(const Database &db, const QString &connectionId, const QString &userId);

// Tells everyone who sees the user that their visible status is now `status`:
// PresenceChanged {userId, status} to the user and everyone sharing a server or a
// conversation with them, FriendPresenceChanged {userId, status} to their friends.
void announce(const Database &db, ChatHub &hub, const QString &userId, const QString &status);

} // namespace presence

} // namespace parlora::service
