#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace parlora::service {

struct AccessClaims
{
    QString subject;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;
};

// HS256 JSON Web Tokens for access: header {"alg":"HS256","typ":"JWT"}, payload
// with sub, iat and exp (seconds since the epoch).
class TokenSigner
{
public:
    explicit TokenSigner(QByteArray secret);

    QByteArray sign(const QString &subject, qint64 issuedAt, qint64 expiresAt) const;
    // The claims of a well-formed, correctly signed token that has not expired at `now`.
    std::optional<AccessClaims> verify(QByteArrayView token, qint64 now) const;

private:
    QByteArray mac(QByteArrayView signingInput) const;
    QByteArray m_secret;
};

// 32 random bytes, base64url without padding: refresh tokens and handoff codes.
QByteArray randomToken();
// SHA-256 of a token, the only form in which tokens are stored.
QByteArray tokenHash(QByteArrayView token);

QByteArray base64Url(const QByteArray &bytes);

} // namespace parlora::service
