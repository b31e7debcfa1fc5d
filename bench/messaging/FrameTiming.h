#pragma once

// The frame-timing harness of the timeline benchmarks: memory figures, frame waits, the
// flick to the top of a list with the time between frames, the busy part of each frame
// and the main thread's processor time per frame.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <malloc.h>
#include <vector>

namespace frametiming {

struct Memory
{
    double rssMiB = 0;
    double peakRssMiB = 0; // the process's highest resident size so far
    double heapMiB = 0;    // in use by malloc
};

// Freed memory is handed back first, as the app does after start-up.
inline Memory memoryNow()
{
    malloc_trim(0);
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                m.rssMiB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
            else if (line.startsWith("VmHWM:"))
                m.peakRssMiB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    const struct mallinfo2 info = mallinfo2();
    m.heapMiB = double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    return m;
}

inline qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline void waitFrames(QQuickWindow *window, int frames)
{
    QEventLoop loop;
    int left = frames;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (--left <= 0)
            loop.quit();
        else
            window->update();
    });
    window->update();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at =
        std::size_t(std::clamp(p * double(values.size() - 1) + 0.5, 0.0, double(values.size() - 1)));
    return values[at];
}

inline QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

inline QString backendName(QQuickWindow *window)
{
    switch (window->rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software:
        return QStringLiteral("software");
    case QSGRendererInterface::OpenGL:
        return QStringLiteral("OpenGL (RHI)");
    case QSGRendererInterface::Vulkan:
        return QStringLiteral("Vulkan (RHI)");
    default:
        return QStringLiteral("other (%1)").arg(int(window->rendererInterface()->graphicsApi()));
    }
}

// One scroll of a list view, a step per frame.
struct Flick
{
    std::vector<double> intervals; // ms between frames
    std::vector<double> busy;      // ms: the step plus polish, sync, render and flush
    std::vector<double> cpu;       // ms of the main thread's processor time per frame
    bool reachedEnd = false;
    double seconds = 0;

    void report(benchmark::State &state, const QString &prefix = {}) const
    {
        const auto name = [&prefix](const char *n) { return (prefix + QLatin1String(n)).toStdString(); };
        state.counters[name("frames")] = double(intervals.size());
        state.counters[name("reached_end")] = reachedEnd ? 1 : 0;
        state.counters[name("scroll_s")] = seconds;
        state.counters[name("frame_median_ms")] = percentile(intervals, 0.5);
        state.counters[name("frame_p99_ms")] = percentile(intervals, 0.99);
        state.counters[name("frame_max_ms")] = percentile(intervals, 1.0);
        state.counters[name("busy_median_ms")] = percentile(busy, 0.5);
        state.counters[name("busy_p99_ms")] = percentile(busy, 0.99);
        state.counters[name("cpu_median_ms")] = percentile(cpu, 0.5);
        state.counters[name("cpu_p99_ms")] = percentile(cpu, 0.99);
    }
};

// Moves `list` (a ListView) by `step` pixels per frame that reaches the screen, upwards
// (step > 0) to its beginning or downwards (step < 0) to its end, at most `frameCap`
// frames; each frame shows the previous step.
inline Flick flick(QQuickWindow *window, QQuickItem *list, qreal step, int frameCap)
{
    Flick out;
    const bool up = step > 0;
    qint64 lastCpu = threadCpuNs();
    QElapsedTimer clock;
    clock.start();
    qint64 lastSwap = -1;
    qint64 stepTook = 0;
    qint64 frameStart = -1;
    QEventLoop loop;
    const auto startFrame = QObject::connect(
        window, &QQuickWindow::afterAnimating, &loop, [&] { frameStart = clock.nsecsElapsed(); },
        Qt::DirectConnection);
    const auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastSwap >= 0) {
            out.intervals.push_back(double(now - lastSwap) / 1e6);
            out.busy.push_back(double(stepTook + (frameStart >= 0 ? now - frameStart : 0)) / 1e6);
            const qint64 cpuNow = threadCpuNs();
            out.cpu.push_back(double(cpuNow - lastCpu) / 1e6);
            lastCpu = cpuNow;
        }
        lastSwap = now;
        if (out.cpu.empty())
            lastCpu = threadCpuNs();
        if (out.reachedEnd || int(out.intervals.size()) >= frameCap) {
            loop.quit();
            return;
        }
        const qint64 before = clock.nsecsElapsed();
        const qreal y = list->property("contentY").toReal();
        if (up) {
            const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
            list->setProperty("contentY", std::max(top, y - step));
            out.reachedEnd = list->property("atYBeginning").toBool();
        } else {
            const qreal bottom = list->property("originY").toReal() +
                                 list->property("contentHeight").toReal() +
                                 list->property("bottomMargin").toReal() - list->height();
            list->setProperty("contentY", std::min(bottom, y - step));
            out.reachedEnd = list->property("atYEnd").toBool();
        }
        stepTook = clock.nsecsElapsed() - before;
    });
    window->update();
    loop.exec();
    QObject::disconnect(startFrame);
    QObject::disconnect(swapped);
    out.seconds = double(clock.nsecsElapsed()) / 1e9;
    return out;
}

} // namespace frametiming
