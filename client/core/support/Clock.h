#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

// Time as the client's timers see it. Stores take a Clock so that tests can drive
// time by hand (ManualClock) instead of waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale.
    virtual qint64 now() const = 0;
    // Runs `callback` once, `delayMs` from now, unless `context` is gone or the timer
    // was cancelled. Returns an id for cancel().
    virtual quint64 schedule(qint64 delayMs, QObject *context, std::function<void()> callback) = 0;
    virtual void cancel(quint64 id) = 0;

    // The process-wide real clock.
    static Clock *system();
};

class SystemClock : public Clock
{
public:
    qint64 now() const override;
    quint64 schedule(qint64 delayMs, QObject *context, std::function<void()> callback) override;
    void cancel(quint64 id) override;

private:
    quint64 m_nextId = 1;
    std::map<quint64, QPointer<QObject>> m_timers;
};

// A clock that only moves when told to.
class ManualClock : public Clock
{
public:
    qint64 now() const override { return m_now; }
    quint64 schedule(qint64 delayMs, QObject *context, std::function<void()> callback) override;
    void cancel(quint64 id) override;
    // Moves time forward, running every timer that falls due in order.
    void advance(qint64 ms);
    int pending() const { return int(m_timers.size()); }

private:
    struct Timer
    {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    qint64 m_now = 0;
    quint64 m_nextId = 1;
    std::map<quint64, Timer> m_timers;
};
