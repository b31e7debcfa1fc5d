/*
 * Limits actions per key with a token bucket kept as one timestamp, the moment the key's bucket is
 * full again. Each action pushes that moment one interval later, and the wait is derived from how
 * far ahead of now it lies. Entries that are full again are dropped once the map grows large.
 */
#include "service/RateLimiter.h"

#include "service/ApiError.h"
#include "service/ServiceOptions.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace parlora::service {

namespace {

// Past this many tracked keys, the ones whose bucket is full again are forgotten.
constexpr qsizetype kPruneAbove = 4096;

} // namespace

RateLimiter::RateLimiter(RateLimit limit, Clock clock) : m_limit(limit), m_clock(std::move(clock))
{
    m_limit.burst = std::max(m_limit.burst, 1);
    // Example: a burst of 5 over 60000 ms gives an interval of 12000 ms per regained action; a
    // window shorter than burst milliseconds still gets 1 ms.
    m_intervalMs = std::max<qint64>(m_limit.window.count() / m_limit.burst, 1);
    if (!m_clock) {
        // Held through a shared pointer, so every copy of the clock reads the same start time.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

qint64 RateLimiter::waitMs(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return waitLocked(key);
}

qint64 RateLimiter::waitLocked(const QString &key) const
{
    const auto it = m_fullAtMs.constFind(key);
    if (it == m_fullAtMs.cend())
        return 0;
    // One action is free once the bucket is no more than burst - 1 intervals from full.
    const qint64 freeAt = *it - (m_limit.burst - 1) * m_intervalMs;
    return std::max<qint64>(freeAt - m_clock(), 0);
}

qint64 RateLimiter::take(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (const qint64 wait = waitLocked(key); wait > 0)
        return wait;
    chargeLocked(key);
    return 0;
}

void RateLimiter::charge(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    chargeLocked(key);
}

void RateLimiter::chargeLocked(const QString &key)
{
    const qint64 now = m_clock();
    if (m_fullAtMs.size() > kPruneAbove)
        m_fullAtMs.removeIf([now](const auto &entry) { return entry.value() <= now; });
    qint64 &fullAt = m_fullAtMs[key];
    // A missing key reads as 0, so taking the max with now starts from a full bucket; the min caps
    // the debt at burst intervals ahead of now.
    fullAt = std::min(std::max(fullAt, now) + m_intervalMs, now + m_limit.burst * m_intervalMs);
}

void RateLimiter::giveBack(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (!m_fullAtMs.contains(key))
        return;
    qint64 &fullAt = m_fullAtMs[key];
    fullAt -= m_intervalMs;
    // The entry is dropped once the bucket is full again, which keeps the rule that no entry means
    // full.
    if (fullAt <= m_clock())
        m_fullAtMs.remove(key);
}

void RateLimiter::reset(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_fullAtMs.remove(key);
}

WriteLimits::WriteLimits(const ServiceOptions &options)
    : registrations(options.registrationLimit, options.clock), messages(options.messageLimit, options.clock),
      friendRequests(options.friendRequestLimit, options.clock),
      friendRequestPairs(options.friendRequestPairLimit, options.clock),
      servers(options.serverCreationLimit, options.clock), invites(options.inviteLimit, options.clock),
      uploads(options.uploadLimit, options.clock)
{
}

void requireWithinLimit(RateLimiter &limiter, const QString &key)
{
    if (const qint64 wait = limiter.take(key); wait > 0)
        throw ApiError::rateLimited(retryAfterSeconds(wait));
}

int retryAfterSeconds(qint64 waitMs)
{
    // Rounds up to whole seconds with a floor of 1: 1500 ms gives 2, and 0 gives 1.
    return int(std::max<qint64>((waitMs + 999) / 1000, 1));
}

} // namespace parlora::service
