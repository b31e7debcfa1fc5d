#pragma once

#include "service/RateLimiter.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

namespace parlora::service {

// Limits sign-in attempts per account and per client address. Each attempt counts as a failure
// from the moment it is admitted (so attempts sent in parallel cannot pass the limit) until it
// succeeds. An address that signed in to an account before keeps one attempt at a time past that
// account's limit, so that guessing at a name does not lock its owner out; a failure from it
// ends that standing.
class LoginThrottle
{
public:
    using Clock = RateLimiter::Clock;
    using Limit = RateLimit;

    LoginThrottle(Limit perAccount, Limit perAddress, Clock clock = {});

    // Admits one attempt and counts it; 0, or the milliseconds to wait when refused (then
    // nothing is counted). Every admitted attempt ends in recordSuccess or recordFailure.
    qint64 admit(const QString &account, const QString &address);
    // The account starts afresh (unless the attempt was let past its limit); the address gets
    // the attempt back and is remembered for the account.
    void recordSuccess(const QString &account, const QString &address);
    void recordFailure(const QString &account, const QString &address);
    // The admitted attempt was not made after all: it counts for neither.
    void withdraw(const QString &account, const QString &address);

private:
    static QString pairKey(const QString &account, const QString &address);

    QMutex m_mutex; // requests are handled on several threads
    RateLimiter m_accounts;
    RateLimiter m_addresses;
    QHash<QString, qint64> m_trustedSinceMs; // pairKey → time of its last success
    QSet<QString> m_trustedInFlight;         // pairs admitted past the account's limit, unanswered
};

} // namespace parlora::service
