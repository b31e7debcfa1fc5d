/*
 * Stores and reads user accounts through the Database wrapper with SQL over the users table and
 * its neighbours. Lookups share one SELECT column list and one row reader, so readUser's column
 * indexes must follow PARLORA_USER_SELECT's order. Usernames are looked up in lower case and
 * e-mails through a normalised column that create fills, and names get accent-free, case-folded
 * keys written alongside them on insert and on rename. Writes that touch several rows run in a
 * Transaction that is committed only after every statement ran.
 */
#include "service/Accounts.h"

#include "service/Database.h"

#include <QDateTime>
#include <QJsonValue>
#include <QUuid>

namespace parlora::service {

QJsonObject userJson(const UserRecord &user)
{
    return QJsonObject{
        {QStringLiteral("id"), user.id},
        {QStringLiteral("username"), user.username},
        {QStringLiteral("displayName"), user.displayName},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("avatarUrl"),
         user.avatarUrl.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(user.avatarUrl)},
        {QStringLiteral("status"), user.status},
        {QStringLiteral("isPlatformAdmin"), user.isPlatformAdmin},
        {QStringLiteral("allowDirectMessagesFromNonFriends"), user.allowDirectMessagesFromNonFriends},
    };
}

namespace accounts {

namespace {

#define PARLORA_USER_SELECT                                                                                  \
    "SELECT id, username, email, display_name, avatar_url, status, is_platform_admin, allow_dm_non_friends," \
    " banned_at_ms, password_hash FROM users"

UserRecord readUser(const QSqlQuery &query)
{
    UserRecord user;
    user.id = query.value(0).toString();
    user.username = query.value(1).toString();
    user.email = query.value(2).toString();
    user.displayName = query.value(3).toString();
    // SQL NULL is kept as a null QString, which userJson turns into JSON null.
    user.avatarUrl = query.value(4).isNull() ? QString() : query.value(4).toString();
    user.status = query.value(5).toString();
    user.isPlatformAdmin = query.value(6).toInt() != 0;
    user.allowDirectMessagesFromNonFriends = query.value(7).toInt() != 0;
    // Banned means banned_at_ms holds any value; the time itself is not read.
    user.platformBanned = !query.value(8).isNull();
    user.passwordHash = query.value(9).toByteArray();
    return user;
}

std::optional<UserRecord> findOne(const Database &db, const char *sql, const QString &value)
{
    // The statement comes from the database's cache by reference, so finish below releases its
    // result before the next lookup binds again.
    QSqlQuery &query = db.cached(QLatin1String(sql));
    query.bindValue(0, value);
    Database::exec(query);
    std::optional<UserRecord> user;
    // Only the first matching row is read; no row leaves the result empty.
    if (query.next())
        user = readUser(query);
    query.finish();
    return user;
}

bool isLowerAlnum(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

void updateColumn(const Database &db, const char *sql, const QString &userId, const QVariant &value)
{
    QSqlQuery query = db.prepare(QLatin1String(sql));
    query.addBindValue(value);
    query.addBindValue(userId);
    Database::exec(query);
}

} // namespace

bool isValidUsername(const QString &username)
{
    // 3 to 32 characters of [a-z0-9]+([._-]?[a-z0-9]+)*: letters and digits, with single
    // ".", "_" or "-" only between them. Checked by hand: the pattern as a regular
    // expression backtracks exponentially on long near-misses.
    if (username.size() < 3 || username.size() > 32)
        return false;
    // "a.b" passes, "a..b" fails at the second dot, and "ab." fails at the final check because it
    // ends on a separator.
    bool previousWasSeparator = true; // no separator at the start
    for (const QChar c : username) {
        if (isLowerAlnum(c)) {
            previousWasSeparator = false;
        } else if (c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-')) {
            if (previousWasSeparator)
                return false;
            previousWasSeparator = true;
        } else {
            return false;
        }
    }
    return !previousWasSeparator;
}

bool isValidEmail(const QString &email)
{
    // Counting over the whole string requires exactly one "@", so the split below is unambiguous.
    if (email.size() > 254 || email.count(QLatin1Char('@')) != 1)
        return false;
    for (const QChar c : email) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    const QString local = email.left(at);
    const QString domain = email.mid(at + 1);
    if (local.isEmpty() || local.size() > 64 || domain.size() < 3)
        return false;
    if (!domain.contains(QLatin1Char('.')) || domain.contains(QStringLiteral("..")))
        return false;
    return !domain.startsWith(QLatin1Char('.')) && !domain.endsWith(QLatin1Char('.')) &&
           !domain.startsWith(QLatin1Char('-')) && !domain.endsWith(QLatin1Char('-'));
}

QString normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

bool isPresenceStatus(const QString &status)
{
    // Case-sensitive: only these four lowercase words pass.
    return status == QLatin1String("online") || status == QLatin1String("idle") ||
           status == QLatin1String("dnd") || status == QLatin1String("offline");
}

std::optional<UserRecord> findById(const Database &db, const QString &id)
{
    return findOne(db, PARLORA_USER_SELECT " WHERE id = ?", id);
}

std::optional<UserRecord> findByUsername(const Database &db, const QString &username)
{
    // Lower-casing fits the lowercase-only usernames that isValidUsername allows, so "Alice" finds
    // "alice".
    return findOne(db, PARLORA_USER_SELECT " WHERE username = ?", username.toLower());
}

std::optional<UserRecord> findByEmail(const Database &db, const QString &email)
{
    return findOne(db, PARLORA_USER_SELECT " WHERE email_normalized = ?", normalizedEmail(email));
}

std::optional<UserRecord> findByIdentifier(const Database &db, const QString &identifier)
{
    // Any "@" sends the identifier down the e-mail path, since no valid username can hold one.
    if (identifier.contains(QLatin1Char('@')))
        return findByEmail(db, identifier);
    return findByUsername(db, identifier);
}

bool usernameExists(const Database &db, const QString &username)
{
    return findByUsername(db, username).has_value();
}

bool emailExists(const Database &db, const QString &email)
{
    return findByEmail(db, email).has_value();
}

QString searchKey(const QString &text)
{
    // NFKD splits letters from their accents and expands compatibility forms; dropping the
    // non-spacing marks leaves the base letters, so "É" ends as "e" after case folding.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            key.append(c);
    }
    return key.toCaseFolded();
}

UserRecord create(const Database &db, const NewAccount &account)
{
    // The id and the creation time, as UTC ISO text with milliseconds, are fixed up front so the
    // account row and each acceptance row share the same values.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    Transaction transaction(db);
    QSqlQuery insert = db.prepare(QStringLiteral(
        "INSERT INTO users (id, username, email, email_normalized, display_name, password_hash, created_at,"
        " username_key, display_name_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(id);
    insert.addBindValue(account.username);
    insert.addBindValue(account.email);
    insert.addBindValue(normalizedEmail(account.email));
    insert.addBindValue(account.displayName);
    insert.addBindValue(QString::fromLatin1(account.passwordHash));
    insert.addBindValue(now);
    insert.addBindValue(searchKey(account.username));
    insert.addBindValue(searchKey(account.displayName));
    Database::exec(insert);
    // One row per accepted slug; a row that conflicts with an existing one is skipped instead of
    // failing the insert.
    for (auto it = account.acceptedLegalVersions.cbegin(); it != account.acceptedLegalVersions.cend(); ++it) {
        QSqlQuery accept =
            db.prepare(QStringLiteral("INSERT INTO legal_acceptances (user_id, slug, version, "
                                      "accepted_at) VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING"));
        accept.addBindValue(id);
        accept.addBindValue(it.key());
        accept.addBindValue(it.value());
        accept.addBindValue(now);
        Database::exec(accept);
    }
    transaction.commit();
    // Reads the row back so columns this insert leaves out, such as status and the flags, come as
    // stored.
    return *findById(db, id);
}

void setPasswordHash(const Database &db, const QString &userId, const QByteArray &hash)
{
    updateColumn(db, "UPDATE users SET password_hash = ? WHERE id = ?", userId, QString::fromLatin1(hash));
}

void setDisplayName(const Database &db, const QString &userId, const QString &displayName)
{
    QSqlQuery update =
        db.prepare(QStringLiteral("UPDATE users SET display_name = ?, display_name_key = ? WHERE id = ?"));
    update.addBindValue(displayName);
    update.addBindValue(searchKey(displayName));
    update.addBindValue(userId);
    Database::exec(update);
}

void setStatus(const Database &db, const QString &userId, const QString &status)
{
    updateColumn(db, "UPDATE users SET status = ? WHERE id = ?", userId, status);
}

void setAllowDirectMessagesFromNonFriends(const Database &db, const QString &userId, bool allow)
{
    // Stored as 1 or 0; readUser turns any nonzero value back into true.
    updateColumn(db, "UPDATE users SET allow_dm_non_friends = ? WHERE id = ?", userId, allow ? 1 : 0);
}

QSet<QString> bannedAmong(const Database &db, const QStringList &userIds)
{
    // In slices well below SQLite's limit on bound parameters.
    constexpr qsizetype slice = 500;
    QSet<QString> banned;
    for (qsizetype start = 0; start < userIds.size(); start += slice) {
        const QStringList ids = userIds.mid(start, slice);
        QStringList marks(ids.size(), QStringLiteral("?"));
        QSqlQuery query =
            db.prepare(QStringLiteral("SELECT id FROM users WHERE banned_at_ms IS NOT NULL AND id IN (%1)")
                           .arg(marks.join(QLatin1Char(','))));
        for (const QString &id : ids)
            query.addBindValue(id);
        Database::exec(query);
        while (query.next())
            banned.insert(query.value(0).toString());
    }
    return banned;
}

bool setPlatformBan(const Database &db, const QString &username, bool banned, const QString &reason)
{
    // The username is lower-cased inside findByUsername; an unknown one changes nothing.
    const auto user = findByUsername(db, username);
    if (!user)
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Transaction transaction(db);
    QSqlQuery update =
        db.prepare(QStringLiteral("UPDATE users SET banned_at_ms = ?, ban_reason = ? WHERE id = ?"));
    // Lifting the ban writes typed nulls into both columns; an empty reason is stored as null too.
    update.addBindValue(banned ? QVariant(now) : QVariant(QMetaType::fromType<qint64>()));
    update.addBindValue(banned && !reason.isEmpty() ? QVariant(reason)
                                                    : QVariant(QMetaType::fromType<QString>()));
    update.addBindValue(user->id);
    Database::exec(update);
    if (banned) {
        QSqlQuery revoke = db.prepare(QStringLiteral(
            "UPDATE refresh_tokens SET revoked_at_ms = ? WHERE user_id = ? AND revoked_at_ms IS NULL"));
        revoke.addBindValue(now);
        revoke.addBindValue(user->id);
        Database::exec(revoke);
        QSqlQuery codes = db.prepare(QStringLiteral("DELETE FROM handoff_codes WHERE user_id = ?"));
        codes.addBindValue(user->id);
        Database::exec(codes);
    }
    // The announcement is made on ban and on unban alike, inside the transaction before commit.
    db.announce(platformBansChannel);
    transaction.commit();
    return true;
}

} // namespace accounts

} // namespace parlora::service
