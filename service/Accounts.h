#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

struct UserRecord
{
    QString id;
    QString username;
    QString email;
    QString displayName;
    QString avatarUrl; // null QString = no avatar
    QString status;
    bool isPlatformAdmin = false;
    bool allowDirectMessagesFromNonFriends = true;
    bool platformBanned = false;
    QByteArray passwordHash;
};

// The `User` record of the API.
QJsonObject userJson(const UserRecord &user);

struct NewAccount
{
    QString username;
    QString email;
    QString displayName;
    QByteArray passwordHash;
    QHash<QString, QString> acceptedLegalVersions; // slug → version
};

// Account storage. All functions throw DatabaseError on storage failures.
namespace accounts {

bool isValidUsername(const QString &username);
bool isValidEmail(const QString &email);
QString normalizedEmail(const QString &email);
bool isPresenceStatus(const QString &status);
// The form names are searched in: without accents, case-folded ("Ömer" -> "omer").
QString searchKey(const QString &text);

std::optional<UserRecord> findById(const Database &db, const QString &id);
std::optional<UserRecord> findByUsername(const Database &db, const QString &username);
std::optional<UserRecord> findByEmail(const Database &db, const QString &email);
// By username, or by e-mail when the identifier holds an "@".
std::optional<UserRecord> findByIdentifier(const Database &db, const QString &identifier);

bool usernameExists(const Database &db, const QString &username);
bool emailExists(const Database &db, const QString &email);

// Inserts the account with its legal acceptances; returns the stored record.
UserRecord create(const Database &db, const NewAccount &account);

void setPasswordHash(const Database &db, const QString &userId, const QByteArray &hash);
void setDisplayName(const Database &db, const QString &userId, const QString &displayName);
void setStatus(const Database &db, const QString &userId, const QString &status);
void setAllowDirectMessagesFromNonFriends(const Database &db, const QString &userId, bool allow);

// The ids among `userIds` whose accounts are banned platform-wide.
QSet<QString> bannedAmong(const Database &db, const QStringList &userIds);

// Announced (Database::announce) with every platform ban or unban.
inline constexpr QLatin1String platformBansChannel("parlora_platform_bans");

// Sets or lifts the platform-wide ban. A ban also revokes every refresh token and
// handoff code of the account. Returns false when no such user exists.
bool setPlatformBan(const Database &db, const QString &username, bool banned, const QString &reason);

} // namespace accounts

} // namespace parlora::service
