/*
 * Extracts user and role mention tokens from message text, stores those that resolve within the
 * server in message_mentions, and reads them back. record first clears the message's rows, then
 * inserts again from a fresh parse, so an edit replaces the set. The inserts pass each id through
 * server_members or roles, so a token that names nothing leaves no row. recipients joins the
 * stored rows with membership and role assignments to find who is reached, honouring each member's
 * mentions setting.
 */
#include "service/Mentions.h"

#include "service/Database.h"
#include "service/Statements.h"

namespace parlora::service::mentions {

namespace {

using statements::Finished;
using statements::run;
using statements::runCached;

// Hex digits of either case plus '-' are accepted. Hyphen positions are not checked, so any 36
// such characters count as an id.
bool isIdCharacter(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char('-');
}

// kind is "user" or "role", as passed by mentionedUsers and mentionedRoles.
QStringList recorded(const Database &db, const QString &messageId, const char *kind)
{
    QSqlQuery query = run(db, "SELECT target_id FROM message_mentions WHERE message_id = ? AND kind = ?",
                          messageId, QString::fromLatin1(kind));
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

} // namespace

MentionTokens parse(const QString &content)
{
    // Checked by hand, character by character: a token never overlaps another, and a failed
    // candidate gives way to the next "<".
    MentionTokens tokens;
    const qsizetype size = content.size();
    // The condition i + 2 < size ensures at(i + 2) exists before it is read.
    for (qsizetype i = 0; i + 2 < size; ++i) {
        if (content.at(i) != QLatin1Char('<') || content.at(i + 1) != QLatin1Char('@'))
            continue;
        const bool role = content.at(i + 2) == QLatin1Char('&');
        const qsizetype start = i + 2 + (role ? 1 : 0);
        // Example: for "<@&" at i = 0, start is 3 and end is 39; for "<@" at i = 0, start is 2 and
        // end is 38.
        const qsizetype end = start + idLength; // the ">"
        // The check end >= size rejects a token cut off by the end of the text.
        if (end >= size || content.at(end) != QLatin1Char('>'))
            continue;
        bool valid = true;
        for (qsizetype k = start; k < end && valid; ++k)
            valid = isIdCharacter(content.at(k));
        if (!valid)
            continue;
        const QString id = content.mid(start, idLength);
        QStringList &list = role ? tokens.roleIds : tokens.userIds;
        // A repeated id is kept once, at its first appearance.
        if (!list.contains(id))
            list.append(id);
        // Jumping to end (the loop then adds one) resumes after the ">". A failed candidate
        // advances i by only one, so in "<@<@" + id + ">" the second "<@" is still found.
        i = end;
    }
    return tokens;
}

void record(const Database &db, const QString &messageId, const QString &serverId, const QString &content)
{
    // Clearing first is what makes record replace the earlier set instead of adding to it.
    clear(db, messageId);
    const MentionTokens tokens = parse(content);
    // Ids compare as stored (lower-case UUID text); a token in capitals names nobody.
    for (const QString &userId : tokens.userIds) {
        // INSERT ... SELECT inserts nothing when the user is not a member of this server. ON
        // CONFLICT DO NOTHING absorbs a row that already exists.
        QSqlQuery &insert = runCached(
            db,
            QStringLiteral("INSERT INTO message_mentions (message_id, kind, target_id) SELECT ?, 'user',"
                           " user_id FROM server_members WHERE server_id = ? AND user_id = ?"
                           " ON CONFLICT DO NOTHING"),
            messageId, serverId, userId);
        const Finished finished{insert};
    }
    for (const QString &roleId : tokens.roleIds) {
        // Only a role of this server that is mentionable and is not the system default yields a
        // row.
        QSqlQuery &insert = runCached(
            db,
            QStringLiteral("INSERT INTO message_mentions (message_id, kind, target_id) SELECT ?, 'role', id"
                           " FROM roles WHERE server_id = ? AND id = ? AND mentionable = 1"
                           " AND is_system_default = 0 ON CONFLICT DO NOTHING"),
            messageId, serverId, roleId);
        const Finished finished{insert};
    }
}

void clear(const Database &db, const QString &messageId)
{
    QSqlQuery &remove =
        runCached(db, QStringLiteral("DELETE FROM message_mentions WHERE message_id = ?"), messageId);
    const Finished finished{remove};
}

QStringList mentionedUsers(const Database &db, const QString &messageId)
{
    return recorded(db, messageId, "user");
}

QStringList mentionedRoles(const Database &db, const QString &messageId)
{
    return recorded(db, messageId, "role");
}

// Both queries sort by user id, so each list comes back in id order, not in order of mention.
MentionRecipients recipients(const Database &db, const QString &messageId, const QString &serverId)
{
    MentionRecipients out;
    QSqlQuery users =
        statements::run(db,
                        "SELECT m.target_id FROM message_mentions m"
                        " JOIN server_members sm ON sm.server_id = ? AND sm.user_id = m.target_id"
                        " WHERE m.message_id = ? AND m.kind = 'user' AND sm.mentions_enabled = 1"
                        " ORDER BY m.target_id",
                        serverId, messageId);
    while (users.next())
        out.users.append(users.value(0).toString());
    QSqlQuery holders =
        statements::run(db,
                        "SELECT DISTINCT mr.user_id FROM message_mentions m"
                        " JOIN member_roles mr ON mr.server_id = ? AND mr.role_id = m.target_id"
                        " JOIN server_members sm ON sm.server_id = mr.server_id"
                        " AND sm.user_id = mr.user_id"
                        " WHERE m.message_id = ? AND m.kind = 'role' AND sm.mentions_enabled = 1"
                        " ORDER BY mr.user_id",
                        serverId, messageId);
    while (holders.next()) {
        const QString userId = holders.value(0).toString();
        // A role holder who is also named directly stays only in users, so each person appears in
        // one list.
        if (!out.users.contains(userId))
            out.viaRoles.append(userId);
    }
    return out;
}

} // namespace parlora::service::mentions
