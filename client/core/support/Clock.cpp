/*
 * Provides a shared real-time clock and a manually driven clock behind the same schedule and
 * cancel calls, each returning increasing ids for one-shot callbacks. SystemClock backs each
 * callback with a single-shot QTimer parented to the context object and tracks it by id until it
 * fires or is cancelled. ManualClock only records due times and runs them from advance().
 */
#include "support/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

Clock *Clock::system()
{
    static SystemClock clock;
    return &clock;
}

qint64 SystemClock::now() const
{
    // The function-local static starts on the first call, so now() counts milliseconds from the
    // first reading and is shared by every SystemClock.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

quint64 SystemClock::schedule(qint64 delayMs, QObject *context, std::function<void()> callback)
{
    const quint64 id = m_nextId++;
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    m_timers[id] = timer;
    QObject::connect(timer, &QTimer::timeout, context, [this, id, timer, callback = std::move(callback)] {
        m_timers.erase(id);
        timer->deleteLater();
        callback();
    });
    // The delay is clamped to 0..INT_MAX milliseconds because QTimer takes an int, so a negative
    // delay fires as soon as the event loop runs timers.
    timer->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancel(quint64 id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    if (it->second)
        it->second->deleteLater();
    m_timers.erase(it);
}

quint64 ManualClock::schedule(qint64 delayMs, QObject *context, std::function<void()> callback)
{
    const quint64 id = m_nextId++;
    m_timers[id] = Timer{m_now + qMax<qint64>(0, delayMs), context, std::move(callback)};
    return id;
}

void ManualClock::cancel(quint64 id)
{
    m_timers.erase(id);
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    for (;;) {
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            // Each pass picks the earliest due timer within the target, with ties going to the
            // first in iteration order. It sets now to that timer's due time before the callback
            // runs, so a timer scheduled by a callback and due before the target also runs in this
            // advance.
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_timers.end())
            break;
        Timer timer = std::move(next->second);
        m_timers.erase(next);
        m_now = timer.due;
        // A timer whose context is null is removed without running its callback.
        if (timer.context)
            timer.callback();
    }
    m_now = target;
}
