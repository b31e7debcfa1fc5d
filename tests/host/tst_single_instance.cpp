#include "HostProcess.h"
#include "bridge/AppConfig.h"
#include "instance/SingleInstance.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

// Two real parlora processes against the test X server (window manager and tray):
// a later launch hands its arguments to the running one and ends.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    HostProcesses m_processes;
    QString m_display;

    QString socketPath() const
    {
        qputenv("XDG_RUNTIME_DIR", m_processes.runtimeDir().toLocal8Bit());
        return SingleInstance::socketPathFor(AppConfig::compiledIn().appId);
    }

    std::unique_ptr<QProcess> launch(const QStringList &arguments) const
    {
        return m_processes.start(arguments, m_processes.environment(m_display));
    }

    // A later launch ends by itself with status 0.
    void handsOver(const QStringList &arguments) const
    {
        const auto later = launch(arguments);
        QVERIFY(later->waitForFinished(90000));
        QCOMPARE(later->exitStatus(), QProcess::NormalExit);
        QCOMPARE(later->exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
        m_display = qEnvironmentVariable("DISPLAY");
    }

    void laterLaunchesReachTheRunningProcess()
    {
        const XTool x(m_display);
        const auto first = launch({QStringLiteral("--hidden")});
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 60000);

        // Autostart at login while it already runs: nothing changes.
        handsOver({QStringLiteral("--hidden")});
        QTest::qWait(1500);
        QVERIFY(x.visibleMainWindows(first->processId()).isEmpty());

        // A launch from the desktop's menu brings the window up, focused.
        handsOver({});
        QTRY_COMPARE_WITH_TIMEOUT(x.visibleMainWindows(first->processId()).size(), 1, 20000);
        const QString window = x.visibleMainWindows(first->processId()).constFirst();
        QTRY_COMPARE_WITH_TIMEOUT(x.activeWindow(), window, 10000);

        // Closed into the tray, then opened by a link.
        QVERIFY(x.closeMainWindow(first->processId()));
        handsOver({QStringLiteral("parlora://invite/abc")});
        QTRY_COMPARE_WITH_TIMEOUT(x.visibleMainWindows(first->processId()).size(), 1, 20000);

        QCOMPARE(first->state(), QProcess::Running);
        first->terminate();
        QVERIFY(first->waitForFinished(20000));
    }

    void aCrashedProcessLeavesNoBlockingSocket()
    {
        const XTool x(m_display);
        const auto crashed = launch({QStringLiteral("--hidden")});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 60000);
        crashed->kill();
        QVERIFY(crashed->waitForFinished(20000));
        QVERIFY(QFileInfo::exists(socketPath()));

        // Two launches at once after the crash: exactly one runs, the other hands over.
        const auto a = launch({});
        const auto b = launch({});
        QVERIFY(a->waitForStarted() && b->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning,
                                 90000);
        QProcess *ended = a->state() == QProcess::NotRunning ? a.get() : b.get();
        QProcess *running = ended == a.get() ? b.get() : a.get();
        QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(x.visibleMainWindows(running->processId()).size(), 1, 60000);
        QTest::qWait(500);
        QCOMPARE(running->state(), QProcess::Running);

        // And it listens.
        handsOver({QStringLiteral("--hidden")});
        running->terminate();
        QVERIFY(running->waitForFinished(20000));
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
