#include "service/LoginThrottle.h"

#include <QElapsedTimer>

#include <algorithm>

namespace parlora::service {

namespace {

// Past this many tracked keys, the ones whose bucket is full again are forgotten.
constexpr qsizetype kPruneAbove = 4096;

} // namespace

LoginThrottle::LoginThrottle(Limit perAccount, Limit perAddress, Clock clock) : m_clock(std::move(clock))
{
    for (auto [keys, limit] : {std::pair{&m_accounts, perAccount}, std::pair{&m_addresses, perAddress}}) {
        limit.burst = std::max(limit.burst, 1);
        keys->limit = limit;
        keys->intervalMs = std::max<qint64>(limit.window.count() / limit.burst, 1);
    }
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

qint64 LoginThrottle::waitMs(const Keys &keys, const QString &key, qint64 now)
{
    const auto it = keys.fullAtMs.constFind(key);
    if (it == keys.fullAtMs.cend())
        return 0;
    // One attempt is free once the bucket is no more than burst - 1 intervals from full.
    const qint64 freeAt = *it - (keys.limit.burst - 1) * keys.intervalMs;
    return std::max<qint64>(freeAt - now, 0);
}

qint64 LoginThrottle::waitMs(const QString &account, const QString &address) const
{
    const qint64 now = m_clock();
    return std::max(waitMs(m_accounts, account, now), waitMs(m_addresses, address, now));
}

void LoginThrottle::recordFailure(Keys &keys, const QString &key, qint64 now)
{
    if (keys.fullAtMs.size() > kPruneAbove)
        keys.fullAtMs.removeIf([now](const auto &entry) { return entry.value() <= now; });
    qint64 &fullAt = keys.fullAtMs[key];
    fullAt = std::max(fullAt, now) + keys.intervalMs;
}

void LoginThrottle::recordFailure(const QString &account, const QString &address)
{
    const qint64 now = m_clock();
    recordFailure(m_accounts, account, now);
    recordFailure(m_addresses, address, now);
}

void LoginThrottle::recordSuccess(const QString &account)
{
    m_accounts.fullAtMs.remove(account);
}

} // namespace parlora::service
