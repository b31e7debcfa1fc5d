/*
 * Stores and reads channel messages. Each message takes a sort_order from a named database
 * sequence: the value is either computed inside the INSERT, when the dialect offers an expression,
 * or fetched first and bound. That order, not the timestamp, drives paging, the "around" view,
 * reply lists and read states. Reads share one SELECT, which readMessage decodes by column index,
 * and attachments are added afterwards in bulk for messages that are not deleted. Deleting keeps
 * an emptied row and clears its mentions, notification bodies and attachments in one transaction.
 * Read state only moves forward.
 */
#include "service/Messages.h"

#include "service/Database.h"
#include "service/Mentions.h"
#include "service/Statements.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace parlora::service::messages {

namespace {

using statements::Finished;
using statements::newId;
using statements::now;
using statements::nullable;
using statements::run;
using statements::runCached;
using statements::stringOrNull;

// The same sequence name is used for the inline expression and for the separate fetch in
// nextOrder.
constexpr auto sequenceName = "message_order";

// The columns readMessage() reads: the message, its author, and the message it answers
// with that one's author.
QString selectMessages()
{
    // Column positions here must match the indexes in readMessage. Column 18 is true only when the
    // author has a bots row. The trailing space lets callers append a WHERE clause directly.
    return QStringLiteral(
        "SELECT m.id, m.channel_id, m.author_id, u.display_name, u.avatar_url, u.username, m.content,"
        " m.created_at, m.edited_at, m.pinned_at, m.is_deleted, m.sort_order, m.reply_to_id, r.author_id,"
        " ru.display_name, ru.avatar_url, r.content, r.is_deleted, ab.user_id IS NOT NULL, m.link_preview,"
        " m.suppress_link_preview FROM messages m"
        " JOIN users u ON u.id = m.author_id LEFT JOIN bots ab ON ab.user_id = m.author_id"
        " LEFT JOIN messages r ON r.id = m.reply_to_id LEFT JOIN users ru ON ru.id = r.author_id ");
}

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
    message.pinnedAt = stringOrNull(query.value(9));
    message.isDeleted = query.value(10).toBool();
    message.order = query.value(11).toLongLong();
    // replyTo is set only when both the reply id and the replied message's author are present, so
    // a reply_to_id that matches no row leaves it empty.
    if (!query.value(12).isNull() && !query.value(13).isNull()) {
        message.replyTo =
            ReplyRecord{query.value(12).toString(),    query.value(13).toString(), query.value(14).toString(),
                        stringOrNull(query.value(15)), query.value(16).toString(), query.value(17).toBool()};
    }
    message.authorIsBot = query.value(18).toBool();
    message.linkPreview = stringOrNull(query.value(19));
    message.suppressLinkPreview = query.value(20).toBool();
    return message;
}

QList<MessageRecord> readMessages(QSqlQuery &query)
{
    QList<MessageRecord> list;
    while (query.next())
        list.append(readMessage(query));
    return list;
}

// Fills in the attachments of the messages (one query per hundred messages).
void addAttachments(const Database &db, QList<MessageRecord> &list)
{
    // Deleted messages are skipped because remove already detached their attachments.
    QStringList ids;
    for (const MessageRecord &message : std::as_const(list)) {
        if (!message.isDeleted)
            ids.append(message.id);
    }
    if (ids.isEmpty())
        return;
    QHash<QString, QList<AttachmentRecord>> files = attachments::forMessages(db, ids);
    if (files.isEmpty())
        return;
    // take moves each list out of the map, and a message with no entry gets an empty list.
    for (MessageRecord &message : list)
        message.attachments = files.take(message.id);
}

// Used only when the dialect gives no inline expression; each call fetches one new value, for one
// row.
qint64 nextOrder(const Database &db)
{
    QSqlQuery &query = db.cached(db.dialect().nextSequenceValue(QLatin1String(sequenceName)));
    Database::exec(query);
    const Finished finished{query};
    if (!query.next())
        throw DatabaseError("the message order sequence answered nothing");
    return query.value(0).toLongLong();
}

