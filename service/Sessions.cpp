/*
 * Issues and checks sign-in sessions against the refresh_tokens and handoff_codes tables. issue
 * and exchangeHandoff start a new family id, while refresh keeps the family of the token it
 * consumes. So when a consumed token comes back, revokeFamily cuts off every token descended from
 * it at once. Only tokenHash of a token or code is stored and looked up; the plain value is handed
 * to the client once. refresh and exchangeHandoff mark the old row used with a conditional UPDATE
 * inside a Transaction, so of two concurrent redemptions only one commits.
 */
#include "service/Sessions.h"

#include "service/ApiError.h"
#include "service/Database.h"
#include "service/ServiceOptions.h"
#include "service/Tokens.h"

#include <QDateTime>
#include <QUuid>

namespace parlora::service {

namespace {

// Reads the system clock directly, so ServiceOptions::clock and wallClock do not shift session or
// code expiries.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The unknown, used, revoked, expired and orphaned cases in refresh and mintHandoff all share this
// error, so they look alike to the client.
ApiError refreshInvalid()
{
    return ApiError::unauthorized(QLatin1String(codes::refreshTokenInvalid),
                                  QStringLiteral("The refresh token is invalid."));
}

ApiError handoffInvalid()
{
    return ApiError::unauthorized(QLatin1String(codes::handoffCodeInvalid),
                                  QStringLiteral("The handoff link is invalid or has expired."));
}

} // namespace

Sessions::Sessions(const Database &db, const TokenSigner &signer, const ServiceOptions &options)
    : m_db(db), m_signer(signer), m_options(options)
{
}

QJsonObject Sessions::issue(const UserRecord &user)
{
    // A fresh UUID without braces becomes the family id, so this session shares no revocation with
    // any other.
    return issueInFamily(user, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QJsonObject Sessions::issueInFamily(const UserRecord &user, const QString &familyId)
{
    const qint64 now = nowMs();
    // exp is rounded up so a token lives at least the configured lifetime.
    const qint64 expiresAt = (now + m_options.accessTokenLifetime.count() * 1000 + 999) / 1000;
    // iat is floored to seconds while exp is rounded up: now = 1000500 ms with a 900 s lifetime
    // gives iat 1000 and exp (1000500 + 900000 + 999) / 1000 = 1901, half a second past the exact
    // 1900.5.
    const QByteArray accessToken = m_signer.sign(user.id, now / 1000, expiresAt);
    const QByteArray refreshToken = randomToken();

    QSqlQuery insert =
        m_db.prepare(QStringLiteral("INSERT INTO refresh_tokens (token_hash, user_id, family_id, "
                                    "created_at_ms, expires_at_ms) VALUES (?, ?, ?, ?, ?)"));
    // Only the hash reaches the database; the plain refresh token leaves this method solely in the
    // returned JSON.
    insert.addBindValue(tokenHash(refreshToken));
    insert.addBindValue(user.id);
    insert.addBindValue(familyId);
    insert.addBindValue(now);
    // The refresh expiry stays in milliseconds, unlike the access token's seconds.
    insert.addBindValue(now + m_options.refreshTokenLifetime.count());
    Database::exec(insert);

    return QJsonObject{
        {QStringLiteral("user"), userJson(user)},
        {QStringLiteral("accessToken"), QString::fromLatin1(accessToken)},
        {QStringLiteral("refreshToken"), QString::fromLatin1(refreshToken)},
    };
}

void Sessions::revokeFamily(const QString &familyId)
{
    // The IS NULL guard keeps the first revocation time on rows that are already revoked.
    QSqlQuery revoke = m_db.prepare(QStringLiteral(
        "UPDATE refresh_tokens SET revoked_at_ms = ? WHERE family_id = ? AND revoked_at_ms IS NULL"));
    revoke.addBindValue(nowMs());
    revoke.addBindValue(familyId);
    Database::exec(revoke);
}

std::optional<Sessions::StoredToken> Sessions::findRefreshToken(const QByteArray &hash) const
{
    QSqlQuery lookup = m_db.prepare(QStringLiteral("SELECT user_id, family_id, expires_at_ms, used_at_ms, "
                                                   "revoked_at_ms FROM refresh_tokens WHERE token_hash = ?"));
    lookup.addBindValue(hash);
    Database::exec(lookup);
    if (!lookup.next())
        return std::nullopt;
    // used and revoked come only from whether their timestamp columns are NULL; the times
    // themselves are not read.
    return StoredToken{lookup.value(0).toString(), lookup.value(1).toString(), lookup.value(2).toLongLong(),
                       !lookup.value(3).isNull(), !lookup.value(4).isNull()};
}

QJsonObject Sessions::refresh(const QString &refreshToken)
{
    if (refreshToken.isEmpty())
        throw refreshInvalid();
    const QByteArray hash = tokenHash(refreshToken.toUtf8());
    const auto stored = findRefreshToken(hash);
    if (!stored)
        throw refreshInvalid();
    const QString userId = stored->userId;
    const QString familyId = stored->familyId;
    const qint64 expiresAt = stored->expiresAtMs;
    const bool used = stored->used;
    const bool revoked = stored->revoked;

    // A revoked token only fails; a used but unrevoked one revokes its family first; a row both
    // used and revoked needs no further update.
    if (used || revoked) {
        // A rotated token came back: whoever holds it, the family is no longer trusted.
        if (used && !revoked)
            revokeFamily(familyId);
        throw refreshInvalid();
    }
    // Expiry is inclusive: at exactly expires_at_ms the token is already refused, matching
    // purgeExpired's <= delete.
    if (nowMs() >= expiresAt)
        throw refreshInvalid();
    const auto user = accounts::findById(m_db, userId);
    if (!user)
        throw refreshInvalid();
    // revokeFamily runs before the Transaction below exists, so the revocation is not bound to it
    // and stands even though this call throws.
    if (user->platformBanned) {
        revokeFamily(familyId);
        throw ApiError::platformBanned();
    }

    // The used mark and the new token row are committed together; a throw before commit() leaves
    // neither committed.
    Transaction transaction(m_db);
    QSqlQuery markUsed =
        m_db.prepare(QStringLiteral("UPDATE refresh_tokens SET used_at_ms = ? WHERE token_hash = ? AND "
                                    "used_at_ms IS NULL AND revoked_at_ms IS NULL"));
    markUsed.addBindValue(nowMs());
    markUsed.addBindValue(hash);
    Database::exec(markUsed);
    // The checks above read outside the transaction; two refreshes racing with one token both pass
    // them, but only one UPDATE finds used_at_ms NULL, and the other sees 0 rows and fails.
    if (markUsed.numRowsAffected() != 1)
        throw refreshInvalid();
    // The new pair joins the same family, so a later reuse of the consumed token revokes it too.
    QJsonObject result = issueInFamily(*user, familyId);
    transaction.commit();
    return result;
}

Sessions::HandoffCode Sessions::mintHandoff(const QString &refreshToken)
{
    // Unlike refresh, a used or revoked token here is only refused and no family is revoked; a
    // valid token is not consumed, so it can still be refreshed afterwards.
    const auto stored =
        refreshToken.isEmpty() ? std::nullopt : findRefreshToken(tokenHash(refreshToken.toUtf8()));
    if (!stored || stored->used || stored->revoked || nowMs() >= stored->expiresAtMs)
        throw refreshInvalid();
    const auto user = accounts::findById(m_db, stored->userId);
    if (!user)
        throw refreshInvalid();
    if (user->platformBanned)
        throw ApiError::platformBanned();
    const QString &userId = user->id;
    const QByteArray code = randomToken();
    // With handoffCodeLifetime 60 s and now 1000500 ms, the code expires at 1060500, returned as
    // ISO-8601 UTC with milliseconds.
    const qint64 expiresAt = nowMs() + m_options.handoffCodeLifetime.count();
    QSqlQuery insert = m_db.prepare(
        QStringLiteral("INSERT INTO handoff_codes (code_hash, user_id, expires_at_ms) VALUES (?, ?, ?)"));
    insert.addBindValue(tokenHash(code));
    insert.addBindValue(userId);
    insert.addBindValue(expiresAt);
    Database::exec(insert);
    return {QString::fromLatin1(code),
            QDateTime::fromMSecsSinceEpoch(expiresAt, Qt::UTC).toString(Qt::ISODateWithMs)};
}

QJsonObject Sessions::exchangeHandoff(const QString &code)
{
    // Whitespace around the code is dropped before hashing; an all-blank code is a bad request
    // rather than an invalid one.
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        throw ApiError::badRequest(QLatin1String(codes::handoffCodeRequired),
                                   QStringLiteral("A handoff code is required."));
    const QByteArray hash = tokenHash(trimmed.toUtf8());

    Transaction transaction(m_db);
    QSqlQuery lookup = m_db.prepare(
        QStringLiteral("SELECT user_id, expires_at_ms, used_at_ms FROM handoff_codes WHERE code_hash = ?"));
    lookup.addBindValue(hash);
    Database::exec(lookup);
    if (!lookup.next())
        throw handoffInvalid();
    const QString userId = lookup.value(0).toString();
    const qint64 expiresAt = lookup.value(1).toLongLong();
    const bool used = !lookup.value(2).isNull();
    // Releases the SELECT's result set before the UPDATE runs on the same connection within the
    // transaction.
    lookup.finish();
    if (used || nowMs() >= expiresAt)
        throw handoffInvalid();

    QSqlQuery markUsed = m_db.prepare(
        QStringLiteral("UPDATE handoff_codes SET used_at_ms = ? WHERE code_hash = ? AND used_at_ms IS NULL"));
    markUsed.addBindValue(nowMs());
    markUsed.addBindValue(hash);
    Database::exec(markUsed);
    // As in refresh, of two concurrent redemptions only one UPDATE marks the row; the other
    // throws.
    if (markUsed.numRowsAffected() != 1)
        throw handoffInvalid();

    // The user is checked after marking, so when the user is gone or banned this throws before
    // commit() and the mark is not committed.
    const auto user = accounts::findById(m_db, userId);
    if (!user)
        throw handoffInvalid();
    if (user->platformBanned)
        throw ApiError::platformBanned();
    // Each exchange starts a new family, independent of the session that minted the code.
    QJsonObject result = issueInFamily(*user, QUuid::createUuid().toString(QUuid::WithoutBraces));
    transaction.commit();
    return result;
}

void Sessions::signOut(const QString &refreshToken)
{
    if (refreshToken.isEmpty())
        return;
    // Unknown tokens are ignored; a known one revokes its family even when it is already used,
    // expired or revoked.
    if (const auto stored = findRefreshToken(tokenHash(refreshToken.toUtf8())))
        revokeFamily(stored->familyId);
}

void Sessions::signOutEverywhere(const QString &userId)
{
    // Revoking the tokens and deleting the unused codes commit together; codes already used stay
    // until purgeExpired.
    Transaction transaction(m_db);
    QSqlQuery revoke = m_db.prepare(QStringLiteral(
        "UPDATE refresh_tokens SET revoked_at_ms = ? WHERE user_id = ? AND revoked_at_ms IS NULL"));
    revoke.addBindValue(nowMs());
    revoke.addBindValue(userId);
    Database::exec(revoke);
    QSqlQuery codes =
        m_db.prepare(QStringLiteral("DELETE FROM handoff_codes WHERE user_id = ? AND used_at_ms IS NULL"));
    codes.addBindValue(userId);
    Database::exec(codes);
    transaction.commit();
}

void Sessions::purgeExpired()
{
    // Both deletes use one now but no transaction; rows expiring exactly at now are removed,
    // matching the >= expiry checks.
    const qint64 now = nowMs();
    QSqlQuery tokens = m_db.prepare(QStringLiteral("DELETE FROM refresh_tokens WHERE expires_at_ms <= ?"));
    tokens.addBindValue(now);
    Database::exec(tokens);
    QSqlQuery handoff = m_db.prepare(QStringLiteral("DELETE FROM handoff_codes WHERE expires_at_ms <= ?"));
    handoff.addBindValue(now);
    Database::exec(handoff);
}

} // namespace parlora::service
