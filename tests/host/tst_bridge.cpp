/*
 * Exercises HostBridge through its public calls: commands registered with typed argument schemas
 * and invoked through a QFuture, events fanned out to listeners, and channels that carry messages
 * from a running command back to a receiver. Every slot that needs a bridge builds its own, so no
 * registration or listener leaks between tests. Answers are awaited by pumping this thread's event
 * loop, because callbacks and events come back on the thread that asked. Argument checks are
 * tested both through invoke, where a refusal must keep the handler from running, and directly
 * through the static checkArguments.
 */
#include "bridge/HostBridge.h"

#include <QJsonArray>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

class BridgeTest : public QObject
{
    Q_OBJECT

private:
    // Runs this thread's event loop in 10 ms slices until the future finishes, instead of blocking
    // in result(), so anything the bridge queues onto this thread can still be delivered while the
    // test waits.
    static BridgeResult wait(QFuture<BridgeResult> future)
    {
        while (!future.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return future.result();
    }

private slots:
    // Nothing is registered under this name, so the bridge can only refuse it; the error must name
    // the command that was asked for.
    void unknownCommandIsRefusedWithoutRunning()
    {
        HostBridge bridge;
        const BridgeResult result = wait(bridge.invoke(QStringLiteral("install_app_update")));
        QVERIFY(!result.ok);
        QVERIFY(result.error.contains(QLatin1String("install_app_update")));
    }

    // Every row starts from one object that matches the schema registered in argumentShapes and
    // changes a single key. The rows pin the rules: a missing or mistyped value is refused, a null
    // for a Bool is refused, a StringMap needs string values, a ByteList needs whole numbers from
    // 0 to 255 (so 256 and 1.5 both fail), and keys the schema does not name are ignored.
    void argumentShapes_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<bool>("accepted");
        const QJsonObject good{{"url", "https://x"},
                               {"fields", QJsonObject{{"k", "v"}}},
                               {"fileBytes", QJsonArray{0, 255}},
                               {"flag", true}};
        QTest::newRow("complete") << good << true;
        QJsonObject missing = good;
        missing.remove("url");
        QTest::newRow("missing string") << missing << false;
        QJsonObject wrongType = good;
        wrongType["url"] = 5;
        QTest::newRow("number for string") << wrongType << false;
        QJsonObject nullValue = good;
        nullValue["flag"] = QJsonValue::Null;
        QTest::newRow("null for bool") << nullValue << false;
        QJsonObject badMap = good;
        badMap["fields"] = QJsonObject{{"k", 1}};
        QTest::newRow("non-string field value") << badMap << false;
        QJsonObject badBytes = good;
        badBytes["fileBytes"] = QJsonArray{0, 256};
        QTest::newRow("byte out of range") << badBytes << false;
        QJsonObject fraction = good;
        fraction["fileBytes"] = QJsonArray{1.5};
        QTest::newRow("fractional byte") << fraction << false;
        QJsonObject extra = good;
        extra["unexpected"] = "ignored";
        QTest::newRow("extra key ignored") << extra << true;
    }

