// Start-up of the real executable: time from process start to the first frame past
// the update gate, and the peak resident set size at that moment. Runs offscreen, and
// under X11 when DISPLAY is set.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

namespace {

// Returns the path in the environment variable read here when it is set and non-empty; otherwise
// it returns a path two directories above the bench binary's own directory.
QString executable()
{
    const QByteArray path = qgetenv("PARLORA_EXECUTABLE");
    return path.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../../host/parlora")
                          : QString::fromLocal8Bit(path);
}

// Peak RSS (VmHWM) of a running process in kB.
long peakRssKb(qint64 pid)
{
    // This reads the kernel's status file for the child process. It returns -1 when the file
    // cannot be opened, for example once the process is gone, or when it has no VmHWM line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The value follows the six-character "VmHWM:" prefix as padded text such as "  123456 kB", so
    // after trimming, the first space-separated token is the number of kB.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void runStartup(benchmark::State &state, const QString &platform)
{
    // The X11 variant cannot start without a display, so it reports an error instead of timing a
    // launch that would fail.
    if (platform == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("DISPLAY is not set");
        return;
    }
    double peakTotalMb = 0;
    long runs = 0;
    for (auto _ : state) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // Asks the app to print a marker at its first frame. The loop below waits for the text
        // "first-frame" on standard output.
        env.insert(QStringLiteral("PARLORA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        process.start(executable(), {});
        QByteArray out;
        // Reads in waits of up to 5 s until the marker shows up or the process ends. Output is
        // accumulated because the marker may be split across reads.
        while (!out.contains("first-frame") && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(5000);
            out += process.readAllStandardOutput();
        }
        // The time is taken as soon as the marker is seen, so reading RSS and killing the process
        // are not counted.
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!out.contains("first-frame")) {
            state.SkipWithError("the app exited before its first frame");
            return;
        }
        state.SetIterationTime(seconds);
        // RSS must be read while the child still runs, because its status file disappears once it
        // has exited and been reaped.
        peakTotalMb += peakRssKb(process.processId()) / 1024.0;
        ++runs;
        process.kill();
        process.waitForFinished();
    }
    // This is the mean over the runs that reached a frame, or 0 when none did.
    state.counters["peak_rss_MB"] = runs ? peakTotalMb / double(runs) : 0;
}

void BM_StartupOffscreen(benchmark::State &state)
{
    runStartup(state, QStringLiteral("offscreen"));
}
void BM_StartupX11(benchmark::State &state)
{
    runStartup(state, QStringLiteral("xcb"));
}

BENCHMARK(BM_StartupOffscreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartupX11)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