// An INSERT of `rows` messages. Where the backend takes the counter inside the statement
// (`inlineOrder`), each row takes its order there, in row order; otherwise it is bound.
QString insertStatement(qsizetype rows, const QString &inlineOrder)
{
    // The order slot is the fourth of ten columns. It is a placeholder when orders are bound, and
    // the dialect's expression otherwise, leaving nine placeholders.
    const QString row = QStringLiteral("(?, ?, ?, %1, ?, ?, ?, ?, ?, ?)")
                            .arg(inlineOrder.isEmpty() ? QStringLiteral("?") : inlineOrder);
    // For rows = 3 the statement carries three copies of the row tuple, joined by commas.
    return QStringLiteral("INSERT INTO messages (id, channel_id, author_id, sort_order, content, created_at,"
                          " edited_at, reply_to_id, link_preview, suppress_link_preview) VALUES ") +
           QStringList(rows, row).join(QStringLiteral(", "));
}

struct Row
{
    QString id;
    QString channelId;
    QString authorId;
    QString content;
    QString createdAt;
    QString editedAt;
    QString replyToId;
    QString linkPreview;
    bool suppressLinkPreview = false;
};

// Binds the rows from position 0; orders are taken here unless the statement takes them.
void bindRows(const Database &db, QSqlQuery &insert, const QList<Row> &rows, bool inlineOrder)
{
    // index runs on across rows, so each row's values follow the previous row's. The binding order
    // must match the column list in insertStatement.
    int index = 0;
    for (const Row &row : rows) {
        insert.bindValue(index++, row.id);
        insert.bindValue(index++, row.channelId);
        insert.bindValue(index++, row.authorId);
        if (!inlineOrder)
            insert.bindValue(index++, nextOrder(db));
        insert.bindValue(index++, row.content);
        insert.bindValue(index++, row.createdAt);
        insert.bindValue(index++, nullable(row.editedAt));
        insert.bindValue(index++, nullable(row.replyToId));
        insert.bindValue(index++, nullable(row.linkPreview));
        insert.bindValue(index++, row.suppressLinkPreview ? 1 : 0);
    }
}

} // namespace

QString create(const Database &db, const NewMessage &message)
{
    const QString inlineOrder = db.dialect().sequenceValueExpression(QLatin1String(sequenceName));
    // A null createdAt takes the current time; the other fields pass through as given.
    const Row row{newId(),
                  message.channelId,
                  message.authorId,
                  message.content,
                  message.createdAt.isNull() ? now() : message.createdAt,
                  message.editedAt,
                  message.replyToId,
                  message.linkPreview,
                  message.suppressLinkPreview};
    // The order fetch, if any, and the insert run inside one transaction.
    Transaction transaction(db);
    QSqlQuery &insert = db.cached(insertStatement(1, inlineOrder));
    bindRows(db, insert, {row}, !inlineOrder.isEmpty());
    Database::exec(insert);
    insert.finish();
    transaction.commit();
    return row.id;
}

void createMany(const Database &db, const QString &channelId, const QList<SeedMessage> &messages)
{
    QList<Row> rows;
    rows.reserve(messages.size());
    for (const SeedMessage &message : messages) {
        // replyToIndex may only point at an earlier entry of the same list. A negative index, or
        // one pointing at this or a later entry, gives no reply. Example: index 0 on the third
        // message makes it answer the first.
        const QString replyToId = message.replyToIndex >= 0 && message.replyToIndex < rows.size()
                                      ? rows.at(message.replyToIndex).id
                                      : QString();
        rows.append({newId(),
                     channelId,
                     message.authorId,
                     message.content,
                     message.createdAt,
                     message.editedAt,
                     replyToId,
                     {},
                     false});
    }
    // Many rows per statement where the backend numbers them itself (a round trip each on
    // a remote PostgreSQL); one by one, under the write lock, on SQLite.
    const QString inlineOrder = db.dialect().sequenceValueExpression(QLatin1String(sequenceName));
    // Example: 450 messages with an inline expression go out as chunks of 200, 200 and 50. Each
    // chunk size is a different statement text in the cache.
    const qsizetype batch = inlineOrder.isEmpty() ? 1 : 200;
    Transaction transaction(db);
    for (qsizetype start = 0; start < rows.size(); start += batch) {
        const QList<Row> chunk = rows.mid(start, batch);
        QSqlQuery &insert = db.cached(insertStatement(chunk.size(), inlineOrder));
        bindRows(db, insert, chunk, !inlineOrder.isEmpty());
        Database::exec(insert);
        insert.finish();
    }
    transaction.commit();
}

