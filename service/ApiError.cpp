/*
 * Builds the API's error responses: each carries an HTTP status, a machine-readable code, a human
 * message and optional metadata, and toJson turns all but the status into the body. The named
 * factories fix status and code for each case: authenticationRequired is a 401, platformBanned a
 * 403, malformedJson and invalidField are 400s, the two attempt limits 429s, and busy and
 * serviceUnavailable 503s.
 */
#include "service/ApiError.h"

namespace parlora::service {

ApiError::ApiError(int status, QString code, QString message, QJsonObject metadata)
    : m_status(status), m_code(std::move(code)), m_message(std::move(message)),
      m_metadata(std::move(metadata))
{
}

QJsonObject ApiError::toJson() const
{
    QJsonObject body{{QStringLiteral("code"), m_code}, {QStringLiteral("message"), m_message}};
    // Empty metadata leaves the key out entirely rather than sending an empty object.
    if (!m_metadata.isEmpty())
        body.insert(QStringLiteral("metadata"), m_metadata);
    return body;
}

ApiError ApiError::badRequest(const QString &code, const QString &message, QJsonObject metadata)
{
    return ApiError(400, code, message, std::move(metadata));
}

ApiError ApiError::unauthorized(const QString &code, const QString &message)
{
    return ApiError(401, code, message);
}

ApiError ApiError::forbidden(const QString &code, const QString &message)
{
    return ApiError(403, code, message);
}

ApiError ApiError::notFound(const QString &code, const QString &message)
{
    return ApiError(404, code, message);
}

ApiError ApiError::conflict(const QString &code, const QString &message)
{
    return ApiError(409, code, message);
}

ApiError ApiError::authenticationRequired()
{
    return unauthorized(QLatin1String(codes::authenticationRequired),
                        QStringLiteral("You need to sign in to continue."));
}

ApiError ApiError::platformBanned()
{
    // Clients recognise the ban by "platform-wide" in the message.
    return forbidden(QLatin1String(codes::platformBanned),
                     QStringLiteral("This account is banned platform-wide."));
}

ApiError ApiError::tooManyAttempts(int retryAfterSeconds)
{
    // Both 429 factories differ only in code and message; the wait appears in both, so 30 gives
    // "Try again in 30 s." and {"retryAfterSeconds": 30}.
    return ApiError(
        429, QLatin1String(codes::tooManyAttempts),
        QStringLiteral("Too many failed sign-in attempts. Try again in %1 s.").arg(retryAfterSeconds),
        QJsonObject{{QStringLiteral("retryAfterSeconds"), retryAfterSeconds}});
}

ApiError ApiError::rateLimited(int retryAfterSeconds)
{
    return ApiError(429, QLatin1String(codes::rateLimited),
                    QStringLiteral("You are doing that too often. Try again in %1 s.").arg(retryAfterSeconds),
                    QJsonObject{{QStringLiteral("retryAfterSeconds"), retryAfterSeconds}});
}

ApiError ApiError::busy(int retryAfterSeconds)
{
    // Shares status 503 with serviceUnavailable; only the code and message tell them apart.
    return ApiError(503, QLatin1String(codes::serviceBusy),
                    QStringLiteral("The service is busy. Try again in %1 s.").arg(retryAfterSeconds),
                    QJsonObject{{QStringLiteral("retryAfterSeconds"), retryAfterSeconds}});
}

ApiError ApiError::serviceUnavailable(int retryAfterSeconds)
{
    return ApiError(503, QLatin1String(codes::serviceUnavailable),
                    QStringLiteral("The service is unavailable. Try again in %1 s.").arg(retryAfterSeconds),
                    QJsonObject{{QStringLiteral("retryAfterSeconds"), retryAfterSeconds}});
}

ApiError ApiError::malformedJson()
{
    return badRequest(QLatin1String(codes::malformedJson),
                      QStringLiteral("The request body is not a JSON object."));
}

ApiError ApiError::invalidField(const QString &field, const QString &expected)
{
    // For field "email" and expected "a string" the message reads "The field 'email' must be a
    // string." and the metadata holds {"field": "email"}.
    return badRequest(QLatin1String(codes::invalidField),
                      QStringLiteral("The field '%1' must be %2.").arg(field, expected),
                      QJsonObject{{QStringLiteral("field"), field}});
}

} // namespace parlora::service