    // Counts handler runs so that a refused call shows zero runs, proving the arguments are
    // checked before the handler is started.
    void argumentShapes()
    {
        QFETCH(QJsonObject, args);
        QFETCH(bool, accepted);
        HostBridge bridge;
        // Atomic because a Task handler runs on another thread than the test, as
        // commandsRunOnTheirThreads shows.
        std::atomic<int> runs{0};
        bridge.registerCommand({QStringLiteral("cmd"),
                                {{"url", ArgType::String},
                                 {"fields", ArgType::StringMap},
                                 {"fileBytes", ArgType::ByteList},
                                 {"flag", ArgType::Bool}},
                                CommandThread::Task,
                                [&runs](const QJsonObject &, const CommandContext &) {
                                    ++runs;
                                    return BridgeResult::success(QStringLiteral("done"));
                                }});
        const BridgeResult result = wait(bridge.invoke(QStringLiteral("cmd"), args));
        QCOMPARE(result.ok, accepted);
        QCOMPARE(runs.load(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(result.value.toString(), QStringLiteral("done"));
        else
            QVERIFY(result.error.startsWith(QLatin1String("invalid args")));
    }

    // File contents cross the bridge as bytes beside the JSON; the handler reads the same
    // bytes either way, and a missing byte argument is refused like any other.
    void byteArguments()
    {
        HostBridge bridge;
        bridge.registerCommand({QStringLiteral("cmd"),
                                {{"fileBytes", ArgType::ByteList}},
                                CommandThread::Task,
                                [](const QJsonObject &args, const CommandContext &ctx) {
                                    return BridgeResult::success(QString::fromLatin1(
                                        ctx.bytes(args, QStringLiteral("fileBytes")).toHex()));
                                }});
        const QByteArray bytes("\x00\x01\xff", 3);
        // The bytes go in invoke's third argument beside empty JSON arguments and still satisfy
        // the ByteList entry; ctx.bytes hands back 00 01 ff, which hex-encodes to "0001ff".
        QCOMPARE(wait(bridge.invoke(QStringLiteral("cmd"), {}, {{"fileBytes", bytes}})).value.toString(),
                 "0001ff");
        // The same three bytes sent as a JSON number list reach the handler unchanged, giving the
        // same hex text.
        QCOMPARE(wait(bridge.invoke(QStringLiteral("cmd"), {{"fileBytes", QJsonArray{0, 1, 255}}}))
                     .value.toString(),
                 "0001ff");
        // Bytes under another name leave "fileBytes" missing, so the call is refused like any
        // other missing argument.
        QVERIFY(!wait(bridge.invoke(QStringLiteral("cmd"), {}, {{"otherBytes", bytes}})).ok);
    }

    // A channel id must be a whole positive number that fits in qint64. 2^53 and
    // 9223372036854774784 (2^63 − 1024, the largest double below 2^63) pass; 2^63 itself, 1e300,
    // zero, −3, 2.5 and a numeric string are refused.
    void channelIdentifiers_data()
    {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("first") << QJsonValue(1) << true;
        QTest::newRow("2^53") << QJsonValue(9007199254740992.0) << true;
        QTest::newRow("largest double below 2^63") << QJsonValue(9223372036854774784.0) << true;
        QTest::newRow("2^63") << QJsonValue(9223372036854775808.0) << false;
        QTest::newRow("far beyond") << QJsonValue(1e300) << false;
        QTest::newRow("zero") << QJsonValue(0) << false;
        QTest::newRow("negative") << QJsonValue(-3) << false;
        QTest::newRow("fraction") << QJsonValue(2.5) << false;
        QTest::newRow("text") << QJsonValue(QStringLiteral("7")) << false;
    }

    void channelIdentifiers()
    {
        QFETCH(QJsonValue, id);
        QFETCH(bool, accepted);
        // checkArguments is static and needs no bridge; an empty string means the arguments match,
        // and a refusal names "an event channel".
        const QString error = HostBridge::checkArguments(
            QStringLiteral("register"), {{QStringLiteral("handler"), ArgType::Channel}}, {{"handler", id}});
        QCOMPARE(error.isEmpty(), accepted);
        if (!accepted)
            QVERIFY(error.contains(QLatin1String("an event channel")));
    }

    // The handler blocks on the semaphore, so both calls are still running when the first asker is
    // destroyed; only then does release(2) let both finish. The answer for a destroyed context
    // object must be dropped rather than delivered.
    void completionSkipsAnAskerThatIsGone()
    {
        HostBridge bridge;
        QSemaphore gate;
        bridge.registerCommand({QStringLiteral("slow"),
                                {},
                                CommandThread::Task,
                                [&gate](const QJsonObject &, const CommandContext &) {
                                    gate.acquire();
                                    return BridgeResult::success(QStringLiteral("late"));
                                }});
        // Two askers of one running command; the first (a client generation rebuilt
        // meanwhile) is gone before the answer arrives.
        auto gone = std::make_unique<QObject>();
        QObject living;
        int goneAnswers = 0;
        QList<BridgeResult> answers;
        QThread *answeredOn = nullptr;
        // This overload takes a context object and a callback instead of returning a future.
        bridge.invoke(QStringLiteral("slow"), {}, gone.get(), [&](const BridgeResult &) { ++goneAnswers; });
        bridge.invoke(QStringLiteral("slow"), {}, &living, [&](const BridgeResult &result) {
            answers << result;
            answeredOn = QThread::currentThread();
        });
        // Destroyed before the gate opens, so its answer can only arrive after it is gone.
        gone.reset();
        gate.release(2);
        // Returns true once the running commands have finished within the 10 s limit.
        QVERIFY(bridge.waitForCommands(10000));
        QTRY_COMPARE(answers.size(), 1);
        // Leaves a short window in which a stray answer to the destroyed asker would show before
        // its count is checked.
        QTest::qWait(20);
        QCOMPARE(goneAnswers, 0);
        QCOMPARE(answers.first().value.toString(), QStringLiteral("late"));
        // The callback runs on the test thread, although the handler ran elsewhere.
        QCOMPARE(answeredOn, QThread::currentThread());
    }

    // Three threads must be distinct: a Task handler runs off the GUI thread, and runBlocking runs
    // its function on yet another thread and passes its result through, here a failure whose
    // non-ASCII text must arrive intact. A Gui command runs on the thread that calls invoke here.
    void commandsRunOnTheirThreads()
    {
        HostBridge bridge;
        QThread *gui = QThread::currentThread();
        std::atomic<QThread *> taskThread{nullptr}, blockingThread{nullptr}, syncThread{nullptr};
        bridge.registerCommand({QStringLiteral("async"),
                                {},
                                CommandThread::Task,
                                [&](const QJsonObject &, const CommandContext &ctx) {
                                    taskThread = QThread::currentThread();
                                    return ctx.runBlocking([&] {
                                        blockingThread = QThread::currentThread();
                                        return BridgeResult::failure(QStringLiteral("Türkçe hata"));
                                    });
                                }});
        bridge.registerCommand({QStringLiteral("sync"),
                                {},
                                CommandThread::Gui,
                                [&](const QJsonObject &, const CommandContext &) {
                                    syncThread = QThread::currentThread();
                                    return BridgeResult::success();
                                }});
        const BridgeResult async = wait(bridge.invoke(QStringLiteral("async")));
        QVERIFY(!async.ok);
        QCOMPARE(async.error, QStringLiteral("Türkçe hata"));
        QVERIFY(taskThread.load() && taskThread.load() != gui);
        QVERIFY(blockingThread.load() && blockingThread.load() != gui &&
                blockingThread.load() != taskThread.load());
        QVERIFY(wait(bridge.invoke(QStringLiteral("sync"))).ok);
        QCOMPARE(syncThread.load(), gui);
    }

    // Two listeners on one event name each get every event, while a listener on another name gets
    // none; stopping one handle ends only that listener.
    void eventsReachListenersUntilStopped()
    {
        HostBridge bridge;
        QList<QJsonValue> first, second;
        ListenHandle a = bridge.listen(QStringLiteral("parlora://tray-action"), this,
                                       [&](const QJsonValue &v) { first << v; });
        ListenHandle b = bridge.listen(QStringLiteral("parlora://tray-action"), this,
                                       [&](const QJsonValue &v) { second << v; });
        ListenHandle other =
            bridge.listen(QStringLiteral("other"), this, [&](const QJsonValue &v) { first << v; });
        // Emitted from a pool thread, delivered on ours.
        QThread *worker =
            QThread::create([&] { bridge.emitEvent(QStringLiteral("parlora://tray-action"), 1); });
        // emitEvent is called from a plain thread that is joined and deleted at once; QTRY then
        // waits for delivery through this thread's event loop.
        worker->start();
        worker->wait();
        delete worker;
        QTRY_COMPARE(first.size(), 1);
        QCOMPARE(second.size(), 1);
        // After stop only the first listener sees the second event, and the handle reports itself
        // inactive.
        b.stop();
        bridge.emitEvent(QStringLiteral("parlora://tray-action"), 2);
        QTRY_COMPARE(first.size(), 2);
        QCOMPARE(second.size(), 1);
        QVERIFY(!b.isActive());
    }

    // createChannel ties an id to a receiver here; the command gets the id as a JSON number (a
    // double), converts it back to qint64 and sends an object through it.
    void channelsCarryMessagesBackFromACommand()
    {
        HostBridge bridge;
        QList<QJsonValue> received;
        const qint64 channel = bridge.createChannel(this, [&](const QJsonValue &v) { received << v; });
        bridge.registerCommand({QStringLiteral("register"),
                                {{"handler", ArgType::Channel}},
                                CommandThread::Task,
                                [](const QJsonObject &args, const CommandContext &ctx) {
                                    ctx.sendToChannel(qint64(args.value("handler").toDouble()),
                                                      QJsonObject{{"state", "pressed"}});
                                    return BridgeResult::success();
                                }});
        QVERIFY(wait(bridge.invoke(QStringLiteral("register"), {{"handler", double(channel)}})).ok);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().toObject().value("state").toString(), QStringLiteral("pressed"));
        // Once the channel is closed, sending on its id returns false.
        bridge.closeChannel(channel);
        QVERIFY(!bridge.sendToChannel(channel, 1));
    }
};

// Runs the tests under a QCoreApplication, without a widget application.
QTEST_GUILESS_MAIN(BridgeTest)
#include "tst_bridge.moc"
