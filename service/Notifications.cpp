/*
 * Stores and reads each recipient's notification rows and turns them into JSON objects. Reads
 * share one SELECT that left-joins the server, channel, conversation and actor rows, so each item
 * carries their names, and itemJson maps its columns by position. The count functions group unread
 * rows by channel or conversation. The mark-read functions touch only rows that are still unread,
 * so their results count items that actually changed state.
 */
#include "service/Notifications.h"

#include "service/Database.h"
#include "service/Statements.h"

namespace parlora::service::notifications {

using statements::nullable;
using statements::run;

namespace {

// The item's columns with the names of what it concerns, in the order `itemJson` reads.
constexpr auto selectItems =
    "SELECT n.id, n.type, n.friendship_id, n.server_id, s.name, n.channel_id, c.name, n.message_id,"
    " n.conversation_id, v.name, n.conversation_message_id, n.title, n.body, n.is_read, n.created_at,"
    " n.read_at, n.actor_id, u.display_name, u.avatar_url"
    " FROM notifications n"
    " LEFT JOIN servers s ON s.id = n.server_id"
    " LEFT JOIN channels c ON c.id = n.channel_id"
    " LEFT JOIN conversations v ON v.id = n.conversation_id"
    " LEFT JOIN users u ON u.id = n.actor_id";

// Kinds that count as mentions of their channel.
constexpr auto tagKinds = "('user_tagged', 'role_tagged')";

// Maps a SQL NULL to JSON null and anything else to its string form, so optional columns appear as
// null rather than as an empty string.
QJsonValue text(const QVariant &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}

QJsonObject itemJson(const QSqlQuery &row)
{
    QJsonValue actor = QJsonValue::Null;
    // When the left join finds no user row, both columns are null and actor stays null; the actor
    // object appears only when the id and the display name are both present.
    if (!row.value(16).isNull() && !row.value(17).isNull()) {
        actor = QJsonObject{{QStringLiteral("userId"), row.value(16).toString()},
                            {QStringLiteral("displayName"), row.value(17).toString()},
                            {QStringLiteral("avatarUrl"), text(row.value(18))}};
    }
    // The indexes follow the column order of selectItems, so adding or moving a column there means
    // shifting them here.
    return {
        {QStringLiteral("id"), row.value(0).toString()},
        {QStringLiteral("type"), row.value(1).toString()},
        {QStringLiteral("friendshipId"), text(row.value(2))},
        {QStringLiteral("serverId"), text(row.value(3))},
        {QStringLiteral("serverName"), text(row.value(4))},
        {QStringLiteral("channelId"), text(row.value(5))},
        {QStringLiteral("channelName"), text(row.value(6))},
        {QStringLiteral("messageId"), text(row.value(7))},
        {QStringLiteral("conversationId"), text(row.value(8))},
        {QStringLiteral("conversationName"), text(row.value(9))},
        {QStringLiteral("conversationMessageId"), text(row.value(10))},
        {QStringLiteral("title"), text(row.value(11))},
        {QStringLiteral("body"), text(row.value(12))},
        {QStringLiteral("isRead"), row.value(13).toInt() != 0},
        {QStringLiteral("createdAt"), row.value(14).toString()},
        {QStringLiteral("readAt"), text(row.value(15))},
        {QStringLiteral("actor"), actor},
    };
}

} // namespace

QJsonObject create(const Database &db, const NewNotification &notification)
{
    const QString id = statements::newId();
    // Empty optional fields go through nullable, which gives the stored NULLs that the IS NOT NULL
    // filters in the count queries rely on.
    run(db,
        "INSERT INTO notifications (id, user_id, type, actor_id, friendship_id, server_id, channel_id,"
        " message_id, conversation_id, conversation_message_id, body, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, notification.userId, notification.type, nullable(notification.actorId),
        nullable(notification.friendshipId), nullable(notification.serverId),
        nullable(notification.channelId), nullable(notification.messageId),
        nullable(notification.conversationId), nullable(notification.conversationMessageId),
        nullable(notification.body), statements::now());
    // The new row is read back through the same joined SELECT, so the returned object has the same
    // shape, joined names included, as the items from list.
    QSqlQuery query = run(db, QString::fromLatin1(selectItems) + QStringLiteral(" WHERE n.id = ?"), id);
    if (!query.next())
        throw DatabaseError("a stored notification is gone");
    return itemJson(query);
}

QJsonArray list(const Database &db, const QString &userId)
{
    // Ordering by id after created_at keeps the order stable when two items share a timestamp; at
    // most listLimit rows come back.
    QSqlQuery query = run(
        db,
        QString::fromLatin1(selectItems) +
            QStringLiteral(" WHERE n.user_id = ? ORDER BY n.created_at DESC, n.id LIMIT %1").arg(listLimit),
        userId);
    QJsonArray items;
    while (query.next())
        items.append(itemJson(query));
    return items;
}

int unreadCount(const Database &db, const QString &userId)
{
    QSqlQuery query = run(db, "SELECT COUNT(*) FROM notifications WHERE user_id = ? AND is_read = 0", userId);
    // The fallback to 0 applies only when the COUNT query yields no row.
    return query.next() ? query.value(0).toInt() : 0;
}

QJsonObject channelTagCounts(const Database &db, const QString &userId)
{
    // tagKinds is spliced in as a constant literal list while the user id stays bound. Channels
    // with no unread tag rows are absent from the result rather than mapped to 0.
    QSqlQuery query = run(db,
                          QStringLiteral("SELECT channel_id, COUNT(*) FROM notifications"
                                         " WHERE user_id = ? AND is_read = 0 AND channel_id IS NOT NULL"
                                         " AND type IN %1 GROUP BY channel_id")
                              .arg(QLatin1String(tagKinds)),
                          userId);
    QJsonObject counts;
    while (query.next())
        counts.insert(query.value(0).toString(), query.value(1).toInt());
    return counts;
}

QJsonObject conversationCounts(const Database &db, const QString &userId)
{
    // Unlike the channel counts, these count every unread kind, not just tags.
    QSqlQuery query = run(db,
                          "SELECT conversation_id, COUNT(*) FROM notifications"
                          " WHERE user_id = ? AND is_read = 0 AND conversation_id IS NOT NULL"
                          " GROUP BY conversation_id",
                          userId);
    QJsonObject counts;
    while (query.next())
        counts.insert(query.value(0).toString(), query.value(1).toInt());
    return counts;
}

int markFriendshipRead(const Database &db, const QString &userId, const QString &friendshipId,
                       const QString &type)
{
    QSqlQuery query = run(db,
                          "UPDATE notifications SET is_read = 1, read_at = ?"
                          " WHERE user_id = ? AND is_read = 0 AND friendship_id = ? AND type = ?",
                          statements::now(), userId, friendshipId, type);
    // numRowsAffected returns -1 when the count is unknown, so it is clamped to 0.
    return std::max(0, query.numRowsAffected());
}

int markRead(const Database &db, const QString &userId, const ReadSelection &selection)
{
    const QString now = statements::now();
    const auto changed = [](const QSqlQuery &query) { return std::max(0, query.numRowsAffected()); };
    constexpr auto update =
        "UPDATE notifications SET is_read = 1, read_at = ? WHERE user_id = ? AND is_read = 0";
    // The fields are tested in the order all, channelId, conversationId, ids; the first one set
    // wins and the rest are ignored.
    if (selection.all)
        return changed(run(db, update, now, userId));
    if (!selection.channelId.isEmpty())
        return changed(run(db, QString::fromLatin1(update) + QStringLiteral(" AND channel_id = ?"), now,
                           userId, selection.channelId));
    if (!selection.conversationId.isEmpty())
        return changed(run(db, QString::fromLatin1(update) + QStringLiteral(" AND conversation_id = ?"), now,
                           userId, selection.conversationId));
    // Each id gets its own UPDATE bound to the user id, so ids of other users' items or of items
    // already read add 0, and a repeated id counts once because the second update finds it read.
    int count = 0;
    for (const QString &id : selection.notificationIds)
        count +=
            changed(run(db, QString::fromLatin1(update) + QStringLiteral(" AND id = ?"), now, userId, id));
    return count;
}

} // namespace parlora::service::notifications
