/*
 * Friendships, blocks, per-user notes and people search over the shared database. Friend requests
 * live in one friendships row per pair, whose status moves from pending to accepted or rejected.
 * Blocks are one-directional rows in user_blocks, and blocking deletes the pair's friendship row
 * in the same transaction. Every person read here goes through personColumns and readPerson, so it
 * reports the presence others see rather than the stored status. Lookups of a pair check both
 * directions, because either user may be the requester or the blocker.
 */
#include "service/Relationships.h"

#include "service/Accounts.h"
#include "service/Database.h"
#include "service/Presence.h"
#include "service/Statements.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace parlora::service::relationships {

using statements::newId;
using statements::now;
using statements::run;
using statements::runCached;
using statements::stringOrNull;

namespace {

// The status column is the one others see (offline without a live hub connection).
QString personColumns()
{
    // Five columns in the order readPerson expects; the fifth is the visible-status expression,
    // not users.status.
    return QStringLiteral("u.id, u.username, u.display_name, u.avatar_url, ") +
           presence::visibleStatusSql(QStringLiteral("u"));
}

// Reads the five person columns starting at `first`.
PersonRecord readPerson(const QSqlQuery &query, int first = 0)
{
    PersonRecord person;
    person.id = query.value(first).toString();
    person.username = query.value(first + 1).toString();
    person.displayName = query.value(first + 2).toString();
    person.avatarUrl = stringOrNull(query.value(first + 3));
    const QString status = query.value(first + 4).toString();
    // Any value that is not a presence status is shown as offline.
    person.status = accounts::isPresenceStatus(status) ? status : QStringLiteral("offline");
    return person;
}

FriendshipRecord readFriendship(const QSqlQuery &query)
{
    // Read by position, in the order of friendshipColumns.
    return {query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toString(), query.value(4).toString(), stringOrNull(query.value(5))};
}

constexpr auto friendshipColumns = "id, requester_id, addressee_id, status, created_at, responded_at";

// The user's direct conversations by the other member's id (the newest when there are several).
QHash<QString, QString> directConversationsOf(const Database &db, const QString &userId)
{
    QSqlQuery query = run(db,
                          "SELECT other.user_id, c.id FROM conversations c"
                          " JOIN conversation_participants me ON me.conversation_id = c.id AND me.user_id = ?"
                          " JOIN conversation_participants other ON other.conversation_id = c.id"
                          " AND other.user_id <> ?"
                          " WHERE c.type = 'direct' ORDER BY c.created_at",
                          userId, userId);
    QHash<QString, QString> byUser;
    // Rows come oldest first and insert overwrites, so each user ends up mapped to the newest
    // conversation.
    while (query.next())
        byUser.insert(query.value(0).toString(), query.value(1).toString());
    return byUser;
}

// The upper end of the range of keys starting with `prefix`: the prefix followed by the
// highest code point sorts after every such key under a byte-wise comparison.
QString prefixEnd(const QString &prefix)
{
    // For the key "ann" the range runs from "ann" up to "ann" plus U+10FFFF, which covers "anna"
    // and "annie".
    return prefix + QString::fromUcs4(U"\U0010FFFF");
}

} // namespace

bool areFriends(const Database &db, const QString &userA, const QString &userB)
{
    // Only accepted rows count, whichever user sent the request.
    QSqlQuery query = run(db,
                          "SELECT 1 FROM friendships WHERE status = 'accepted' AND ((requester_id = ? AND"
                          " addressee_id = ?) OR (requester_id = ? AND addressee_id = ?))",
                          userA, userB, userB, userA);
    return query.next();
}

bool blockedBetween(const Database &db, const QString &userA, const QString &userB)
{
    // Either user blocking the other counts; hasBlocked below checks one direction only.
    QSqlQuery query = run(db,
                          "SELECT 1 FROM user_blocks WHERE (blocker_id = ? AND blocked_id = ?)"
                          " OR (blocker_id = ? AND blocked_id = ?)",
                          userA, userB, userB, userA);
    return query.next();
}

bool hasBlocked(const Database &db, const QString &blockerId, const QString &blockedId)
{
    QSqlQuery &query =
        runCached(db, QStringLiteral("SELECT 1 FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?"),
                  blockerId, blockedId);
    // The cached statement is reused across calls; `finished` is held while its single row is
    // read.
    statements::Finished finished{query};
    return query.next();
}

