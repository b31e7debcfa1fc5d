#pragma once

#include "service/Accounts.h"

#include <QJsonObject>
#include <QString>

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
    HandoffCode mintHandoff(const QString &userId);
    // Redeems a handoff code once. Throws ApiError.
    QJsonObject exchangeHandoff(const QString &code);

    // Drops expired refresh tokens and handoff codes.
    void purgeExpired();

private:
    QJsonObject issueInFamily(const UserRecord &user, const QString &familyId);
    void revokeFamily(const QString &familyId);

    const Database &m_db;
    const TokenSigner &m_signer;
    const ServiceOptions &m_options;
};

} // namespace parlora::service
