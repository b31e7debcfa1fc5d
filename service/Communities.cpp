/*
 * Stores and reads servers, their members, categories, channels, roles and permission rules, plus
 * conversations and their participants, as SQL against a Database. Readers such as readServer,
 * readChannel, readCategory and readMembers map fixed column orders (serverColumns,
 * channelColumns, memberColumns) to records, so each SELECT list and its reader must change
 * together. Categories and uncategorised channels share one top-level position sequence, which
 * nextTopLevelPosition extends for createCategory, createChannel and deleteCategory. Multi-step
 * writes run inside a Transaction whose commit is called only after the last statement;
 * createServer and replaceChannelRules call other writers inside their own transaction. Grants
 * combine the default role and the assigned roles by OR-ing their permission bits.
 */
#include "service/Communities.h"

#include "service/Database.h"
#include "service/Presence.h"
#include "service/Statements.h"

#include <QDateTime>
#include <QUuid>

namespace parlora::service::communities {

namespace {

using statements::Finished;
using statements::newId;
using statements::now;
using statements::nullable;
using statements::run;
using statements::runCached;
using statements::stringOrNull;

// True when the statement yields at least one row; only the first row is fetched, so the SQL needs
// no LIMIT.
template <typename... Values> bool exists(const Database &db, const char *sql, const Values &...values)
{
    QSqlQuery query = run(db, sql, values...);
    return query.next();
}

// Takes the query by value so a call can pass the result of run() straight in; collects column 0
// of each row in the query's row order, and an empty result gives an empty list.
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
    // UNION ALL merges category and top-level channel positions into one sequence. Example:
    // categories at 0 and 2 and a top-level channel at 1 give MAX 2, so the result is 3. COALESCE
    // turns an empty set into 0.
    QSqlQuery query =
        run(db,
            "SELECT COALESCE(MAX(position) + 1, 0) FROM (SELECT position FROM channel_categories"
            " WHERE server_id = ? UNION ALL SELECT position FROM channels"
            " WHERE server_id = ? AND category_id IS NULL) AS top_level",
            serverId, serverId);
    return query.next() ? query.value(0).toInt() : 0;
}

// Indices 0 to 6 here are the ones readServer reads; memberCount is a correlated subquery that
// counts the server's server_members rows.
constexpr auto serverColumns = "s.id, s.name, s.owner_id, s.icon_url, s.background_url, s.created_at,"
                               " (SELECT COUNT(*) FROM server_members c WHERE c.server_id = s.id)";

// Expects a query positioned on a row selected with serverColumns; the icon and background columns
// go through stringOrNull because they may be NULL.
ServerRecord readServer(const QSqlQuery &query)
{
    return {query.value(0).toString(),    query.value(1).toString(),    query.value(2).toString(),
            stringOrNull(query.value(3)), stringOrNull(query.value(4)), query.value(5).toString(),
            query.value(6).toInt()};
}

// The order here is the index order readChannel uses.
constexpr auto channelColumns = "id, server_id, category_id, name, type, position, topic";

// category_id and topic may be NULL, which the record models as a null QString.
ChannelRecord readChannel(const QSqlQuery &query)
{
    return {query.value(0).toString(),   query.value(1).toString(), stringOrNull(query.value(2)),
            query.value(3).toString(),   query.value(4).toString(), query.value(5).toInt(),
            stringOrNull(query.value(6))};
}

// Expects the columns id, server_id, name, position in that order, as findCategory and categories
// select them.
CategoryRecord readCategory(const QSqlQuery &query)
{
    return {query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toInt()};
}

// A member's status is the one others see (Presence.h).
QString memberColumns()
{
    // Built once, on the first call, and reused afterwards. Column 4 is the status expression that
    // presence::visibleStatusSql yields for the alias "u". The string already holds FROM and the
    // joins, so callers append only WHERE and ORDER BY. The LEFT JOIN on bots makes the last
    // column true only when a bots row exists for the user.
    static const QString columns =
        QStringLiteral("m.user_id, u.username, u.display_name, u.avatar_url, %1, m.nickname, m.joined_at,"
                       " m.is_muted, m.is_text_muted, m.timed_out_until, m.mentions_enabled,"
                       " b.user_id IS NOT NULL FROM server_members m"
                       " JOIN users u ON u.id = m.user_id LEFT JOIN bots b ON b.user_id = m.user_id")
            .arg(presence::visibleStatusSql(QStringLiteral("u")));
    return columns;
}

// Reads member rows and fills in their roles.
QList<MemberRecord> readMembers(const Database &db, const QString &serverId, QSqlQuery query)
{
    // index maps a user id to its slot in list, so role rows can be attached in one pass instead
    // of one query per member.
    QList<MemberRecord> list;
    QHash<QString, qsizetype> index;
    while (query.next()) {
        MemberRecord member;
        member.userId = query.value(0).toString();
        member.username = query.value(1).toString();
        member.displayName = query.value(2).toString();
        member.avatarUrl = stringOrNull(query.value(3));
        member.status = query.value(4).toString();
        member.nickname = stringOrNull(query.value(5));
        member.joinedAt = query.value(6).toString();
        member.isMuted = query.value(7).toBool();
        member.isTextMuted = query.value(8).toBool();
        member.timedOutUntil = stringOrNull(query.value(9));
        member.mentionsEnabled = query.value(10).toBool();
        member.isBot = query.value(11).toBool();
        // The slot is recorded before the member is moved into the list, while list.size() is
        // still the new element's index.
        index.insert(member.userId, list.size());
        list.append(std::move(member));
    }
    // With no member rows there is nothing to attach, so the role query is skipped.
    if (list.isEmpty())
        return list;
    // Loads every role assignment in the server, not only the assignments of the members read
    // above; a lookup miss in index drops rows for other users. The order puts each member's
    // roleIds in rank order, highest position first, then by name.
    QSqlQuery roles =
        run(db,
            "SELECT mr.user_id, mr.role_id FROM member_roles mr JOIN roles r ON r.id = mr.role_id"
            " WHERE mr.server_id = ? ORDER BY r.position DESC, r.name",
            serverId);
    while (roles.next()) {
        const auto it = index.constFind(roles.value(0).toString());
        if (it != index.cend())
            list[*it].roleIds.append(roles.value(1).toString());
    }
    return list;
}

// Adds the server row, the owner as its first member, and the default role at position 0 with
// is_system_default = 1. It opens no transaction of its own, and createServer wraps it in one.
void insertServer(const Database &db, const QString &id, const QString &ownerId, const QString &name)
{
    run(db, "INSERT INTO servers (id, name, owner_id, created_at) VALUES (?, ?, ?, ?)", id, name, ownerId,
        now());
    run(db, "INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, ?)", id, ownerId,
        now());
    run(db,
        "INSERT INTO roles (id, server_id, name, position, permissions, is_system_default, created_at)"
        " VALUES (?, ?, ?, 0, ?, 1, ?)",
        newId(), id, QString::fromLatin1(defaultRoleName), qint64(defaultEveryonePermissions().bits()),
        now());
}

// scopeColumn picks both the table that is searched for the server ("category_id" picks
// channel_categories, any other value picks channels) and the column that is written. It is
// spliced into the SQL text, and the only values passed are the literals in setCategoryRule and
// setChannelRule.
void setRule(const Database &db, const char *scopeColumn, const QString &scopeId, const PermissionRule &rule)
{
    const QString serverSql =
        QStringLiteral("SELECT server_id FROM %1 WHERE id = ?")
            .arg(QLatin1String(qstrcmp(scopeColumn, "category_id") == 0 ? "channel_categories" : "channels"));
    QSqlQuery server = db.prepare(serverSql);
    server.addBindValue(scopeId);
    Database::exec(server);
    // The scope is looked up before the transaction opens, so an unknown id throws before any row
    // changes.
    if (!server.next())
        throw DatabaseError("no such category or channel");
    const QString serverId = server.value(0).toString();
    // Only the id that matches the target kind is bound; the other one is NULL.
    const QVariant roleId = rule.target == RuleTarget::Role ? QVariant(rule.roleId) : QVariant();
    const QVariant userId = rule.target == RuleTarget::Member ? QVariant(rule.userId) : QVariant();

    Transaction transaction(db);
    // The COALESCE comparison finds the existing rule for the same target. Example: a role rule
    // for role R binds (R, NULL), giving R, which matches a stored row whose target_role_id is R.
    // A target with neither id compares ''. Deleting before inserting keeps at most one rule per
    // scope and target.
    QSqlQuery remove =
        db.prepare(QStringLiteral("DELETE FROM permission_rules WHERE %1 = ? AND target_type = ?"
                                  " AND COALESCE(target_role_id, target_user_id, '') = COALESCE(?, ?, '')")
                       .arg(QLatin1String(scopeColumn)));
    // Bind order must follow the four placeholders: scope, target type, role id, user id.
    for (const QVariant &value : {QVariant(scopeId), QVariant(ruleTargetName(rule.target)), roleId, userId})
        remove.addBindValue(value);
    Database::exec(remove);
    QSqlQuery insert = db.prepare(
        QStringLiteral(
            "INSERT INTO permission_rules (id, server_id, %1, target_type, target_role_id,"
            " target_user_id, allow_permissions, deny_permissions) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(scopeColumn)));
    // The eight values follow the column list of the INSERT; permission bits are stored as qint64.
    for (const QVariant &value :
         {QVariant(newId()), QVariant(serverId), QVariant(scopeId), QVariant(ruleTargetName(rule.target)),
          roleId, userId, QVariant(qint64(rule.allow.bits())), QVariant(qint64(rule.deny.bits()))})
        insert.addBindValue(value);
    Database::exec(insert);
    transaction.commit();
}

} // namespace

// One transaction covers insertServer and createChannel. An empty or null firstTextChannel skips
// the channel. The channel gets a null category, so in the fresh server it takes top-level
// position 0.
QString createServer(const Database &db, const QString &ownerId, const QString &name,
                     const QString &firstTextChannel)
{
    Transaction transaction(db);
    const QString id = newId();
    insertServer(db, id, ownerId, name);
    if (!firstTextChannel.isEmpty())
        createChannel(db, id, firstTextChannel, QLatin1String(textChannel));
    transaction.commit();
    return id;
}

std::optional<QString> findServerByOwnerAndName(const Database &db, const QString &ownerId,
                                                const QString &name)
{
    // When an owner has several servers with the same name, ordering by created_at with LIMIT 1
    // returns the oldest one.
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

std::optional<ServerRecord> findServer(const Database &db, const QString &serverId)
{
    QSqlQuery &query = runCached(
        db, QStringLiteral("SELECT %1 FROM servers s WHERE s.id = ?").arg(QLatin1String(serverColumns)),
        serverId);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return readServer(query);
}

QList<ServerRecord> serversOf(const Database &db, const QString &userId)
{
    // m.rowid breaks ties between servers joined at the same timestamp, which gives them a stable
    // order.
    QSqlQuery query =
        db.prepare(QStringLiteral("SELECT %1 FROM server_members m JOIN servers s ON s.id = "
                                  "m.server_id WHERE m.user_id = ? ORDER BY m.joined_at, m.rowid")
                       .arg(QLatin1String(serverColumns)));
    query.addBindValue(userId);
    Database::exec(query);
    QList<ServerRecord> list;
    while (query.next())
        list.append(readServer(query));
    return list;
}

void renameServer(const Database &db, const QString &serverId, const QString &name)
{
    run(db, "UPDATE servers SET name = ? WHERE id = ?", name, serverId);
}

void deleteServer(const Database &db, const QString &serverId)
{
    run(db, "DELETE FROM servers WHERE id = ?", serverId);
}

bool addMember(const Database &db, const QString &serverId, const QString &userId)
{
    // On an existing membership the row and its joined_at stay unchanged and no row is affected,
    // so the result is false.
    QSqlQuery query = run(
        db,
        "INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
        serverId, userId, now());
    return query.numRowsAffected() > 0;
}

bool removeMember(const Database &db, const QString &serverId, const QString &userId)
{
    // Zero affected rows means no membership matched.
    QSqlQuery query =
        run(db, "DELETE FROM server_members WHERE server_id = ? AND user_id = ?", serverId, userId);
    return query.numRowsAffected() > 0;
}

void setMentionsEnabled(const Database &db, const QString &serverId, const QString &userId, bool enabled)
{
    // The flag is stored as the integer 1 or 0.
    run(db, "UPDATE server_members SET mentions_enabled = ? WHERE server_id = ? AND user_id = ?",
        enabled ? 1 : 0, serverId, userId);
}

void backdateMembers(const Database &db, const QString &serverId, const QString &at)
{
    // Only later joins are changed. Example: with at = T, a member who joined at T+5 moves to T,
    // and one who joined at T-1 keeps T-1.
    run(db, "UPDATE server_members SET joined_at = ? WHERE server_id = ? AND joined_at > ?", at, serverId,
        at);
}

bool isMember(const Database &db, const QString &serverId, const QString &userId)
{
    return exists(db, "SELECT 1 FROM server_members WHERE server_id = ? AND user_id = ?", serverId, userId);
}

QStringList memberIds(const Database &db, const QString &serverId)
{
    // Ordered by joined_at only, so members who joined at the same time have no fixed order among
    // themselves.
    return column(
        run(db, "SELECT user_id FROM server_members WHERE server_id = ? ORDER BY joined_at", serverId));
}

QStringList profileAudience(const Database &db, const QString &userId)
{
    // The first SELECT adds the user only when a users row exists. UNION, not UNION ALL, removes
    // duplicates, so an id shared through several servers or conversations appears once. The
    // self-joins also match the user, and the duplicate collapses. No ORDER BY is given.
    return column(run(db,
                      "SELECT id FROM users WHERE id = ? UNION SELECT other.user_id FROM server_members mine"
                      " JOIN server_members other"
                      " ON other.server_id = mine.server_id WHERE mine.user_id = ?"
                      " UNION SELECT other.user_id FROM conversation_participants mine"
                      " JOIN conversation_participants other ON other.conversation_id = mine.conversation_id"
                      " WHERE mine.user_id = ?",
                      userId, userId, userId));
}

QList<MemberRecord> members(const Database &db, const QString &serverId)
{
    // Uses the same (joined_at, user_id) order as memberPage, so a full list and a series of pages
    // agree.
    QSqlQuery query =
        db.prepare(QStringLiteral("SELECT %1 WHERE m.server_id = ? ORDER BY m.joined_at, m.user_id")
                       .arg(memberColumns()));
    query.addBindValue(serverId);
    Database::exec(query);
    return readMembers(db, serverId, std::move(query));
}

QList<MemberRecord> memberPage(const Database &db, const QString &serverId, const QString &afterJoinedAt,
                               const QString &afterUserId, int limit)
{
    // This is keyset paging. When the bound afterJoinedAt value is NULL, the first clause is true
    // and the first page is returned. Otherwise only rows after the key are returned. Example:
    // after ("T1", "u5") gives rows with joined_at > T1, plus rows at T1 whose user_id > "u5". The
    // CAST gives the placeholder a type for the IS NULL test.
    QSqlQuery query =
        db.prepare(QStringLiteral("SELECT %1 WHERE m.server_id = ? AND (CAST(? AS TEXT) IS NULL OR "
                                  "m.joined_at > ? OR (m.joined_at = ?"
                                  " AND m.user_id > ?)) ORDER BY m.joined_at, m.user_id LIMIT ?")
                       .arg(memberColumns()));
    // afterJoinedAt is bound three times, once for each of its placeholders; the list order must
    // match the placeholders in the SQL.
    for (const QVariant &value : {QVariant(serverId), nullable(afterJoinedAt), nullable(afterJoinedAt),
                                  nullable(afterJoinedAt), QVariant(afterUserId), QVariant(limit)})
        query.addBindValue(value);
    Database::exec(query);
    return readMembers(db, serverId, std::move(query));
}

QString createCategory(const Database &db, const QString &serverId, const QString &name)
{
    // The position is computed and then inserted in separate statements, with no transaction of
    // its own.
    const QString id = newId();
    run(db, "INSERT INTO channel_categories (id, server_id, name, position) VALUES (?, ?, ?, ?)", id,
        serverId, name, nextTopLevelPosition(db, serverId));
    return id;
}

std::optional<CategoryRecord> findCategory(const Database &db, const QString &categoryId)
{
    QSqlQuery query =
        run(db, "SELECT id, server_id, name, position FROM channel_categories WHERE id = ?", categoryId);
    if (!query.next())
        return std::nullopt;
    return readCategory(query);
}

QList<CategoryRecord> categories(const Database &db, const QString &serverId)
{
    // Ordering by id as well gives a stable order when two categories share a position.
    QSqlQuery query = run(db,
                          "SELECT id, server_id, name, position FROM channel_categories WHERE server_id = ?"
                          " ORDER BY position, id",
                          serverId);
    QList<CategoryRecord> list;
    while (query.next())
        list.append(readCategory(query));
    return list;
}

void renameCategory(const Database &db, const QString &categoryId, const QString &name)
{
    run(db, "UPDATE channel_categories SET name = ? WHERE id = ?", name, categoryId);
}

void deleteCategory(const Database &db, const QString &categoryId)
{
    // An unknown category is a no-op rather than an error.
    const auto category = findCategory(db, categoryId);
    if (!category)
        return;
    Transaction transaction(db);
    // The ids are read in their order within the category, before the category row is deleted, so
    // that order carries over to the top level.
    const QStringList moved =
        column(run(db, "SELECT id FROM channels WHERE category_id = ? ORDER BY position, id", categoryId));
    run(db, "DELETE FROM channel_categories WHERE id = ?", categoryId);
    // Computed after the delete, while the moved channels still hold the old category_id, so they
    // are not counted. Example: a top-level maximum of 4 gives the moved channels 5, 6 and so on.
    int position = nextTopLevelPosition(db, category->serverId);
    for (const QString &channelId : moved)
        run(db, "UPDATE channels SET category_id = NULL, position = ? WHERE id = ?", position++, channelId);
    transaction.commit();
}

QString createChannel(const Database &db, const QString &serverId, const QString &name, const QString &type,
                      const QString &categoryId, const QString &topic)
{
    const QString id = newId();
    int position = 0;
    // Only a null QString means top level; an empty but non-null id takes the category branch.
    if (categoryId.isNull()) {
        position = nextTopLevelPosition(db, serverId);
    } else {
        // The next position inside the category: its maximum plus one, or 0 for an empty category.
        QSqlQuery query = run(
            db, "SELECT COALESCE(MAX(position) + 1, 0) FROM channels WHERE server_id = ? AND category_id = ?",
            serverId, categoryId);
        position = query.next() ? query.value(0).toInt() : 0;
    }
    run(db,
        "INSERT INTO channels (id, server_id, category_id, name, type, topic, position, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        id, serverId, nullable(categoryId), name, type, nullable(topic), position, now());
    return id;
}

std::optional<ChannelRecord> findChannel(const Database &db, const QString &channelId)
{
    QSqlQuery &query = runCached(
        db, QStringLiteral("SELECT %1 FROM channels WHERE id = ?").arg(QLatin1String(channelColumns)),
        channelId);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return readChannel(query);
}

QList<ChannelRecord> channels(const Database &db, const QString &serverId)
{
    // Positions count within each category and within the top level, so equal positions from
    // different categories interleave here, and id breaks ties.
    QSqlQuery query =
        db.prepare(QStringLiteral("SELECT %1 FROM channels WHERE server_id = ? ORDER BY position, id")
                       .arg(QLatin1String(channelColumns)));
    query.addBindValue(serverId);
    Database::exec(query);
    QList<ChannelRecord> list;
    while (query.next())
        list.append(readChannel(query));
    return list;
}

QStringList channelIds(const Database &db, const QString &serverId)
{
    // No ORDER BY, so the id order is whatever the database returns.
    return column(run(db, "SELECT id FROM channels WHERE server_id = ?", serverId));
}

void updateChannel(const Database &db, const QString &channelId, const QString &name, const QString &topic)
{
    // Name and topic are always written together.
    run(db, "UPDATE channels SET name = ?, topic = ? WHERE id = ?", name, nullable(topic), channelId);
}

void deleteChannel(const Database &db, const QString &channelId)
{
    run(db, "DELETE FROM channels WHERE id = ?", channelId);
}

void applyLayout(const Database &db, const QHash<QString, int> &categoryPositions,
                 const QList<ChannelPlacement> &channels)
{
    // Positions and categories are written as given, with no check for duplicates or gaps; ids
    // that match no row update nothing. All updates are committed together.
    Transaction transaction(db);
    for (auto it = categoryPositions.cbegin(); it != categoryPositions.cend(); ++it)
        run(db, "UPDATE channel_categories SET position = ? WHERE id = ?", it.value(), it.key());
    for (const ChannelPlacement &channel : channels) {
        run(db, "UPDATE channels SET category_id = ?, position = ? WHERE id = ?",
            nullable(channel.categoryId), channel.position, channel.id);
    }
    transaction.commit();
}

QList<RoleRecord> roles(const Database &db, const QString &serverId)
{
    // The permissions column is read as a 64-bit value and truncated to the 32 bits that
    // PermissionSet takes.
    QSqlQuery query = run(db,
                          "SELECT id, server_id, name, color_hex, position, permissions, is_system_default,"
                          " display_separately, mentionable FROM roles WHERE server_id = ?"
                          " ORDER BY position DESC, name, id",
                          serverId);
    QList<RoleRecord> list;
    while (query.next()) {
        list.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                     stringOrNull(query.value(3)), query.value(4).toInt(),
                     PermissionSet(std::uint32_t(query.value(5).toLongLong())), query.value(6).toBool(),
                     query.value(7).toBool(), query.value(8).toBool()});
    }
    return list;
}

QString createRole(const Database &db, const QString &serverId, const QString &name,
                   PermissionSet permissions, const QString &colorHex, bool displaySeparately)
{
    const QString id = newId();
    // The subquery places the new role above the highest existing one. Example: a server with only
    // the default role at 0 gives the new role 1. COALESCE yields 1 when the server has no roles.
    run(db,
        "INSERT INTO roles (id, server_id, name, color_hex, position, permissions, display_separately,"
        " created_at) VALUES (?, ?, ?, ?, (SELECT COALESCE(MAX(position), 0) + 1 FROM roles WHERE"
        " server_id = ?), ?, ?, ?)",
        id, serverId, name, nullable(colorHex), serverId, qint64(permissions.bits()), displaySeparately,
        now());
    return id;
}

void setDefaultRolePermissions(const Database &db, const QString &serverId, PermissionSet permissions)
{
    // Only the row marked is_system_default is changed; the other roles keep their bits.
    run(db, "UPDATE roles SET permissions = ? WHERE server_id = ? AND is_system_default = 1",
        qint64(permissions.bits()), serverId);
}

bool assignRole(const Database &db, const QString &serverId, const QString &userId, const QString &roleId)
{
    // INSERT from a SELECT on roles inserts nothing when the role does not exist, belongs to
    // another server, or is the default role. These cases also return false, as a duplicate does.
    QSqlQuery query =
        run(db,
            "INSERT INTO member_roles (server_id, user_id, role_id)"
            " SELECT ?, ?, id FROM roles WHERE id = ? AND server_id = ? AND is_system_default = 0"
            " ON CONFLICT DO NOTHING",
            serverId, userId, roleId, serverId);
    return query.numRowsAffected() > 0;
}

std::optional<MemberGrant> memberGrant(const Database &db, const QString &serverId, const QString &userId)
{
    // The default role for everyone, the assigned roles for the member; no row at all
    // when the user is no member.
    QSqlQuery &query = runCached(
        db,
        QStringLiteral("SELECT s.owner_id, r.id, r.permissions FROM server_members m"
                       " JOIN servers s ON s.id = m.server_id"
                       " JOIN roles r ON r.server_id = m.server_id AND (r.is_system_default = 1 OR r.id IN"
                       " (SELECT role_id FROM member_roles WHERE server_id = m.server_id AND user_id ="
                       " m.user_id)) WHERE m.server_id = ? AND m.user_id = ?"),
        serverId, userId);
    const Finished finished{query};
    // One row arrives per role. The grant is created on the first row, so a user with no
    // membership row gets nullopt. Example: default bits 0b0011 and an assigned role with 0b0100
    // give 0b0111.
    std::optional<MemberGrant> grant;
    while (query.next()) {
        if (!grant) {
            grant.emplace();
            grant->userId = userId;
            grant->isOwner = query.value(0).toString() == userId;
        }
        grant->roleIds.insert(query.value(1).toString());
        grant->rolePermissions |= PermissionSet(std::uint32_t(query.value(2).toLongLong()));
    }
    return grant;
}

QList<MemberGrant> memberGrants(const Database &db, const QString &serverId)
{
    // ORDER BY m.user_id keeps each member's rows contiguous, which the loop relies on when it
    // starts a new grant only as the user id changes.
    QSqlQuery query = run(db,
                          "SELECT m.user_id, s.owner_id, r.id, r.permissions FROM server_members m"
                          " JOIN servers s ON s.id = m.server_id"
                          " JOIN roles r ON r.server_id = m.server_id AND (r.is_system_default = 1 OR r.id IN"
                          " (SELECT role_id FROM member_roles WHERE server_id = m.server_id AND user_id ="
                          " m.user_id)) WHERE m.server_id = ? ORDER BY m.user_id",
                          serverId);
    QList<MemberGrant> grants;
    while (query.next()) {
        const QString userId = query.value(0).toString();
        if (grants.isEmpty() || grants.last().userId != userId) {
            grants.append(MemberGrant{});
            grants.last().userId = userId;
            grants.last().isOwner = query.value(1).toString() == userId;
        }
        grants.last().roleIds.insert(query.value(2).toString());
        grants.last().rolePermissions |= PermissionSet(std::uint32_t(query.value(3).toLongLong()));
    }
    return grants;
}

bool sendBlocked(const Database &db, const QString &serverId, const QString &userId)
{
    // A missing membership row counts as blocked.
    QSqlQuery query = run(db,
                          "SELECT is_text_muted, timed_out_until FROM server_members"
                          " WHERE server_id = ? AND user_id = ?",
                          serverId, userId);
    if (!query.next())
        return true;
    if (query.value(0).toBool())
        return true;
    // The timeout is parsed as an ISO date with milliseconds. A NULL or unparsable value gives an
    // invalid QDateTime and does not block, and neither does a timeout that has already ended.
    const QDateTime until = query.value(1).isNull()
                                ? QDateTime()
                                : QDateTime::fromString(query.value(1).toString(), Qt::ISODateWithMs);
    return until.isValid() && until > QDateTime::currentDateTimeUtc();
}

std::optional<QString> joinedAt(const Database &db, const QString &serverId, const QString &userId)
{
    QSqlQuery &query = runCached(
        db, QStringLiteral("SELECT joined_at FROM server_members WHERE server_id = ? AND user_id = ?"),
        serverId, userId);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

ServerRules rules(const Database &db, const QString &serverId)
{
    // Rows whose target_type ruleTargetFromName does not recognise are skipped. Rows with a
    // category_id go to byCategory; all other rows go to byChannel, keyed by channel_id.
    QSqlQuery &query = runCached(db,
                                 QStringLiteral("SELECT category_id, channel_id, target_type, target_role_id,"
                                                " target_user_id, allow_permissions, deny_permissions"
                                                " FROM permission_rules WHERE server_id = ?"),
                                 serverId);
    const Finished finished{query};
    ServerRules result;
    while (query.next()) {
        const auto target = ruleTargetFromName(query.value(2).toString());
        if (!target)
            continue;
        PermissionRule rule{*target, stringOrNull(query.value(3)), stringOrNull(query.value(4)),
                            PermissionSet(std::uint32_t(query.value(5).toLongLong())),
                            PermissionSet(std::uint32_t(query.value(6).toLongLong()))};
        if (!query.value(0).isNull())
            result.byCategory[query.value(0).toString()].append(std::move(rule));
        else
            result.byChannel[query.value(1).toString()].append(std::move(rule));
    }
    return result;
}

void setCategoryRule(const Database &db, const QString &categoryId, const PermissionRule &rule)
{
    // "category_id" makes setRule look the scope up in channel_categories.
    setRule(db, "category_id", categoryId, rule);
}

void setChannelRule(const Database &db, const QString &channelId, const PermissionRule &rule)
{
    // Any value other than "category_id" makes setRule use the channels table.
    setRule(db, "channel_id", channelId, rule);
}

void replaceChannelRules(const Database &db, const QString &channelId, const QList<PermissionRule> &rules)
{
    Transaction transaction(db);
    // Every rule of the channel is deleted first. Each setChannelRule then opens a Transaction
    // nested in this one, and a later rule for the same target replaces an earlier one.
    run(db, "DELETE FROM permission_rules WHERE channel_id = ?", channelId);
    for (const PermissionRule &rule : rules)
        setChannelRule(db, channelId, rule);
    transaction.commit();
}

QString createConversation(const Database &db, const QStringList &participantIds, const QString &name)
{
    // The check runs before any transaction opens or any row is written.
    if (participantIds.isEmpty())
        throw DatabaseError("a conversation needs participants");
    Transaction transaction(db);
    const QString id = newId();
    // A conversation is direct only with exactly two ids and an empty name. The key orders the two
    // ids, so (b, a) and (a, b) both give "a:b".
    const bool direct = participantIds.size() == 2 && name.isEmpty();
    const QString directKey = direct ? (participantIds[0] < participantIds[1]
                                            ? participantIds[0] + QLatin1Char(':') + participantIds[1]
                                            : participantIds[1] + QLatin1Char(':') + participantIds[0])
                                     : QString();
    // A direct conversation has a NULL name and no owner; a group is owned by
    // participantIds.first(). A named two-person conversation is a group.
    run(db,
        "INSERT INTO conversations (id, type, name, owner_id, created_at, updated_at, direct_key) VALUES (?, "
        "?,"
        " ?, ?, ?, ?, ?)",
        id, QString::fromLatin1(direct ? "direct" : "group"), name.isEmpty() ? QVariant() : QVariant(name),
        direct ? QVariant() : QVariant(participantIds.first()), now(), now(),
        direct ? QVariant(directKey) : QVariant());
    // ON CONFLICT DO NOTHING makes a repeated id in participantIds add one participant row.
    for (const QString &userId : participantIds) {
        run(db,
            "INSERT INTO conversation_participants (conversation_id, user_id, joined_at) VALUES (?, ?, ?)"
            " ON CONFLICT DO NOTHING",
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
