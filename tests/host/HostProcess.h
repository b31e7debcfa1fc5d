#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Starts the real parlora executable with runtime, data and config folders of its own,
// so that the launches of one test meet each other and nothing else.
class HostProcesses
{
public:
    static QString executable()
    {
        return qEnvironmentVariable("PARLORA_BINARY_DIR") + QStringLiteral("/host/parlora");
    }

    QString runtimeDir() const { return m_runtime.path(); }

    // The environment of a launch on `display` (xcb), or offscreen when empty.
    QProcessEnvironment environment(const QString &display = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        return env;
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments, const QProcessEnvironment &env) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(executable(), arguments);
        return process;
    }

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_data;
    QTemporaryDir m_config;
};

// X11 look-ups through xdotool on a given display.
class XTool
{
public:
    explicit XTool(QString display) : m_display(std::move(display)) {}

    QString run(const QStringList &arguments) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), arguments);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The mapped windows of a process (its tray icon too, once docked).
    QStringList visibleWindows(qint64 pid) const
    {
        return run({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                    QStringLiteral(".*")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The mapped windows of a process large enough to be a main window (not its tray icon).
    QStringList visibleMainWindows(qint64 pid) const
    {
        QStringList found;
        static const QRegularExpression widthPattern(QStringLiteral("WIDTH=(\\d+)"));
        const QStringList ids = visibleWindows(pid);
        for (const QString &id : ids) {
            const QString geometry =
                run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            const QRegularExpressionMatch width = widthPattern.match(geometry);
            if (width.hasMatch() && width.captured(1).toInt() >= 300)
                found << id;
        }
        return found;
    }

    QString activeWindow() const { return run({QStringLiteral("getactivewindow")}); }

    // Closes the main window of a process the way a user does (focus it, then the window
    // manager's Alt+F4), again when a loaded window manager missed the key. True once no
    // main window of the process shows.
    bool closeMainWindow(qint64 pid, int timeoutMs = 20000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const QStringList windows = visibleMainWindows(pid);
            if (windows.isEmpty())
                return true;
            run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.first()});
            run({QStringLiteral("key"), QStringLiteral("alt+F4")});
            for (int i = 0; i < 20 && !visibleMainWindows(pid).isEmpty(); ++i)
                QTest::qWait(100);
        }
        return visibleMainWindows(pid).isEmpty();
    }

private:
    QString m_display;
};
