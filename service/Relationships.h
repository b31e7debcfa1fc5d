#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

// A user as the friends lists show them.
struct PersonRecord
{
    QString id;
    QString username;
    QString displayName;
    QString avatarUrl; // null QString = none
    QString status;    // as others see it (presence::visibleStatusSql)
};

struct FriendshipRecord
{
    QString id;
    QString requesterId;
    QString addresseeId;
    QString status; // pending, accepted, rejected
    QString createdAt;
    QString respondedAt; // null until answered

    QString otherThan(const QString &userId) const
    {
        return requesterId == userId ? addresseeId : requesterId;
    }
};

struct FriendEntry
{
    PersonRecord person;
    QString friendsSince;
    QString directConversationId; // null QString = none
};

struct RequestEntry
{
    QString friendshipId;
    PersonRecord person;
    QString createdAt;
};

struct BlockEntry
{
    PersonRecord person;
    QString blockedAt;
};

struct Overview
{
    QList<FriendEntry> friends;
    QList<RequestEntry> incoming;
    QList<RequestEntry> outgoing;
    QList<BlockEntry> blocked;
    QList<BlockEntry> blockedBy;
};

// How the searching user stands to a found user.
struct SearchHit
{
    PersonRecord person;
    QString relationshipState; // none, incoming, outgoing, rejected, friends, blocked
    QString friendshipId;      // the pending request, else null
};

// Friendships, friend requests and blocks between users. A friendship row is a request from
// `requester_id` to `addressee_id` in one of the states 'pending', 'accepted', 'rejected'; at
// most one row exists per pair, whoever asked. A block is one-way (`blocker_id` blocked
// `blocked_id`); one in either direction stands between the two. All functions throw
// DatabaseError on storage failures.
namespace relationships {

inline constexpr int searchLimit = 25;
inline constexpr int searchMinimumLength = 2;
inline constexpr int noteMaximumLength = 512;

// Both have accepted a friendship.
bool areFriends(const Database &db, const QString &userA, const QString &userB);
// Either blocked the other.
bool blockedBetween(const Database &db, const QString &userA, const QString &userB);
// `blockerId` blocked `blockedId`.
bool hasBlocked(const Database &db, const QString &blockerId, const QString &blockedId);
// The user's accepted friends, in no particular order.
QStringList friendIds(const Database &db, const QString &userId);

// The newest direct conversation of the two, or a null QString.
QString directConversationId(const Database &db, const QString &userA, const QString &userB);

// Why `senderId` may not open or write a direct conversation with `recipientId`, as an API
// error code ("messages.direct_message_blocked"), or nullopt when nothing stands in the way:
// a block in either direction, or a recipient who takes direct messages from friends only.
// `existingConversation` keeps a conversation that is already open working under the
// friends-only setting (it only refuses new threads).
std::optional<QString> directMessageRefusal(const Database &db, const QString &senderId,
                                            const QString &recipientId, bool existingConversation);

std::optional<PersonRecord> findPerson(const Database &db, const QString &userId);
std::optional<FriendshipRecord> findFriendship(const Database &db, const QString &friendshipId);
std::optional<FriendshipRecord> friendshipBetween(const Database &db, const QString &userA,
                                                  const QString &userB);

// A new pending request from `requesterId` (an earlier rejected row between the two is
// replaced). Returns the request; nullopt when a row for the two exists (one per pair).
std::optional<FriendshipRecord> createRequest(const Database &db, const QString &requesterId,
                                              const QString &addresseeId);
// The pending request becomes a friendship, or is marked rejected.
void accept(const Database &db, const QString &friendshipId);
void reject(const Database &db, const QString &friendshipId);
// Deletes the friendship row (a withdrawn request or an ended friendship).
void removeFriendship(const Database &db, const QString &friendshipId);

// Blocks `blockedId` and ends any friendship or request between the two, all or nothing.
// Returns the friendship row that ended, if any; `created` tells whether the block is new.
std::optional<FriendshipRecord> block(const Database &db, const QString &blockerId, const QString &blockedId,
                                      bool *created);
// False when there was no such block.
bool unblock(const Database &db, const QString &blockerId, const QString &blockedId);

Overview overview(const Database &db, const QString &userId);

// Users whose username or display name starts with the query (folded as accounts::searchKey),
// username matches first; never the searcher, no bots, nobody who blocked the searcher; at
// most searchLimit.
QList<SearchHit> search(const Database &db, const QString &userId, const QString &query);

// The note `authorId` keeps about `targetId`, or a null QString.
QString note(const Database &db, const QString &authorId, const QString &targetId);
// Stores the note; an empty content removes it.
void setNote(const Database &db, const QString &authorId, const QString &targetId, const QString &content);

// The user's accepted friends who are also friends of `otherId` (for otherId == userId, all
// of the user's friends), ordered by display name.
QList<PersonRecord> mutualFriends(const Database &db, const QString &userId, const QString &otherId);

} // namespace relationships

} // namespace parlora::service
