#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>

namespace parlora::service {

// Limits failed sign-ins per account and per client address. Each key may fail `burst`
// times at once and regains one attempt every window / burst (a token bucket kept as the
// time at which it is full again, in whole milliseconds). Only failures use attempts.
class LoginThrottle
{
public:
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    struct Limit
    {
        int burst = 5;
        std::chrono::milliseconds window{std::chrono::minutes(1)};
    };

    LoginThrottle(Limit perAccount, Limit perAddress, Clock clock = {});

    // Milliseconds until both keys allow an attempt; 0 when they do now.
    qint64 waitMs(const QString &account, const QString &address) const;
    void recordFailure(const QString &account, const QString &address);
    // The account starts afresh; the address keeps its count.
    void recordSuccess(const QString &account);

private:
    struct Keys
    {
        Limit limit;
        qint64 intervalMs = 1;
        QHash<QString, qint64> fullAtMs; // no entry: the bucket is full
    };

    static qint64 waitMs(const Keys &keys, const QString &key, qint64 now);
    void recordFailure(Keys &keys, const QString &key, qint64 now);

    Keys m_accounts;
    Keys m_addresses;
    Clock m_clock;
};

} // namespace parlora::service
