/*
 * Keeps server invite codes and server bans in the invites and server_bans tables through prepared
 * statements. create draws a random code, checks that it is free, inserts it and reads the row
 * back. join takes a use with one conditional UPDATE inside a transaction and then adds the
 * membership; when either step fails, it reads the invite again to say why. ban inserts the ban
 * and ends the membership in one transaction.
 */
#include "service/Invites.h"

#include "service/Communities.h"
#include "service/Database.h"

#include <QDateTime>
#include <QUuid>

#include <sodium.h>

namespace parlora::service {

QString InviteRecord::expiresAt() const
{
    // Without an expiry the result is a null QString; 0 ms gives "1970-01-01T00:00:00.000Z".
    if (!expiresAtMs)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*expiresAtMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

namespace invites {

namespace {

constexpr int codeLength = 8;

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Letters and digits from the system's random source: 62^8 codes.
QString randomCode()
{
    // sizeof counts the terminating NUL, so sizeof - 1 is 62 and randombytes_uniform returns 0 to
    // 61 without modulo bias.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString code;
    code.reserve(codeLength);
    for (int i = 0; i < codeLength; ++i)
        code.append(QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]));
    return code;
}

// An empty optional binds as a null QVariant, which is stored as SQL NULL, meaning never expires
// or unlimited uses.
QVariant optionalValue(const auto &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The column order matches the indexes readInvite uses (0 to 7). The LEFT JOIN keeps invites whose
// creator row is gone, and COALESCE turns that name into ''.
constexpr auto inviteSelect = "SELECT i.id, i.server_id, i.code, COALESCE(u.display_name, ''), i.created_at,"
                              " i.expires_at_ms, i.max_uses, i.use_count FROM invites i"
                              " LEFT JOIN users u ON u.id = i.creator_id";

InviteRecord readInvite(const QSqlQuery &query)
{
    InviteRecord invite;
    invite.id = query.value(0).toString();
    invite.serverId = query.value(1).toString();
    invite.code = query.value(2).toString();
    invite.creatorDisplayName = query.value(3).toString();
    invite.createdAt = query.value(4).toString();
    // NULL expiry or max-uses columns leave the optional empty.
    if (!query.value(5).isNull())
        invite.expiresAtMs = query.value(5).toLongLong();
    if (!query.value(6).isNull())
        invite.maxUses = query.value(6).toInt();
    invite.useCount = query.value(7).toInt();
    return invite;
}

QSqlQuery select(const Database &db, const char *where, const QString &value)
{
    // The WHERE text follows the shared SELECT after a space and has exactly one placeholder,
    // bound to value.
    QSqlQuery query = db.prepare(QLatin1String(inviteSelect) + QLatin1Char(' ') + QLatin1String(where));
    query.addBindValue(value);
    Database::exec(query);
    return query;
}

} // namespace

InviteRecord create(const Database &db, const QString &serverId, const QString &creatorId,
                    std::optional<qint64> expiresAtMs, std::optional<int> maxUses)
{
    // A cap of 0 or below is stored as NULL (unlimited), so maxUses 0 never blocks a join.
    if (maxUses && *maxUses <= 0)
        maxUses.reset();
    // The id is drawn once and reused for every code attempt.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (int attempt = 0;; ++attempt) {
        const QString code = randomCode();
        // A taken code is retried: attempts 0 to 7 continue, and a ninth taken code throws.
        if (findByCode(db, code)) {
            if (attempt < 8)
                continue;
            throw DatabaseError("no free invite code");
        }
        QSqlQuery insert =
            db.prepare(QStringLiteral("INSERT INTO invites (id, server_id, code, creator_id, created_at,"
                                      " expires_at_ms, max_uses) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant &value : {QVariant(id), QVariant(serverId), QVariant(code), QVariant(creatorId),
                                      QVariant(now()), optionalValue(expiresAtMs), optionalValue(maxUses)})
            insert.addBindValue(value);
        Database::exec(insert);
        // Reads the row back so createdAt and the creator's name come from the database.
        return *findByCode(db, code);
    }
}

std::optional<InviteRecord> findByCode(const Database &db, const QString &code)
{
    QSqlQuery query = select(db, "WHERE i.code = ?", code);
    // Only the first matching row is read.
    if (!query.next())
        return std::nullopt;
    return readInvite(query);
}

QList<InviteRecord> ofServer(const Database &db, const QString &serverId)
{
    // rowid breaks ties between invites created in the same millisecond, keeping newest first.
    QSqlQuery query = select(db, "WHERE i.server_id = ? ORDER BY i.created_at DESC, i.rowid DESC", serverId);
    QList<InviteRecord> list;
    while (query.next())
        list.append(readInvite(query));
    return list;
}

bool remove(const Database &db, const QString &serverId, const QString &inviteId)
{
    // Matching server_id as well means an invite id from another server deletes nothing.
    QSqlQuery query = db.prepare(QStringLiteral("DELETE FROM invites WHERE id = ? AND server_id = ?"));
    query.addBindValue(inviteId);
    query.addBindValue(serverId);
    Database::exec(query);
    return query.numRowsAffected() > 0;
}

InviteJoin join(const Database &db, const QString &code, const QString &userId, qint64 nowMs,
                QString *serverId)
{
    // Every return other than Joined leaves the transaction uncommitted.
    Transaction transaction(db);
    // The use is taken first, in one statement, and only while the code works for this user:
    // joins running at the same time (on any instance) wait for each other's row lock and
    // never take more uses than the invite has. Writing first also keeps SQLite from
    // refusing the transaction for a read taken before another instance's write.
    QSqlQuery take = db.prepare(QStringLiteral(
        "UPDATE invites SET use_count = use_count + 1 WHERE code = ?"
        " AND (max_uses IS NULL OR use_count < max_uses) AND (expires_at_ms IS NULL OR expires_at_ms > ?)"
        " AND NOT EXISTS (SELECT 1 FROM server_bans b WHERE b.server_id = invites.server_id"
        " AND b.user_id = ? AND b.lifted_at IS NULL)"
        " AND NOT EXISTS (SELECT 1 FROM server_members m WHERE m.server_id = invites.server_id"
        " AND m.user_id = ?) RETURNING server_id"));
    for (const QVariant &value : {QVariant(code), QVariant(nowMs), QVariant(userId), QVariant(userId)})
        take.addBindValue(value);
    Database::exec(take);
    if (take.next()) {
        *serverId = take.value(0).toString();
        // Ends the UPDATE's result set before further statements run on the same connection.
        take.finish();
        if (communities::addMember(db, *serverId, userId)) {
            transaction.commit();
            return InviteJoin::Joined;
        }
    } else {
        take.finish();
    }
    // Why not, in the order a client shows it.
    const auto invite = findByCode(db, code);
    if (!invite)
        return InviteJoin::NotFound;
    *serverId = invite->serverId;
    if (isBanned(db, invite->serverId, userId))
        return InviteJoin::Banned;
    // A member is told so even when the code no longer works: the client then opens the server.
    if (communities::isMember(db, invite->serverId, userId))
        return InviteJoin::AlreadyMember;
    if (invite->isExpired(nowMs))
        return InviteJoin::Expired;
    return InviteJoin::UsedUp;
}

bool isBanned(const Database &db, const QString &serverId, const QString &userId)
{
    // Lifted bans (lifted_at set) do not count.
    QSqlQuery query = db.prepare(QStringLiteral(
        "SELECT 1 FROM server_bans WHERE server_id = ? AND user_id = ? AND lifted_at IS NULL"));
    query.addBindValue(serverId);
    query.addBindValue(userId);
    Database::exec(query);
    return query.next();
}

bool ban(const Database &db, const QString &serverId, const QString &userId, const QString &actorId,
         const QString &reason)
{
    // The check and the insert share one transaction; an existing ban returns false without
    // committing.
    Transaction transaction(db);
    if (isBanned(db, serverId, userId))
        return false;
    QSqlQuery insert = db.prepare(QStringLiteral("INSERT INTO server_bans (id, server_id, user_id, actor_id, "
                                                 "reason, created_at) VALUES (?, ?, ?, ?, ?, ?)"));
    for (const QVariant &value :
         {QVariant(QUuid::createUuid().toString(QUuid::WithoutBraces)), QVariant(serverId), QVariant(userId),
          actorId.isNull() ? QVariant() : QVariant(actorId), reason.isNull() ? QVariant() : QVariant(reason),
          QVariant(now())})
        insert.addBindValue(value);
    Database::exec(insert);
    communities::removeMember(db, serverId, userId);
    transaction.commit();
    return true;
}

} // namespace invites

} // namespace parlora::service
