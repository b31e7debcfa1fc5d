#include "Communities.h"

#include "Database.h"

#include <QDateTime>
#include <QUuid>

namespace parlora::service::communities {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Binds the values in order, runs the statement and returns it for reading.
template <typename... Values> QSqlQuery run(const Database &db, const char *sql, const Values &...values)
{
    QSqlQuery query = db.prepare(QString::fromLatin1(sql));
    (query.addBindValue(QVariant::fromValue(values)), ...);
    Database::exec(query);
    return query;
}

template <typename... Values> bool exists(const Database &db, const char *sql, const Values &...values)
{
    QSqlQuery query = run(db, sql, values...);
    return query.next();
}

QStringList column(QSqlQuery query)
{
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

// The position after the last top-level item (category or uncategorised channel).
int nextTopLevelPosition(const Database &db, const QString &serverId)
{
    QSqlQuery query =
        run(db,
            "SELECT COALESCE(MAX(position) + 1, 0) FROM (SELECT position FROM channel_categories"
            " WHERE server_id = ? UNION ALL SELECT position FROM channels"
            " WHERE server_id = ? AND category_id IS NULL)",
            serverId, serverId);
    return query.next() ? query.value(0).toInt() : 0;
}

} // namespace

QString createServer(const Database &db, const QString &ownerId, const QString &name)
{
    Transaction transaction(db);
    const QString id = newId();
    run(db, "INSERT INTO servers (id, name, owner_id, created_at) VALUES (?, ?, ?, ?)", id, name, ownerId,
        now());
    run(db, "INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, ?)", id, ownerId,
        now());
    transaction.commit();
    return id;
}

std::optional<QString> findServerByOwnerAndName(const Database &db, const QString &ownerId,
                                                const QString &name)
{
    QSqlQuery query =
        run(db, "SELECT id FROM servers WHERE owner_id = ? AND name = ? ORDER BY created_at LIMIT 1", ownerId,
            name);
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

bool serverExists(const Database &db, const QString &serverId)
{
    return exists(db, "SELECT 1 FROM servers WHERE id = ?", serverId);
}

bool addMember(const Database &db, const QString &serverId, const QString &userId)
{
    QSqlQuery query =
        run(db, "INSERT OR IGNORE INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, ?)",
            serverId, userId, now());
    return query.numRowsAffected() > 0;
}

bool removeMember(const Database &db, const QString &serverId, const QString &userId)
{
    QSqlQuery query =
        run(db, "DELETE FROM server_members WHERE server_id = ? AND user_id = ?", serverId, userId);
    return query.numRowsAffected() > 0;
}

bool isMember(const Database &db, const QString &serverId, const QString &userId)
{
    return exists(db, "SELECT 1 FROM server_members WHERE server_id = ? AND user_id = ?", serverId, userId);
}

QStringList memberIds(const Database &db, const QString &serverId)
{
    return column(
        run(db, "SELECT user_id FROM server_members WHERE server_id = ? ORDER BY joined_at", serverId));
}

QString createCategory(const Database &db, const QString &serverId, const QString &name)
{
    const QString id = newId();
    run(db, "INSERT INTO channel_categories (id, server_id, name, position) VALUES (?, ?, ?, ?)", id,
        serverId, name, nextTopLevelPosition(db, serverId));
    return id;
}

QString createChannel(const Database &db, const QString &serverId, const QString &name, const QString &type,
                      const QString &categoryId)
{
    const QString id = newId();
    int position = 0;
    if (categoryId.isNull()) {
        position = nextTopLevelPosition(db, serverId);
    } else {
        QSqlQuery query = run(
            db, "SELECT COALESCE(MAX(position) + 1, 0) FROM channels WHERE server_id = ? AND category_id = ?",
            serverId, categoryId);
        position = query.next() ? query.value(0).toInt() : 0;
    }
    run(db,
        "INSERT INTO channels (id, server_id, category_id, name, type, position, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        id, serverId, categoryId.isNull() ? QVariant() : QVariant(categoryId), name, type, position, now());
    return id;
}

std::optional<ChannelRecord> findChannel(const Database &db, const QString &channelId)
{
    QSqlQuery query = run(
        db, "SELECT id, server_id, category_id, name, type, position FROM channels WHERE id = ?", channelId);
    if (!query.next())
        return std::nullopt;
    ChannelRecord channel;
    channel.id = query.value(0).toString();
    channel.serverId = query.value(1).toString();
    channel.categoryId = query.value(2).isNull() ? QString() : query.value(2).toString();
    channel.name = query.value(3).toString();
    channel.type = query.value(4).toString();
    channel.position = query.value(5).toInt();
    return channel;
}

QStringList channelIds(const Database &db, const QString &serverId)
{
    return column(run(db, "SELECT id FROM channels WHERE server_id = ?", serverId));
}

QString createConversation(const Database &db, const QStringList &participantIds, const QString &name)
{
    if (participantIds.isEmpty())
        throw DatabaseError("a conversation needs participants");
    Transaction transaction(db);
    const QString id = newId();
    const bool direct = participantIds.size() == 2 && name.isEmpty();
    run(db,
        "INSERT INTO conversations (id, type, name, owner_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
        "?)",
        id, QString::fromLatin1(direct ? "direct" : "group"), name.isEmpty() ? QVariant() : QVariant(name),
        direct ? QVariant() : QVariant(participantIds.first()), now(), now());
    for (const QString &userId : participantIds) {
        run(db,
            "INSERT OR IGNORE INTO conversation_participants (conversation_id, user_id, joined_at) VALUES "
            "(?, ?, ?)",
            id, userId, now());
    }
    transaction.commit();
    return id;
}

bool isParticipant(const Database &db, const QString &conversationId, const QString &userId)
{
    return exists(db, "SELECT 1 FROM conversation_participants WHERE conversation_id = ? AND user_id = ?",
                  conversationId, userId);
}

} // namespace parlora::service::communities
