#include "service/Tokens.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

namespace parlora::service {

namespace {

const QByteArray &encodedHeader()
{
    static const QByteArray header = base64Url(QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})"));
    return header;
}

std::optional<QByteArray> fromBase64Url(QByteArrayView text)
{
    auto result = QByteArray::fromBase64Encoding(
        text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

TokenSigner::TokenSigner(QByteArray secret) : m_secret(std::move(secret)) {}

QByteArray TokenSigner::mac(QByteArrayView signingInput) const
{
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(m_secret.constData()),
                                static_cast<size_t>(m_secret.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(signingInput.data()),
                                  static_cast<unsigned long long>(signingInput.size()));
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char *>(out.data()));
    sodium_memzero(&state, sizeof state);
    return out;
}

QByteArray TokenSigner::sign(const QString &subject, qint64 issuedAt, qint64 expiresAt) const
{
    const QJsonObject payload{{QStringLiteral("sub"), subject},
                              {QStringLiteral("iat"), issuedAt},
                              {QStringLiteral("exp"), expiresAt}};
    QByteArray token =
        encodedHeader() + '.' + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray signature = base64Url(mac(token));
    token += '.';
    token += signature;
    return token;
}

std::optional<AccessClaims> TokenSigner::verify(QByteArrayView token, qint64 now) const
{
    const qsizetype firstDot = token.indexOf('.');
    if (firstDot < 0)
        return std::nullopt;
    const qsizetype secondDot = token.sliced(firstDot + 1).indexOf('.');
    if (secondDot < 0)
        return std::nullopt;
    const QByteArrayView signingInput = token.first(firstDot + 1 + secondDot);
    const QByteArrayView header = token.first(firstDot);
    const QByteArrayView payloadPart = token.sliced(firstDot + 1, secondDot);
    const QByteArrayView signaturePart = token.sliced(firstDot + 1 + secondDot + 1);

    // Only our own header is accepted: no algorithm negotiation ("none", RS256, ...).
    if (header != encodedHeader())
        return std::nullopt;
    const auto signature = fromBase64Url(signaturePart);
    if (!signature || signature->size() != crypto_auth_hmacsha256_BYTES)
        return std::nullopt;
    const QByteArray expected = mac(signingInput);
    if (crypto_verify_32(reinterpret_cast<const unsigned char *>(signature->constData()),
                         reinterpret_cast<const unsigned char *>(expected.constData())) != 0)
        return std::nullopt;

    const auto payloadBytes = fromBase64Url(payloadPart);
    if (!payloadBytes)
        return std::nullopt;
    const QJsonObject payload = QJsonDocument::fromJson(*payloadBytes).object();
    const QJsonValue sub = payload.value(QStringLiteral("sub"));
    const QJsonValue exp = payload.value(QStringLiteral("exp"));
    if (!sub.isString() || sub.toString().isEmpty() || !exp.isDouble())
        return std::nullopt;
    AccessClaims claims{sub.toString(), payload.value(QStringLiteral("iat")).toInteger(), exp.toInteger()};
    if (now >= claims.expiresAt)
        return std::nullopt;
    return claims;
}

QByteArray randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return base64Url(bytes);
}

QByteArray tokenHash(QByteArrayView token)
{
    QByteArray out(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(out.data()),
                       reinterpret_cast<const unsigned char *>(token.data()),
                       static_cast<unsigned long long>(token.size()));
    return out;
}

} // namespace parlora::service
