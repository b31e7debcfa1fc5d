#pragma once

#include "service/Accounts.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace parlora::service {

class Database;
class TokenSigner;
struct ServiceOptions;

// Access tokens, rotating refresh tokens (grouped in families) and one-time
// handoff codes. Tokens and codes are stored only as SHA-256 hashes.
class Sessions
{
public:
    Sessions(const Database &db, const TokenSigner &signer, const ServiceOptions &options);

    // A new session (new refresh family): the AuthResult body.
    QJsonObject issue(const UserRecord &user);
    // Exchanges a refresh token for a new pair. A used or revoked token revokes its
    // whole family. Throws ApiError.
    QJsonObject refresh(const QString &refreshToken);

    struct HandoffCode
    {
        QString code;
        QString expiresAt; // ISO-8601
    };
    // A handoff code for the holder of a current refresh token (never from an access token
    // alone: a leaked 15-minute token must not become a renewable session). Throws ApiError.
    HandoffCode mintHandoff(const QString &refreshToken);
    // Redeems a handoff code once. Throws ApiError.
    QJsonObject exchangeHandoff(const QString &code);

    // Sign-out: revokes the family of a refresh token (nothing for an unknown one).
    void signOut(const QString &refreshToken);
    // Revokes every session of the user and the handoff codes not yet used.
    void signOutEverywhere(const QString &userId);

    // Drops expired refresh tokens and handoff codes.
    void purgeExpired();

private:
    QJsonObject issueInFamily(const UserRecord &user, const QString &familyId);
    void revokeFamily(const QString &familyId);
    struct StoredToken
    {
        QString userId;
        QString familyId;
        qint64 expiresAtMs = 0;
        bool used = false;
        bool revoked = false;
    };
    std::optional<StoredToken> findRefreshToken(const QByteArray &hash) const;

    const Database &m_db;
    const TokenSigner &m_signer;
    const ServiceOptions &m_options;
};

} // namespace parlora::service
