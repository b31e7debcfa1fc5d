#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>

namespace parlora::service {

struct ServiceOptions;

// How often one key may act: `burst` times at once, regaining one action every window / burst.
struct RateLimit
{
    int burst = 5;
    std::chrono::milliseconds window{std::chrono::minutes(1)};
};

// Token buckets per key (a user, an address, a pair of users), each kept as the time at which
// it is full again. Keys whose bucket is full are forgotten once many are tracked. Safe to use
// from several threads (requests are handled on the database workers).
class RateLimiter
{
public:
    // Monotonic milliseconds; empty uses a steady clock.
    using Clock = std::function<qint64()>;

    explicit RateLimiter(RateLimit limit, Clock clock = {});

    // Milliseconds until the key may act; 0 when it may now.
    qint64 waitMs(const QString &key) const;
    // Uses one action of the key when it may act now and returns 0; otherwise uses nothing and
    // returns the wait in milliseconds.
    qint64 take(const QString &key);
    // Uses one action even when none is left; the bucket never owes more than a whole window.
    void charge(const QString &key);
    // Returns one action taken before (a success that should not count).
    void giveBack(const QString &key);
    // Forgets the key: its bucket is full again.
    void reset(const QString &key);

    qint64 now() const { return m_clock(); }

private:
    qint64 waitLocked(const QString &key) const;
    void chargeLocked(const QString &key);

    mutable QMutex m_mutex;
    RateLimit m_limit;
    qint64 m_intervalMs = 1;
    QHash<QString, qint64> m_fullAtMs; // no entry: the bucket is full
    Clock m_clock;
};

// The limits of the API's writes per user (or, for registrations, per client address).
struct WriteLimits
{
    explicit WriteLimits(const ServiceOptions &options);

    RateLimiter registrations;
    RateLimiter messages;
    RateLimiter friendRequests;
    RateLimiter friendRequestPairs; // key: requester id, newline, addressee id
    RateLimiter servers;
    RateLimiter invites;
    RateLimiter uploads;
};

// Uses one action of `key`, or throws ApiError::rateLimited with the wait.
void requireWithinLimit(RateLimiter &limiter, const QString &key);

// Seconds to announce in Retry-After for a wait in milliseconds (at least 1).
int retryAfterSeconds(qint64 waitMs);

} // namespace parlora::service