QStringList friendIds(const Database &db, const QString &userId)
{
    // The CASE returns the other side of each accepted row, whichever user sent the request.
    QSqlQuery query =
        run(db,
            "SELECT CASE WHEN requester_id = ? THEN addressee_id ELSE requester_id END"
            " FROM friendships WHERE status = 'accepted' AND (requester_id = ? OR addressee_id = ?)",
            userId, userId, userId);
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

QString directConversationId(const Database &db, const QString &userA, const QString &userB)
{
    // Newest first, so the first row is the latest direct conversation; an empty string comes back
    // when none exists.
    QSqlQuery query = run(db,
                          "SELECT c.id FROM conversations c"
                          " JOIN conversation_participants a ON a.conversation_id = c.id AND a.user_id = ?"
                          " JOIN conversation_participants b ON b.conversation_id = c.id AND b.user_id = ?"
                          " WHERE c.type = 'direct' ORDER BY c.created_at DESC",
                          userA, userB);
    return query.next() ? query.value(0).toString() : QString();
}

std::optional<QString> directMessageRefusal(const Database &db, const QString &senderId,
                                            const QString &recipientId, bool existingConversation)
{
    static const QString blocked = QStringLiteral("messages.direct_message_blocked");
    // Blocks are checked first, so they refuse a message even inside an existing conversation.
    if (blockedBetween(db, senderId, recipientId))
        return blocked;
    if (existingConversation || areFriends(db, senderId, recipientId))
        return std::nullopt;
    // Only non-friends without a conversation get here. A missing recipient row or a nonzero flag
    // lets the message through, and both refusals use the same error key.
    QSqlQuery query = run(db, "SELECT allow_dm_non_friends FROM users WHERE id = ?", recipientId);
    if (query.next() && query.value(0).toInt() == 0)
        return blocked;
    return std::nullopt;
}

std::optional<PersonRecord> findPerson(const Database &db, const QString &userId)
{
    QSqlQuery query =
        run(db, QStringLiteral("SELECT %1 FROM users u WHERE u.id = ?").arg(personColumns()), userId);
    // nullopt when no user has that id.
    if (!query.next())
        return std::nullopt;
    return readPerson(query);
}

std::optional<FriendshipRecord> findFriendship(const Database &db, const QString &friendshipId)
{
    QSqlQuery query = run(
        db, QStringLiteral("SELECT %1 FROM friendships WHERE id = ?").arg(QLatin1String(friendshipColumns)),
        friendshipId);
    if (!query.next())
        return std::nullopt;
    return readFriendship(query);
}

std::optional<FriendshipRecord> friendshipBetween(const Database &db, const QString &userA,
                                                  const QString &userB)
{
    QSqlQuery &query =
        runCached(db,
                  QStringLiteral("SELECT %1 FROM friendships WHERE (requester_id = ? AND"
                                 " addressee_id = ?) OR (requester_id = ? AND addressee_id = ?)")
                      .arg(QLatin1String(friendshipColumns)),
                  userA, userB, userB, userA);
    statements::Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return readFriendship(query);
}

std::optional<FriendshipRecord> createRequest(const Database &db, const QString &requesterId,
                                              const QString &addresseeId)
{
    Transaction transaction(db);
    // A rejected row in either direction is cleared first, so an earlier rejection does not stop a
    // new request.
    run(db,
        "DELETE FROM friendships WHERE status = 'rejected' AND ((requester_id = ? AND addressee_id = ?)"
        " OR (requester_id = ? AND addressee_id = ?))",
        requesterId, addresseeId, addresseeId, requesterId);
    // Built before the insert so the same values are returned on success; respondedAt stays null
    // for a pending request.
    FriendshipRecord request{newId(), requesterId, addresseeId, QStringLiteral("pending"), now(), {}};
    QSqlQuery insert =
        run(db,
            "INSERT INTO friendships (id, requester_id, addressee_id, status, created_at)"
            " VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
            request.id, request.requesterId, request.addresseeId, request.status, request.createdAt);
    // When the insert conflicts with an existing row, nothing is added and the function returns
    // before commit().
    if (insert.numRowsAffected() < 1)
        return std::nullopt;
    transaction.commit();
    return request;
}

void accept(const Database &db, const QString &friendshipId)
{
    // No status is checked here; the row with that id is marked accepted and stamped with the
    // current time.
    run(db, "UPDATE friendships SET status = 'accepted', responded_at = ? WHERE id = ?", now(), friendshipId);
}

void reject(const Database &db, const QString &friendshipId)
{
    run(db, "UPDATE friendships SET status = 'rejected', responded_at = ? WHERE id = ?", now(), friendshipId);
}

void removeFriendship(const Database &db, const QString &friendshipId)
{
    run(db, "DELETE FROM friendships WHERE id = ?", friendshipId);
}

std::optional<FriendshipRecord> block(const Database &db, const QString &blockerId, const QString &blockedId,
                                      bool *created)
{
    Transaction transaction(db);
    // Any friendship row between the pair, in either direction and of any status, is removed and
    // returned.
    const auto ended = friendshipBetween(db, blockerId, blockedId);
    if (ended)
        removeFriendship(db, ended->id);
    // `created` is written unconditionally, so it must point to a bool; it is true only when this
    // insert added a row.
    QSqlQuery insert = run(db,
                           "INSERT INTO user_blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)"
                           " ON CONFLICT DO NOTHING",
                           blockerId, blockedId, now());
    *created = insert.numRowsAffected() > 0;
    transaction.commit();
    return ended;
}

bool unblock(const Database &db, const QString &blockerId, const QString &blockedId)
{
    QSqlQuery query =
        run(db, "DELETE FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?", blockerId, blockedId);
    // True only when a block row was removed.
    return query.numRowsAffected() > 0;
}

Overview overview(const Database &db, const QString &userId)
{
    Overview result;
    const QHash<QString, QString> conversations = directConversationsOf(db, userId);

    // The joined user row is always the other side of the friendship. Columns 0 to 4 come from the
    // friendship, and the person columns start at 5.
    QSqlQuery friendships =
        run(db,
            QStringLiteral("SELECT f.id, f.requester_id, f.status, f.created_at, f.responded_at, %1"
                           " FROM friendships f JOIN users u ON u.id = CASE WHEN f.requester_id = ?"
                           " THEN f.addressee_id ELSE f.requester_id END"
                           " WHERE f.status <> 'rejected' AND (f.requester_id = ? OR f.addressee_id = ?)"
                           " ORDER BY f.created_at, f.id")
                .arg(personColumns()),
            userId, userId, userId);
    while (friendships.next()) {
        PersonRecord person = readPerson(friendships, 5);
        const QString status = friendships.value(2).toString();
        if (status == QLatin1String("accepted")) {
            // A friend's since is the response time, falling back to the creation time when none
            // was recorded; the conversation id is empty when they share none.
            const QString since = stringOrNull(friendships.value(4));
            result.friends.append({person, since.isNull() ? friendships.value(3).toString() : since,
                                   conversations.value(person.id)});
        } else {
            RequestEntry request{friendships.value(0).toString(), std::move(person),
                                 friendships.value(3).toString()};
            // Pending rows the user sent are outgoing; the rest are incoming.
            if (friendships.value(1).toString() == userId)
                result.outgoing.append(std::move(request));
            else
                result.incoming.append(std::move(request));
        }
    }

    // One query shape serves both block lists; only the joined and filtered columns differ.
    const auto blocks = [&db, &userId](const char *join, const char *where) {
        QSqlQuery query =
            run(db,
                QStringLiteral("SELECT b.created_at, %1 FROM user_blocks b JOIN users u ON u.id = %2"
                               " WHERE %3 = ? ORDER BY b.created_at")
                    .arg(personColumns(), QLatin1String(join), QLatin1String(where)),
                userId);
        QList<BlockEntry> list;
        while (query.next())
            list.append({readPerson(query, 1), query.value(0).toString()});
        return list;
    };
    // The same query with join and filter swapped: blocked lists whom the user blocked, and
    // blockedBy lists who blocked the user.
    result.blocked = blocks("b.blocked_id", "b.blocker_id");
    result.blockedBy = blocks("b.blocker_id", "b.blocked_id");
    return result;
}

QList<SearchHit> search(const Database &db, const QString &userId, const QString &query)
{
    // A key shorter than the minimum after normalization returns nothing before any query runs.
    const QString key = accounts::searchKey(query.trimmed());
    if (key.size() < searchMinimumLength)
        return {};
    const QString end = prefixEnd(key);

    // Each column's matches in its index order, so neither needs a sort of every match.
    QList<PersonRecord> people;
    QSet<QString> seen;
    for (const char *column : {"username_key", "display_name_key"}) {
        // Excludes the searcher, bots and users who blocked the searcher; users the searcher
        // blocked still appear and are marked below.
        QSqlQuery &rows =
            runCached(db,
                      QStringLiteral("SELECT %1 FROM users u WHERE u.%2 >= ? AND u.%2 < ? AND u.id <> ?"
                                     " AND NOT EXISTS (SELECT 1 FROM bots b WHERE b.user_id = u.id)"
                                     " AND NOT EXISTS (SELECT 1 FROM user_blocks x WHERE x.blocker_id = u.id"
                                     " AND x.blocked_id = ?)"
                                     " ORDER BY u.%2 LIMIT %3")
                          .arg(personColumns(), QLatin1String(column))
                          .arg(searchLimit),
                      key, end, userId, userId);
        statements::Finished finished{rows};
        // Username matches fill the list first. Display-name matches only add new ids until
        // searchLimit, so a person matching both columns appears once.
        while (rows.next() && people.size() < searchLimit) {
            PersonRecord person = readPerson(rows);
            if (!seen.contains(person.id)) {
                seen.insert(person.id);
                people.append(std::move(person));
            }
        }
    }

    // The relationship of every hit in two queries, whatever their number.
    QList<SearchHit> hits;
    hits.reserve(people.size());
    // With no hits the batch queries are skipped, since they would need an empty IN list.
    if (people.isEmpty())
        return hits;
    QStringList ids;
    for (const PersonRecord &person : std::as_const(people))
        ids.append(person.id);
    // One placeholder per hit: three ids give "?,?,?".
    const QString marks = QStringList(ids.size(), QStringLiteral("?")).join(QLatin1Char(','));
    QSet<QString> blocked;
    {
        QSqlQuery query = db.prepare(
            QStringLiteral("SELECT blocked_id FROM user_blocks WHERE blocker_id = ? AND blocked_id IN (%1)")
                .arg(marks));
        query.addBindValue(userId);
        for (const QString &id : std::as_const(ids))
            query.addBindValue(id);
        Database::exec(query);
        while (query.next())
            blocked.insert(query.value(0).toString());
    }
    QHash<QString, FriendshipRecord> friendships;
    {
        QSqlQuery query =
            db.prepare(QStringLiteral("SELECT %1 FROM friendships WHERE (requester_id = ? AND"
                                      " addressee_id IN (%2)) OR (addressee_id = ? AND requester_id IN (%2))")
                           .arg(QLatin1String(friendshipColumns), marks));
        // Bound in placeholder order: the user, the ids, the user again, then the ids again.
        query.addBindValue(userId);
        for (const QString &id : std::as_const(ids))
            query.addBindValue(id);
        query.addBindValue(userId);
        for (const QString &id : std::as_const(ids))
            query.addBindValue(id);
        Database::exec(query);
        while (query.next()) {
            FriendshipRecord friendship = readFriendship(query);
            // Keyed by the other user, so each hit finds its row directly.
            friendships.insert(friendship.otherThan(userId), std::move(friendship));
        }
    }
    for (PersonRecord &person : people) {
        // Every hit starts as "none" with an empty friendshipId and is upgraded below.
        SearchHit hit{std::move(person), QStringLiteral("none"), {}};
        const auto friendship = friendships.constFind(hit.person.id);
        // A block the user placed outranks any friendship state; only pending rows carry a
        // friendshipId.
        if (blocked.contains(hit.person.id)) {
            hit.relationshipState = QStringLiteral("blocked");
        } else if (friendship != friendships.cend()) {
            if (friendship->status == QLatin1String("accepted")) {
                hit.relationshipState = QStringLiteral("friends");
            } else if (friendship->status == QLatin1String("rejected")) {
                // A rejected row still in the table shows as rejected, without a friendshipId.
                hit.relationshipState = QStringLiteral("rejected");
            } else {
                hit.relationshipState = friendship->requesterId == userId ? QStringLiteral("outgoing")
                                                                          : QStringLiteral("incoming");
                hit.friendshipId = friendship->id;
            }
        }
        hits.append(std::move(hit));
    }
    return hits;
}

QString note(const Database &db, const QString &authorId, const QString &targetId)
{
    QSqlQuery query =
        run(db, "SELECT content FROM user_notes WHERE author_id = ? AND target_id = ?", authorId, targetId);
    // An empty string when the author has no note on the target.
    return query.next() ? query.value(0).toString() : QString();
}

void setNote(const Database &db, const QString &authorId, const QString &targetId, const QString &content)
{
    // Empty content deletes the note rather than storing an empty one.
    if (content.isEmpty()) {
        run(db, "DELETE FROM user_notes WHERE author_id = ? AND target_id = ?", authorId, targetId);
        return;
    }
    run(db,
        "INSERT INTO user_notes (author_id, target_id, content, updated_at) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (author_id, target_id) DO UPDATE SET content = excluded.content,"
        " updated_at = excluded.updated_at",
        authorId, targetId, content, now());
}

QList<PersonRecord> mutualFriends(const Database &db, const QString &userId, const QString &otherId)
{
    // Friend ids come from both directions of the accepted rows and are intersected as sets, so
    // their order does not matter.
    const QStringList mine = friendIds(db, userId);
    QSet<QString> ids(mine.cbegin(), mine.cend());
    // Asking about oneself returns all of one's own friends.
    if (otherId != userId) {
        const QStringList theirs = friendIds(db, otherId);
        ids.intersect(QSet<QString>(theirs.cbegin(), theirs.cend()));
    }
    QList<PersonRecord> people;
    for (const QString &id : std::as_const(ids)) {
        // Ids without a user row are skipped; the result is then sorted by display name, ignoring
        // case.
        if (auto person = findPerson(db, id))
            people.append(std::move(*person));
    }
    std::sort(people.begin(), people.end(), [](const PersonRecord &a, const PersonRecord &b) {
        return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
    });
    return people;
}

} // namespace parlora::service::relationships
