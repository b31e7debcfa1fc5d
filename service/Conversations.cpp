/*
 * Stores and reads direct and group conversations, their participants and their messages through
 * the statement helpers. A summary from find is built from three queries: the conversation row,
 * its members and its newest message that is not deleted. forUser runs find once for each
 * conversation of the user and then orders the results by activity. Writes that change several
 * rows run inside one Transaction, so the conversation row and its participants commit or roll
 * back together. Each message takes its sort_order from a database sequence through nextOrder, and
 * page and around read by that order.
 */
#include "service/Conversations.h"

#include "service/Database.h"
#include "service/Presence.h"
#include "service/SqlDialect.h"
#include "service/Statements.h"

#include <algorithm>
#include <limits>

namespace parlora::service::conversations {

namespace {

using statements::Finished;
using statements::newId;
using statements::now;
using statements::nullable;
using statements::run;
using statements::runCached;
using statements::stringOrNull;

// The key of a direct conversation: the pair's ids in a fixed order.
QString directKey(const QString &userA, const QString &userB)
{
    // Comparing the ids puts the smaller first, so ("b", "a") and ("a", "b") both give "a:b" and
    // the pair maps to one key whatever order the caller passes.
    return userA < userB ? userA + QLatin1Char(':') + userB : userB + QLatin1Char(':') + userA;
}

// readMessage reads by position, so this column order must match its indexes. The trailing space
// lets a WHERE clause be appended directly. The left join on bots makes column 11 true only when
// the author has a bots row.
QString selectMessages()
{
    return QStringLiteral(
        "SELECT m.id, m.conversation_id, m.author_id, u.display_name, u.avatar_url, u.username, m.content,"
        " m.created_at, m.edited_at, m.is_deleted, m.sort_order, ab.user_id IS NOT NULL, m.link_preview,"
        " m.suppress_link_preview FROM conversation_messages m JOIN users u ON u.id = m.author_id"
        " LEFT JOIN bots ab ON ab.user_id = m.author_id ");
}

// The nullable columns (avatar, edited time, link preview) go through stringOrNull. The
// conversation id lands in channelId.
MessageRecord readMessage(const QSqlQuery &query)
{
    MessageRecord message;
    message.id = query.value(0).toString();
    message.channelId = query.value(1).toString();
    message.authorId = query.value(2).toString();
    message.authorDisplayName = query.value(3).toString();
    message.authorAvatarUrl = stringOrNull(query.value(4));
    message.authorUsername = query.value(5).toString();
    message.content = query.value(6).toString();
    message.createdAt = query.value(7).toString();
    message.editedAt = stringOrNull(query.value(8));
    message.isDeleted = query.value(9).toBool();
    message.order = query.value(10).toLongLong();
    message.authorIsBot = query.value(11).toBool();
    message.linkPreview = stringOrNull(query.value(12));
    message.suppressLinkPreview = query.value(13).toBool();
    return message;
}

// Reads every remaining row; the caller's Finished releases the query afterwards.
QList<MessageRecord> readMessages(QSqlQuery &query)
{
    QList<MessageRecord> list;
    while (query.next())
        list.append(readMessage(query));
    return list;
}

// The dialect supplies the SQL for the next value of the shared sequence. A query that returns no
// row throws instead of yielding a made-up order.
qint64 nextOrder(const Database &db)
{
    QSqlQuery &query = db.cached(db.dialect().nextSequenceValue(QStringLiteral("message_order")));
    Database::exec(query);
    const Finished finished{query};
    if (!query.next())
        throw DatabaseError("the message order sequence answered nothing");
    return query.value(0).toLongLong();
}

// Ordering by joined_at and then id keeps members that joined at the same moment in a fixed order.
// An empty ownerId flags nobody, which find uses for direct conversations.
QList<ConversationMemberRecord> members(const Database &db, const QString &conversationId,
                                        const QString &ownerId)
{
    QSqlQuery &query = runCached(
        db,
        QStringLiteral(
            "SELECT u.id, u.username, u.display_name, u.avatar_url, %1 FROM"
            " conversation_participants p JOIN users u ON u.id = p.user_id WHERE p.conversation_id = ?"
            " ORDER BY p.joined_at, u.id")
            .arg(presence::visibleStatusSql(QStringLiteral("u"))),
        conversationId);
    const Finished finished{query};
    QList<ConversationMemberRecord> list;
    while (query.next()) {
        ConversationMemberRecord member{query.value(0).toString(), query.value(1).toString(),
                                        query.value(2).toString(), stringOrNull(query.value(3)),
                                        query.value(4).toString(), false};
        member.isOwner = !ownerId.isEmpty() && member.userId == ownerId;
        list.append(member);
    }
    return list;
}

// The highest sort_order among messages that are not deleted, or nullopt when there is none.
std::optional<MessageRecord> lastMessage(const Database &db, const QString &conversationId)
{
    QSqlQuery &query =
        runCached(db,
                  selectMessages() + QStringLiteral("WHERE m.conversation_id = ? AND m.is_deleted = 0"
                                                    " ORDER BY m.sort_order DESC LIMIT 1"),
                  conversationId);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return readMessage(query);
}

// Sets updated_at to now, which forUser uses as the activity time of a conversation without
// messages.
void touch(const Database &db, const QString &conversationId)
{
    run(db, "UPDATE conversations SET updated_at = ? WHERE id = ?", now(), conversationId);
}

// ON CONFLICT DO NOTHING skips users who are already participants or who appear twice in the list.
// Each row is a separate statement with its own now(), so callers wrap the loop in a Transaction.
void insertParticipants(const Database &db, const QString &conversationId, const QStringList &userIds)
{
    for (const QString &userId : userIds) {
        run(db,
            "INSERT INTO conversation_participants (conversation_id, user_id, joined_at) VALUES (?, ?, ?)"
            " ON CONFLICT DO NOTHING",
            conversationId, userId, now());
    }
}

} // namespace

// The inner block lets the conversation query finish before members and lastMessage run their own
// queries. Only a group passes its owner on, so members of a direct conversation never get
// isOwner.
std::optional<ConversationRecord> find(const Database &db, const QString &conversationId)
{
    ConversationRecord record;
    {
        QSqlQuery &query = runCached(
            db,
            QStringLiteral(
                "SELECT id, type, name, owner_id, created_at, updated_at FROM conversations WHERE id = ?"),
            conversationId);
        const Finished finished{query};
        if (!query.next())
            return std::nullopt;
        record.id = query.value(0).toString();
        record.type = query.value(1).toString();
        record.name = stringOrNull(query.value(2));
        record.ownerId = stringOrNull(query.value(3));
        record.createdAt = query.value(4).toString();
        record.updatedAt = query.value(5).toString();
    }
    record.members =
        members(db, record.id, record.type == QLatin1String("group") ? record.ownerId : QString());
    record.lastMessage = lastMessage(db, record.id);
    return record;
}

// The ids are collected and the query is closed before find runs, so no two result sets are open
// on the connection at once. A conversation that find cannot load is left out.
QList<ConversationRecord> forUser(const Database &db, const QString &userId)
{
    QStringList ids;
    {
        QSqlQuery query =
            run(db, "SELECT conversation_id FROM conversation_participants WHERE user_id = ?", userId);
        while (query.next())
            ids.append(query.value(0).toString());
    }
    QList<ConversationRecord> list;
    for (const QString &id : std::as_const(ids)) {
        if (auto record = find(db, id))
            list.append(std::move(*record));
    }
    // ISO 8601 UTC times of one width compare as text.
    const auto activity = [](const ConversationRecord &c) {
        // The newest message time when there is one, otherwise updated_at.
        return c.lastMessage ? c.lastMessage->createdAt : c.updatedAt;
    };
    // Newest activity first. stable_sort keeps the participant-query order for ties.
    std::stable_sort(list.begin(), list.end(), [&](const ConversationRecord &a, const ConversationRecord &b) {
        return activity(a) > activity(b);
    });
    return list;
}

QStringList participantIds(const Database &db, const QString &conversationId)
{
    QSqlQuery query =
        run(db, "SELECT user_id FROM conversation_participants WHERE conversation_id = ?", conversationId);
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

// True exactly when a participant row exists for the pair.
bool isParticipant(const Database &db, const QString &conversationId, const QString &userId)
{
    QSqlQuery &query = runCached(
        db,
        QStringLiteral("SELECT 1 FROM conversation_participants WHERE conversation_id = ? AND user_id = ?"),
        conversationId, userId);
    const Finished finished{query};
    return query.next();
}

// Inside one transaction: insert with the pair's key, then read the row with that key back. The
// first call inserts a row and its two participants and returns the new id. A later or concurrent
// call inserts nothing and returns the existing id.
QString ensureDirect(const Database &db, const QString &userA, const QString &userB)
{
    const QString key = directKey(userA, userB);
    Transaction transaction(db);
    // The unique key keeps a concurrent request from making a second one; whoever loses
    // the race reads the winner's.
    const QString id = newId();
    const QString at = now();
    QSqlQuery inserted = run(db,
                             "INSERT INTO conversations (id, type, name, owner_id, created_at, updated_at,"
                             " direct_key) VALUES (?, 'direct', NULL, NULL, ?, ?, ?)"
                             " ON CONFLICT (direct_key) DO NOTHING",
                             id, at, at, key);
    // Rows are affected only when this call created the conversation, so participants are added
    // just once.
    if (inserted.numRowsAffected() > 0)
        insertParticipants(db, id, {userA, userB});
    QSqlQuery existing = run(db, "SELECT id FROM conversations WHERE direct_key = ?", key);
    if (!existing.next())
        throw DatabaseError("a direct conversation vanished while it was made");
    const QString result = existing.value(0).toString();
    transaction.commit();
    return result;
}

// The owner is prepended to the members, and an owner also listed in memberIds is skipped by
// insertParticipants. The row and its participants commit together or not at all.
QString createGroup(const Database &db, const QString &ownerId, const QStringList &memberIds,
                    const QString &name)
{
    Transaction transaction(db);
    const QString id = newId();
    const QString at = now();
    run(db,
        "INSERT INTO conversations (id, type, name, owner_id, created_at, updated_at) VALUES (?, 'group', ?, "
        "?,"
        " ?, ?)",
        id, nullable(name), ownerId, at, at);
    insertParticipants(db, id, QStringList{ownerId} + memberIds);
    transaction.commit();
    return id;
}

// A null name keeps the current one; any other name, including an empty one, is written as given.
// touch moves the conversation up in forUser.
void addMembers(const Database &db, const QString &conversationId, const QStringList &userIds,
                const QString &name)
{
    Transaction transaction(db);
    if (!name.isNull())
        run(db, "UPDATE conversations SET name = ? WHERE id = ?", name, conversationId);
    insertParticipants(db, conversationId, userIds);
    touch(db, conversationId);
    transaction.commit();
}

// Also bumps updated_at, so a rename counts as activity.
void rename(const Database &db, const QString &conversationId, const QString &name)
{
    run(db, "UPDATE conversations SET name = ?, updated_at = ? WHERE id = ?", nullable(name), now(),
        conversationId);
}

// nextOrder runs inside the transaction as an argument of the insert. updated_at gets the same
// time as the message. The transaction commits before findMessage reads the message back with its
// author fields.
MessageRecord postMessage(const Database &db, const QString &conversationId, const QString &authorId,
                          const QString &content, const QString &linkPreview, bool suppressLinkPreview)
{
    const QString id = newId();
    {
        Transaction transaction(db);
        const QString at = now();
        run(db,
            "INSERT INTO conversation_messages (id, conversation_id, author_id, sort_order, content, "
            "created_at,"
            " link_preview, suppress_link_preview) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            id, conversationId, authorId, nextOrder(db), content, at, nullable(linkPreview),
            suppressLinkPreview ? 1 : 0);
        run(db, "UPDATE conversations SET updated_at = ? WHERE id = ?", at, conversationId);
        transaction.commit();
    }
    auto message = findMessage(db, id);
    if (!message)
        throw DatabaseError("a stored conversation message is gone");
    return std::move(*message);
}

// Uses the same columns as the other message reads, so a found message has every field filled.
std::optional<MessageRecord> findMessage(const Database &db, const QString &messageId)
{
    QSqlQuery &query = runCached(db, selectMessages() + QStringLiteral("WHERE m.id = ?"), messageId);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return readMessage(query);
}

// Fetching limit + 1 rows shows whether older messages exist without a count query. Example: with
// limit 50, 51 rows set hasOlder, and the 50 newest are kept and reversed to oldest first. Without
// beforeOrder, the maximum qint64 lets every message qualify.
MessageSlice page(const Database &db, const QString &conversationId, std::optional<qint64> beforeOrder,
                  int limit)
{
    QSqlQuery &query =
        runCached(db,
                  selectMessages() +
                      QStringLiteral("WHERE m.conversation_id = ? AND m.sort_order < ? AND m.is_deleted = 0"
                                     " ORDER BY m.sort_order DESC LIMIT ?"),
                  conversationId, beforeOrder.value_or(std::numeric_limits<qint64>::max()), limit + 1);
    const Finished finished{query};
    MessageSlice slice;
    slice.messages = readMessages(query);
    if (slice.messages.size() > limit) {
        slice.hasOlder = true;
        slice.messages.resize(limit);
    }
    std::reverse(slice.messages.begin(), slice.messages.end());
    return slice;
}

// Example: with order 100, before 2 and after 3, page returns 98 and 99 and sets hasOlder. The
// second query returns 100 to 103. It asks for after + 1 rows because it includes the message at
// order itself.
MessageSlice around(const Database &db, const QString &conversationId, qint64 order, int before, int after)
{
    MessageSlice slice = page(db, conversationId, order, before);
    QSqlQuery &newer =
        runCached(db,
                  selectMessages() +
                      QStringLiteral("WHERE m.conversation_id = ? AND m.sort_order >= ? AND m.is_deleted = 0"
                                     " ORDER BY m.sort_order LIMIT ?"),
                  conversationId, order, after + 1);
    const Finished finished{newer};
    slice.messages.append(readMessages(newer));
    return slice;
}

// Matching on the conversation too means a message of another conversation yields nullopt.
std::optional<qint64> orderIn(const Database &db, const QString &conversationId, const QString &messageId)
{
    QSqlQuery &query = runCached(
        db,
        QStringLiteral("SELECT sort_order FROM conversation_messages WHERE id = ? AND conversation_id = ?"),
        messageId, conversationId);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

} // namespace parlora::service::conversations