// The inner scope closes the query before addAttachments runs its own queries.
std::optional<MessageRecord> find(const Database &db, const QString &messageId)
{
    QList<MessageRecord> found;
    {
        QSqlQuery &query = runCached(db, selectMessages() + QStringLiteral("WHERE m.id = ?"), messageId);
        const Finished finished{query};
        if (!query.next())
            return std::nullopt;
        found.append(readMessage(query));
    }
    addAttachments(db, found);
    return found.takeFirst();
}

// One lookup per id. Ids that match nothing are skipped, and the others keep their input order.
QList<MessageRecord> findMany(const Database &db, const QStringList &messageIds)
{
    QList<MessageRecord> list;
    for (const QString &id : messageIds) {
        if (auto message = find(db, id))
            list.append(std::move(*message));
    }
    return list;
}

bool hasMessages(const Database &db, const QString &channelId)
{
    QSqlQuery query =
        run(db, QStringLiteral("SELECT 1 FROM messages WHERE channel_id = ? LIMIT 1"), channelId);
    return query.next();
}

std::optional<qint64> orderIn(const Database &db, const QString &channelId, const QString &messageId)
{
    QSqlQuery &query =
        runCached(db, QStringLiteral("SELECT sort_order FROM messages WHERE id = ? AND channel_id = ?"),
                  messageId, channelId);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

QStringList replyIds(const Database &db, const QString &messageId)
{
    QSqlQuery query = run(
        db, QStringLiteral("SELECT id FROM messages WHERE reply_to_id = ? ORDER BY sort_order"), messageId);
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

// With no beforeOrder the cursor is the largest qint64, so the newest messages come back. Example:
// limit 50 fetches up to 51 rows; if 51 arrive, hasOlder is set and the extra row is dropped.
MessageSlice page(const Database &db, const QString &channelId, std::optional<qint64> beforeOrder, int limit)
{
    // One more than asked tells whether older ones exist. The index on (channel_id,
    // sort_order) makes this a range scan from the cursor downwards.
    QSqlQuery &query =
        runCached(db,
                  selectMessages() + QStringLiteral("WHERE m.channel_id = ? AND m.sort_order < ? AND"
                                                    " m.is_deleted = 0 ORDER BY m.sort_order DESC LIMIT ?"),
                  channelId, beforeOrder.value_or(std::numeric_limits<qint64>::max()), limit + 1);
    MessageSlice slice;
    {
        const Finished finished{query};
        slice.messages = readMessages(query);
    }
    if (slice.messages.size() > limit) {
        slice.hasOlder = true;
        // In descending order the last rows are the oldest, so resize drops the one beyond the
        // limit.
        slice.messages.resize(limit);
    }
    // Reversed so that callers get the messages oldest first.
    std::reverse(slice.messages.begin(), slice.messages.end());
    addAttachments(db, slice.messages);
    return slice;
}

// The older half uses a strict "<" and the newer half uses ">=", so the message at order itself
// opens the newer half. That half holds up to after + 1 rows, and hasOlder comes only from the
// older half.
MessageSlice around(const Database &db, const QString &channelId, qint64 order, int before, int after)
{
    MessageSlice slice = page(db, channelId, order, before);
    QSqlQuery &newer =
        runCached(db,
                  selectMessages() + QStringLiteral("WHERE m.channel_id = ? AND m.sort_order >= ? AND"
                                                    " m.is_deleted = 0 ORDER BY m.sort_order LIMIT ?"),
                  channelId, order, after + 1);
    QList<MessageRecord> newerMessages;
    {
        const Finished finished{newer};
        newerMessages = readMessages(newer);
    }
    addAttachments(db, newerMessages);
    slice.messages.append(newerMessages);
    return slice;
}

void edit(const Database &db, const QString &messageId, const QString &content, const QString &linkPreview,
          bool suppressLinkPreview)
{
    run(db,
        QStringLiteral(
            "UPDATE messages SET content = ?, edited_at = ?, link_preview = ?, suppress_link_preview = ?"
            " WHERE id = ?"),
        content, now(), nullable(linkPreview), suppressLinkPreview ? 1 : 0, messageId);
}

// Replies are listed before the transaction starts; kept is true when at least one reply exists.
DeleteOutcome remove(const Database &db, const QString &messageId)
{
    // The row stays, emptied: replies keep their reference, and a client paging with this
    // message as its cursor still gets the page before it.
    DeleteOutcome outcome;
    outcome.affectedIds = replyIds(db, messageId);
    outcome.kept = !outcome.affectedIds.isEmpty();
    Transaction transaction(db);
    run(db,
        QStringLiteral(
            "UPDATE messages SET is_deleted = 1, content = '', pinned_at = NULL, link_preview = NULL"
            " WHERE id = ?"),
        messageId);
    mentions::clear(db, messageId);
    // A notification about the message keeps no copy of its words.
    run(db, QStringLiteral("UPDATE notifications SET body = NULL WHERE message_id = ?"), messageId);
    outcome.removedObjects = attachments::detach(db, messageId);
    transaction.commit();
    return outcome;
}

// With no stored row, lastReadOrder stays 0. Unread then counts every message that is not deleted,
// not written by the user and created after joinedAt.
ReadStateRecord readState(const Database &db, const QString &userId, const QString &channelId,
                          const QString &joinedAt)
{
    ReadStateRecord state;
    state.channelId = channelId;
    qint64 lastReadOrder = 0;
    {
        QSqlQuery &stored =
            runCached(db,
                      QStringLiteral("SELECT last_read_message_id, last_read_order, last_read_at"
                                     " FROM channel_read_states WHERE user_id = ? AND channel_id = ?"),
                      userId, channelId);
        const Finished finished{stored};
        if (stored.next()) {
            state.lastReadMessageId = stored.value(0).toString();
            lastReadOrder = stored.value(1).toLongLong();
            state.lastReadAt = stored.value(2).toString();
        }
    }
    // Times are ISO 8601 UTC text of one width, so they compare as text.
    qint64 firstOrder = 0;
    {
        QSqlQuery &unread =
            runCached(db,
                      QStringLiteral("SELECT COUNT(*), MIN(sort_order) FROM messages WHERE"
                                     " channel_id = ? AND sort_order > ? AND is_deleted = 0 AND"
                                     " author_id <> ? AND created_at > ?"),
                      channelId, lastReadOrder, userId, joinedAt);
        const Finished finished{unread};
        // With nothing unread the state returns with only the stored read fields set.
        if (!unread.next() || unread.value(0).toLongLong() == 0)
            return state;
        state.unreadCount =
            int(std::min<qint64>(unread.value(0).toLongLong(), std::numeric_limits<int>::max()));
        firstOrder = unread.value(1).toLongLong();
    }
    // MIN(sort_order) from the count query identifies the first unread message. This query fetches
    // its id and time.
    QSqlQuery &first = runCached(
        db, QStringLiteral("SELECT id, created_at FROM messages WHERE channel_id = ? AND sort_order = ?"),
        channelId, firstOrder);
    const Finished finished{first};
    if (first.next()) {
        state.firstUnreadMessageId = first.value(0).toString();
        state.firstUnreadAt = first.value(1).toString();
    }
    return state;
}

// The update applies only when the new order is higher than the stored one, so read state never
// moves back. Example: stored 120, marking 100 changes nothing and returns false. A first insert
// counts as a change.
bool markRead(const Database &db, const QString &userId, const MessageRecord &message)
{
    QSqlQuery query = run(
        db,
        QStringLiteral("INSERT INTO channel_read_states (user_id, channel_id, last_read_message_id,"
                       " last_read_order, last_read_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (user_id, channel_id) DO UPDATE SET"
                       " last_read_message_id = excluded.last_read_message_id,"
                       " last_read_order = excluded.last_read_order, last_read_at = excluded.last_read_at,"
                       " updated_at = excluded.updated_at"
                       " WHERE excluded.last_read_order > channel_read_states.last_read_order"),
        userId, message.channelId, message.id, message.order, message.createdAt, now());
    return query.numRowsAffected() > 0;
}

} // namespace parlora::service::messages
