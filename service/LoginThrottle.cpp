/*
 * Implements the sign-in throttle with two RateLimiter instances, one keyed by account and one by
 * address, all guarded by one mutex. admit charges both limiters up front, and recordSuccess,
 * recordFailure or withdraw then settles that charge. A pair that succeeded before is remembered
 * in m_trustedSinceMs. While such a pair has an attempt outstanding past the account limit, it
 * sits in m_trustedInFlight, and every settling call checks that set to learn whether the account
 * was charged.
 */
#include "service/LoginThrottle.h"

namespace parlora::service {

namespace {

// Remembered successful addresses: at most this many, each forgotten after kTrustLifetimeMs.
constexpr qsizetype kMaxTrusted = 65536;
constexpr qint64 kTrustLifetimeMs = 30LL * 24 * 60 * 60 * 1000;

} // namespace

LoginThrottle::LoginThrottle(Limit perAccount, Limit perAddress, Clock clock)
    : m_accounts(perAccount, clock), m_addresses(perAddress, clock)
{
}

// The newline separates the two parts, so different pairs get different keys as long as the
// account contains no newline.
QString LoginThrottle::pairKey(const QString &account, const QString &address)
{
    return account + QLatin1Char('\n') + address;
}

qint64 LoginThrottle::admit(const QString &account, const QString &address)
{
    QMutexLocker lock(&m_mutex);
    if (const qint64 wait = m_addresses.waitMs(address); wait > 0)
        return wait;
    // Past the account limit, the pair is let through only if it succeeded within kTrustLifetimeMs
    // and has no other trusted attempt still open. The address is charged but the account is not.
    if (const qint64 wait = m_accounts.waitMs(account); wait > 0) {
        const QString pair = pairKey(account, address);
        const auto trusted = m_trustedSinceMs.constFind(pair);
        if (trusted == m_trustedSinceMs.cend() || *trusted < m_accounts.now() - kTrustLifetimeMs ||
            m_trustedInFlight.contains(pair))
            return wait;
        // Counted against the account only if it fails.
        m_trustedInFlight.insert(pair);
        m_addresses.charge(address);
        return 0;
    }
    m_accounts.charge(account);
    m_addresses.charge(address);
    return 0;
}

void LoginThrottle::recordSuccess(const QString &account, const QString &address)
{
    QMutexLocker lock(&m_mutex);
    const QString pair = pairKey(account, address);
    // A success past the limit leaves the limit to whoever else is guessing.
    if (!m_trustedInFlight.remove(pair))
        m_accounts.reset(account);
    m_addresses.giveBack(address);
    const qint64 now = m_accounts.now();
    // When the map is full, expired entries are dropped first. If none had expired, all remembered
    // pairs are cleared, so the map never grows past kMaxTrusted.
    if (m_trustedSinceMs.size() >= kMaxTrusted) {
        m_trustedSinceMs.removeIf(
            [now](const auto &entry) { return entry.value() < now - kTrustLifetimeMs; });
        if (m_trustedSinceMs.size() >= kMaxTrusted)
            m_trustedSinceMs.clear();
    }
    m_trustedSinceMs.insert(pair, now);
}

void LoginThrottle::recordFailure(const QString &account, const QString &address)
{
    QMutexLocker lock(&m_mutex);
    const QString pair = pairKey(account, address);
    // A trusted attempt that fails is charged to the account only now. Any failure also ends the
    // pair's trusted standing.
    if (m_trustedInFlight.remove(pair))
        m_accounts.charge(account);
    m_trustedSinceMs.remove(pair);
}

void LoginThrottle::withdraw(const QString &account, const QString &address)
{
    QMutexLocker lock(&m_mutex);
    // Undoes exactly what admit charged: the account only if the attempt was not trusted, and the
    // address always.
    if (!m_trustedInFlight.remove(pairKey(account, address)))
        m_accounts.giveBack(account);
    m_addresses.giveBack(address);
}

} // namespace parlora::service
