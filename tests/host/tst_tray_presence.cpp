#include "HostProcess.h"

#include <QTest>

// Without a system tray (a desktop that offers none) closing the window must end the
// process, and "--hidden" must show the window: nothing else could reach it. Runs the
// real parlora executable on an X server of its own, with a window manager, and starts
// and stops the tray host (trayer) under it.
class TrayPresenceTest : public QObject
{
    Q_OBJECT

    std::vector<std::unique_ptr<QProcess>> m_servers;
    std::unique_ptr<QProcess> m_tray;
    QString m_display;

    std::unique_ptr<QProcess> startOnDisplay(const QString &program, const QStringList &arguments) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        process->setProcessEnvironment(env);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        return process;
    }

    void startTray()
    {
        m_tray =
            startOnDisplay(QStringLiteral("trayer"),
                           {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                            QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(m_tray->waitForStarted());
    }

    void stopTray()
    {
        m_tray->terminate();
        QVERIFY(m_tray->waitForFinished(10000));
        m_tray.reset();
    }

    // Waits until the process logged `line` on standard error, keeping what it read.
    static bool waitForLine(QProcess &process, QByteArray &log, const QByteArray &line, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            log += process.readAllStandardError();
            const qsizetype at = log.indexOf(line);
            if (at >= 0) {
                log.remove(0, at + line.size());
                return true;
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(50);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // The server picks a free display and names it on standard output once it accepts clients.
        auto server = std::make_unique<QProcess>();
        server->setStandardErrorFile(QProcess::nullDevice());
        server->start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        QVERIFY(server->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server->canReadLine(), 20000);
        m_display = QLatin1Char(':') + QString::fromLatin1(server->readLine().trimmed());
        m_servers.push_back(std::move(server));
        m_servers.push_back(startOnDisplay(QStringLiteral("openbox"), {}));
        QVERIFY(m_servers.back()->waitForStarted());
    }

    void cleanupTestCase()
    {
        if (m_tray)
            stopTray();
        for (auto it = m_servers.rbegin(); it != m_servers.rend(); ++it) {
            (*it)->terminate();
            (*it)->waitForFinished(10000);
        }
    }

    void followsTheTrayAsItComesAndGoes()
    {
        HostProcesses processes;
        const XTool x(m_display);
        const auto host = processes.start({QStringLiteral("--hidden")}, processes.environment(m_display));
        QByteArray log;

        // No tray: "--hidden" shows the window anyway.
        QVERIFY2(waitForLine(*host, log, "no system tray is available", 90000), log.constData());
        QTRY_COMPARE_WITH_TIMEOUT(x.visibleMainWindows(host->processId()).size(), 1, 60000);

        // A tray that appears later is noticed; closing then hides into it.
        startTray();
        QVERIFY2(waitForLine(*host, log, "a system tray is available", 20000), log.constData());
        // Its icon docks there first (as a window of its own for a moment).
        QTRY_COMPARE_WITH_TIMEOUT(x.visibleWindows(host->processId()).size(), 2, 20000);
        QTest::qWait(500);
        QVERIFY(x.closeMainWindow(host->processId()));
        // It stays hidden (past a round of the tray watch) and the process runs on.
        QTest::qWait(2500);
        log += host->readAllStandardError();
        QVERIFY2(x.visibleMainWindows(host->processId()).isEmpty(), log.constData());
        QCOMPARE(host->state(), QProcess::Running);

        // The tray goes away while the window is hidden: the window comes back.
        stopTray();
        QVERIFY2(waitForLine(*host, log, "no system tray is available", 20000), log.constData());
        QTRY_COMPARE_WITH_TIMEOUT(x.visibleMainWindows(host->processId()).size(), 1, 20000);

        // Without a tray, closing ends the process.
        QVERIFY(x.closeMainWindow(host->processId()));
        QVERIFY(host->waitForFinished(30000));
        QCOMPARE(host->exitStatus(), QProcess::NormalExit);
        QCOMPARE(host->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TrayPresenceTest)
#include "tst_tray_presence.moc"
