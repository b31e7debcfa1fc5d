#pragma once

#include <QString>
#include <QStringList>

namespace parlora::service {

class Database;

// Friendships, friend requests and blocks between users. A friendship row is a request from
// `requester_id` to `addressee_id` in one of the states 'pending', 'accepted', 'rejected'; at
// most one row exists per pair, whoever asked. A block is one-way (`blocker_id` blocked
// `blocked_id`); one in either direction stands between the two.
namespace relationships {

// Both have accepted a friendship.
bool areFriends(const Database &db, const QString &userA, const QString &userB);
// Either blocked the other.
bool blockedBetween(const Database &db, const QString &userA, const QString &userB);
// The user's accepted friends, in no particular order.
QStringList friendIds(const Database &db, const QString &userId);

} // namespace relationships

} // namespace parlora::service
