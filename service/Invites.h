#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace parlora::service {

class Database;

struct InviteRecord
{
    QString id;
    QString serverId;
    QString code;
    QString creatorDisplayName; // empty when the creator's account is gone
    QString createdAt;
    std::optional<qint64> expiresAtMs; // nullopt = never
    std::optional<int> maxUses;        // nullopt = unlimited
    int useCount = 0;

    bool isExpired(qint64 nowMs) const { return expiresAtMs && *expiresAtMs <= nowMs; }
    bool isUsedUp() const { return maxUses && useCount >= *maxUses; }
    // ISO-8601 UTC, or a null QString for a permanent invite.
    QString expiresAt() const;
};

// What joining by an invite code came to.
enum class InviteJoin
{
    Joined,
    NotFound,
    Banned,
    AlreadyMember,
    Expired,
    UsedUp,
};

// Invite codes of servers and the server bans that refuse them. All functions throw
// DatabaseError on storage failures.
namespace invites {

// A new invite with a fresh random code; maxUses of 0 counts as unlimited.
InviteRecord create(const Database &db, const QString &serverId, const QString &creatorId,
                    std::optional<qint64> expiresAtMs, std::optional<int> maxUses);
std::optional<InviteRecord> findByCode(const Database &db, const QString &code);
// Newest first.
QList<InviteRecord> ofServer(const Database &db, const QString &serverId);
// False when the server has no such invite.
bool remove(const Database &db, const QString &serverId, const QString &inviteId);

// Makes the user a member through the code and counts the use, all or nothing; the
// invite's server id goes to `serverId` whenever the code exists.
InviteJoin join(const Database &db, const QString &code, const QString &userId, qint64 nowMs,
                QString *serverId);

bool isBanned(const Database &db, const QString &serverId, const QString &userId);
// Bans the user from the server and ends the membership; false when already banned.
bool ban(const Database &db, const QString &serverId, const QString &userId, const QString &actorId,
         const QString &reason = {});

} // namespace invites

} // namespace parlora::service
