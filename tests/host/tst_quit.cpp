#include "HostApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstring>

// Quitting from the tray ends the process with status 0 even while a command runs.
// The test starts itself again in "child" mode: a host whose command blocks for a
// long time, then the tray's quit item.
namespace {

int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    HostApp host(AppConfig::compiledIn());
    if (host.start({QStringLiteral("parlora"), QStringLiteral("--hidden")}) != 0)
        return 3;
    host.bridge()->registerCommand(
        {QStringLiteral("slow"), {}, CommandThread::Task, [](const QJsonObject &, const CommandContext &ctx) {
             return ctx.runBlocking([] {
                 QThread::sleep(30);
                 return BridgeResult::success();
             });
         }});
    host.bridge()->invoke(QStringLiteral("slow"));
    QTimer::singleShot(200, host.tray(), [&host] { host.tray()->handleMenuAction(QStringLiteral("quit")); });
    return host.exec();
}

} // namespace

class QuitTest : public QObject
{
    Q_OBJECT

private slots:
    void quitEndsTheProcessWhileACommandRuns()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(25000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(timer.elapsed() < 25000);
    }
};

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--child") == 0)
            return runChild(argc, argv);
    }
    QApplication app(argc, argv);
    QuitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit.moc"
