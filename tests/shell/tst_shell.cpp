/*
 * Tests the client shell's parts one at a time and then the startup stages driven through
 * ClientApp. Toast and update-check timing use a ManualClock, passed to ToastStore or as the
 * fourth ClientEnvironment field, so timers fire only when the test advances the clock, never with
 * wall time. ContentPolicy is checked as a pure function and then inside a QML engine against a
 * loopback ImageServer, whose request counter shows whether a refused load ever reached the
 * network. ClientApp tests build a real QQuickWindow and optionally a HostBridge, then look up
 * screens by objectName in rootItem(). One test swaps the process-wide i18n dictionary and
 * restores it before any check can return early.
 */
#include "bridge/HostBridge.h"
#include "i18n/Localisation.h"
#include "realtime/ConnectionStore.h"
#include "session/CredentialStore.h"
#include "shell/ClientApp.h"
#include "shell/ContentPolicy.h"
#include "shell/InteractionBlocker.h"
#include "shell/ToastStore.h"
#include "shell/WindowControls.h"
#include "shell/WorkspaceStore.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Image.status values.
constexpr int kImageReady = 1;
constexpr int kImageError = 3;

// Collects the messages in model order, so one QCOMPARE checks both which toasts remain and their
// order.
QStringList messages(const ToastStore &store)
{
    QStringList list;
    for (const auto &toast : store.toasts())
        list << toast.message;
    return list;
}

// Starts from the compiled-in config but pins the web origin and turns development mode off, so
// policy and startup results don't depend on how the test binary was built.
AppConfig testConfig()
{
    AppConfig config = AppConfig::compiledIn();
    config.webOrigin = QUrl(QStringLiteral("https://parlora.example"));
    config.developmentBuild = false;
    return config;
}

// A one-shot HTTP server on loopback answering every request with a small PNG.
class ImageServer : public QTcpServer
{
public:
    // Port 0 lets the system pick a free port; tests read it back through serverPort() to build
    // their URLs.
    ImageServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The request body is not parsed: each readyRead is counted and answered.
                    // Counting comes before the reply, so a zero count after a refused load proves
                    // no bytes arrived.
                    ++requests;
                    QImage image(4, 4, QImage::Format_ARGB32);
                    image.fill(Qt::red);
                    QByteArray png;
                    QBuffer buffer(&png);
                    image.save(&buffer, "PNG");
                    // Content-Length and Connection: close both mark where the body ends; the
                    // socket is closed right after writing so the image loader sees a finished
                    // reply.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: "
                                  "close\r\nContent-Length: " +
                                  QByteArray::number(png.size()) + "\r\n\r\n" + png);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // Read by the image test: it must stay 0 for the refused origin and reach 1 for the allowed
    // one.
    int requests = 0;
};

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT

private slots:
    // Each toast keeps its own four-second timer from when it was added. Trace: first at t=0,
    // second and third at t=1500; at t=3999 all three remain, at t=4000 only first leaves. Third
    // leaves at 1500+4000=5500, which is why 1499 more ms keep it and one more removes it.
    void toastsLeaveFourSecondsAfterTheirOwnStart()
    {
        ManualClock clock;
        ToastStore store(&clock);
        QAbstractItemModelTester tester(&store, QAbstractItemModelTester::FailureReportingMode::QtTest);
        store.success(QStringLiteral("first"));
        clock.advance(1500);
        const QString second = store.error(QStringLiteral("second"));
        store.add(QStringLiteral("third"), ToastStore::Kind(3)); // not a kind: shown as info
        QCOMPARE(messages(store), (QStringList{"first", "second", "third"}));
        QCOMPARE(store.toasts().at(2).kind, ToastStore::Info);
        // The icon role maps success to OK, error to ! and info, including the out-of-range kind,
        // to i.
        QCOMPARE(store.data(store.index(0), ToastStore::IconRole).toString(), QStringLiteral("OK"));
        QCOMPARE(store.data(store.index(1), ToastStore::IconRole).toString(), QStringLiteral("!"));
        QCOMPARE(store.data(store.index(2), ToastStore::IconRole).toString(), QStringLiteral("i"));
        clock.advance(2499);
        QCOMPARE(store.count(), 3);
        clock.advance(1);
        QCOMPARE(messages(store), (QStringList{"second", "third"}));
        // Clicking one removes only that one; its timer no longer fires.
        store.remove(second);
        QCOMPARE(messages(store), QStringList{"third"});
        clock.advance(1499);
        QCOMPARE(store.count(), 1);
        clock.advance(1);
        QCOMPARE(store.count(), 0);
        // No timer is left queued, so removing second by hand also dropped its pending expiry.
        QCOMPARE(clock.pending(), 0);
    }

    // Equal text and kind still yield two toasts with distinct ids.
    void equalToastsAreNotMerged()
    {
        ManualClock clock;
        ToastStore store(&clock);
        const QString a = store.info(QStringLiteral("same"));
        const QString b = store.info(QStringLiteral("same"));
        QVERIFY(a != b);
        QCOMPARE(store.count(), 2);
        // Ids use only digits and lowercase letters, as the pattern requires from first to last
        // character.
        static const QRegularExpression idPattern(QStringLiteral("^[0-9a-z]+$"));
        QVERIFY(idPattern.match(a).hasMatch());
    }

    // The workspace defaults to server, and an unknown name leaves the current one unchanged.
    // Picking a conversation clears the friend, and picking a direct contact clears the
    // conversation.
    void workspaceSelectionsClearEachOther()
    {
        WorkspaceStore ws;
        QCOMPARE(ws.activeWorkspace(), QStringLiteral("server"));
        ws.setActiveWorkspace(QStringLiteral("friends"));
        ws.setActiveWorkspace(QStringLiteral("elsewhere"));
        QCOMPARE(ws.activeWorkspace(), QStringLiteral("friends"));
        ws.setSelectedFriendId(QStringLiteral("f1"));
        ws.setSelectedConversationId(QStringLiteral("c1"));
        QCOMPARE(ws.selectedFriendId(), QString());
        ws.setSelectedDirectContact({{"userId", "u1"}, {"directConversationId", QVariant()}});
        QCOMPARE(ws.selectedConversationId(), QString());
        // Only a direct conversation id for the selected contact's user counts: u2 is ignored,
        // while u1 sets both the selected conversation and the contact's directConversationId.
        ws.updateSelectedDirectConversationId(QStringLiteral("u2"), QStringLiteral("c9"));
        QCOMPARE(ws.selectedConversationId(), QString());
        ws.updateSelectedDirectConversationId(QStringLiteral("u1"), QStringLiteral("c9"));
        QCOMPARE(ws.selectedConversationId(), QStringLiteral("c9"));
        QCOMPARE(ws.selectedDirectContact().value("directConversationId").toString(), QStringLiteral("c9"));
        // reset goes back to the defaults: server workspace and no direct contact.
        ws.reset();
        QCOMPARE(ws.activeWorkspace(), QStringLiteral("server"));
        QVERIFY(ws.selectedDirectContact().isEmpty());
    }

    // Sign-out must clear every subsystem that ServersModule reaches. The first checks show
    // ServersModule holds the same notification and voice instances that ClientApp exposes, so
    // clearing through one is visible through the other.
    void signOutEmptiesTheSubsystems()
    {
        ClientEnvironment env{testConfig(), nullptr, nullptr, nullptr};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        ClientApp app(env);
        QCOMPARE(app.servers()->notifications(), app.notifications());
        QCOMPARE(app.servers()->voice(), app.voice());

        Server server;
        server.id = QStringLiteral("s1");
        Channel channel;
        channel.id = QStringLiteral("c1");
        channel.serverId = server.id;
        ServerStore *store = app.servers()->store();
        store->setServers({server});
        Channel voiceChannel = channel;
        voiceChannel.id = QStringLiteral("v1");
        voiceChannel.type = ChannelType::Voice;
        store->setChannels(server.id, {voiceChannel, channel});
        store->setActiveServer(server.id);
        // v1 is listed first, yet the active channel is c1: setActiveServer did not take the first
        // channel in the list.
        QCOMPARE(store->activeChannelId(), channel.id);
        // Puts notification and unread state in place so the checks after logout show it was
        // emptied, not just never set.
        app.notifications()->notifications()->applyCenterSnapshot({}, {}, 3);
        app.notifications()->unread()->incrementFromMessage(channel.id, QStringLiteral("m1"), {});
        // The voice session learns the channel's server from the store.
        app.voice()->store()->setActiveChannel(voiceChannel.id);
        // inChannelOfServer is true although setActiveChannel got only a channel id, so the server
        // came from the ServerStore data set above.
        QVERIFY(app.voice()->session()->inChannelOfServer(server.id));
        QSignalSpy moduleReset(app.servers(), &ServersModule::wasReset);

        // The logout coroutine is awaited to completion here; wasReset must fire exactly once, and
        // every check below reads the same store pointer taken before sign-out.
        QCoro::waitFor(app.session()->logout());
        QCOMPARE(moduleReset.size(), 1);
        QCOMPARE(store->serverCount(), 0);
        QVERIFY(store->channels(server.id).isEmpty());
        QVERIFY(store->activeServerId().isEmpty());
        QVERIFY(store->activeChannelId().isEmpty());
        QCOMPARE(app.notifications()->notifications()->unreadCount(), 0);
        QCOMPARE(app.notifications()->unread()->totalCount(), 0);
        QCOMPARE(app.voice()->store()->activeScope(), VoiceStore::Scope::None);
        QVERIFY(app.servers()->currentUserId().isEmpty());
    }

    // Setting an entry for a user already typing replaces its fields and moves it to the end, so
    // a, b, a yields b then a with username ada2: order follows latest activity, not first
    // appearance.
    void typingEntriesRunInOrderOfLatestActivity()
    {
        ConnectionStore store;
        store.setTyping(QStringLiteral("ch"), {{"userId", "a"}, {"username", "ada"}});
        store.setTyping(QStringLiteral("ch"), {{"userId", "b"}});
        store.setTyping(QStringLiteral("ch"), {{"userId", "a"}, {"username", "ada2"}});
        const auto list = store.typing(QStringLiteral("ch"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).value("userId").toString(), QStringLiteral("b"));
        QCOMPARE(list.at(1).value("username").toString(), QStringLiteral("ada2"));
        store.clearTyping(QStringLiteral("ch"), QStringLiteral("b"));
        QCOMPARE(store.typing(QStringLiteral("ch")).size(), 1);
        store.setStatus(ConnectionStore::Connected);
        store.setLatency(42);
        QCOMPARE(store.status(), ConnectionStore::Connected);
        // reset clears status, latency and typing together; latencyMs is tested for emptiness, not
        // for zero.
        store.reset();
        QCOMPARE(store.status(), ConnectionStore::Disconnected);
        QVERIFY(!store.latencyMs());
        QVERIFY(store.typing(QStringLiteral("ch")).isEmpty());
    }

    // All moves start from a press at (10,10). The threshold is per axis, not distance: (13,13) is
    // about 4.24 px away yet does not drag, while (14,10) and (10,6) move 4 px on one axis and do.
    // Upward movement counts as much as rightward.
    void dragStartsAtFourPixels_data()
    {
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<bool>("primaryDown");
        QTest::addColumn<bool>("drags");
        QTest::newRow("3 px right") << QPointF(13, 10) << true << false;
        QTest::newRow("3 px diagonal") << QPointF(13, 13) << true << false;
        QTest::newRow("4 px right") << QPointF(14, 10) << true << true;
        QTest::newRow("4 px up") << QPointF(10, 6) << true << true;
        QTest::newRow("button released") << QPointF(20, 20) << false << false;
    }

    void dragStartsAtFourPixels()
    {
        QFETCH(QPointF, to);
        QFETCH(bool, primaryDown);
        QFETCH(bool, drags);
        DragTracker tracker;
        tracker.press({10, 10});
        // move reports true only on the move that starts the drag.
        QCOMPARE(tracker.move(to, primaryDown), drags);
        // Once a drag started (or the button went up) the point is forgotten.
        if (drags || !primaryDown)
            QVERIFY(!tracker.move({40, 40}, true));
        // A release between press and move forgets the start point, so even a far move with the
        // button down does not drag.
        tracker.press({10, 10});
        tracker.release();
        QVERIFY(!tracker.move({40, 40}, true));
    }

    void blockedKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("F5") << int(Qt::Key_F5) << 0 << true;
        QTest::newRow("ctrl+R") << int(Qt::Key_R) << int(Qt::ControlModifier) << true;
        QTest::newRow("F12") << int(Qt::Key_F12) << 0 << true;
        QTest::newRow("ctrl+shift+I")
            << int(Qt::Key_I) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("ctrl+shift+J")
            << int(Qt::Key_J) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("ctrl+U") << int(Qt::Key_U) << int(Qt::ControlModifier) << true;
        QTest::newRow("plain R") << int(Qt::Key_R) << 0 << false;
        QTest::newRow("ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << false;
        QTest::newRow("ctrl+I") << int(Qt::Key_I) << int(Qt::ControlModifier) << false;
    }

    void blockedKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, blocked);
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(InteractionBlocker::isBlocked(event), blocked);
    }

    // Subdomains of the configured origin pass only over https. evilparlora.example is refused, so
    // the match is on whole host labels, not a string suffix. Loopback passes only in development,
    // and file URLs never pass, even in development.
    void remoteOrigins_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("development");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("web origin") << "https://parlora.example/a.png" << false << true;
        QTest::newRow("subdomain") << "https://cdn.parlora.example/a.png" << false << true;
        QTest::newRow("subdomain over http") << "http://cdn.parlora.example/a.png" << false << false;
        QTest::newRow("look-alike") << "https://evilparlora.example/a.png" << false << false;
        QTest::newRow("other origin") << "https://example.org/a.png" << false << false;
        QTest::newRow("loopback in release") << "http://127.0.0.1:8080/a.png" << false << false;
        QTest::newRow("loopback in development") << "http://127.0.0.1:8080/a.png" << true << true;
        QTest::newRow("file") << "file:///etc/passwd" << true << false;
    }

    void remoteOrigins()
    {
        QFETCH(QString, url);
        QFETCH(bool, development);
        QFETCH(bool, allowed);
        const ContentPolicy policy(QUrl(QStringLiteral("https://parlora.example")), development);
        QCOMPARE(policy.allowsRemote(QUrl(url)), allowed);
    }

    // Each engine gets its own installed policy, whose handle is kept alive for the whole test.
    // cache is off and the two loads use different paths, so the second load must really reach the
    // server.
    void imagesFromOtherOriginsAreRefused()
    {
        ImageServer server;
        QQmlEngine engine;
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
        // The loopback server stands for a foreign origin in a release build...
        auto refusedPolicy =
            ContentPolicy::install(engine, ContentPolicy(QUrl("https://parlora.example"), false));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nImage { cache: false }", QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY(image);
        // The refusal must log a warning starting with refused; ignoreMessage also makes the test
        // fail if it does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^refused")));
        image->setProperty("source", QUrl(origin + QStringLiteral("/a.png")));
        QTRY_COMPARE(image->property("status").toInt(), kImageError);
        QCOMPARE(server.requests, 0);

        // ...and for the web origin itself when it is the configured one.
        QQmlEngine allowedEngine;
        // With the loopback origin configured as the web origin, plain http loopback passes even
        // though development mode is off, because it is the configured origin itself.
        auto allowedPolicy = ContentPolicy::install(allowedEngine, ContentPolicy(QUrl(origin), false));
        QQmlComponent allowedComponent(&allowedEngine);
        allowedComponent.setData("import QtQuick\nImage { cache: false }", QUrl());
        std::unique_ptr<QObject> allowedImage(allowedComponent.create());
        allowedImage->setProperty("source", QUrl(origin + QStringLiteral("/b.png")));
        QTRY_COMPARE(allowedImage->property("status").toInt(), kImageReady);
        QCOMPARE(server.requests, 1);
    }

    // Only resources built into the executable may supply QML: even the configured web origin and
    // a local file are refused, with development mode on.
    void qmlLoadsOnlyFromTheExecutable()
    {
        const ContentPolicy policy(QUrl(QStringLiteral("https://parlora.example")), true);
        QVERIFY(policy.allowsCode(QUrl(QStringLiteral("qrc:/qt/qml/Parlora/Shell/Root.qml"))));
        QVERIFY(!policy.allowsCode(QUrl(QStringLiteral("https://parlora.example/evil.qml"))));
        QVERIFY(!policy.allowsCode(QUrl::fromLocalFile(QStringLiteral("/tmp/evil.qml"))));
    }

    void gatesRunInOrder()
    {
        // In the desktop host the update gate comes first: nothing else is built until
        // the check ends.
        QQuickWindow window;
        HostBridge bridge;
        // A check that finds no update.
        bridge.registerCommand({QStringLiteral("check_for_app_update"),
                                {},
                                CommandThread::Task,
                                [](const QJsonObject &, const CommandContext &) {
                                    // The 50 ms delay keeps the check running after start()
                                    // returns, so the Update stage and its screen can be seen
                                    // before the sign-in screen exists.
                                    QThread::msleep(50);
                                    return BridgeResult::success();
                                }});
        ClientEnvironment env{testConfig(), &bridge, &window, nullptr};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        ClientApp app(env);
        QCOMPARE(app.stage(), ClientApp::Update);
        QVERIFY(app.start());
        QCOMPARE(app.stage(), ClientApp::Update);
        auto *stage = app.rootItem()->findChild<QQuickItem *>(QStringLiteral("startupUpdateScreen"));
        QVERIFY(stage);
        QVERIFY(!app.rootItem()->findChild<QQuickItem *>(QStringLiteral("signInScreen")));
        QTRY_COMPARE(app.stage(), ClientApp::SignIn);
        QTRY_VERIFY(app.rootItem()->findChild<QQuickItem *>(QStringLiteral("signInScreen")));
        // setSignedIn moves to Main at once; the layout itself appears later, hence the QTRY.
        app.setSignedIn(true);
        QCOMPARE(app.stage(), ClientApp::Main);
        QTRY_VERIFY(app.rootItem()->findChild<QQuickItem *>(QStringLiteral("mainLayout")));
        // Signed in and disconnected: the banner shows its offline form.
        auto *banner = app.rootItem()->findChild<QQuickItem *>(QStringLiteral("connectionBanner"));
        QVERIFY(banner && banner->isVisible());
        // The banner hides as soon as the status turns Connected, with no event loop pass needed.
        app.connection()->setStatus(ConnectionStore::Connected);
        QVERIFY(!banner->isVisible());
    }

    void settingsScreenOpensOverThePageAndFollowsTheLanguage()
    {
        QQuickWindow window;
        ClientEnvironment env{testConfig(), nullptr, &window, nullptr};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        ClientApp app(env);
        QVERIFY(app.start());
        // The translation follows the locale preference at once: the same key gives a different
        // text after switching from en to tr.
        app.settings()->setLocalePreference(QStringLiteral("en"));
        const QString english = app.translate(QStringLiteral("connection.reconnect"));
        app.settings()->setLocalePreference(QStringLiteral("tr"));
        QCOMPARE(app.translate(QStringLiteral("connection.reconnect")), QStringLiteral("Tekrar bağlan"));
        QVERIFY(english != QStringLiteral("Tekrar bağlan"));
        // The settings loader exists from the start but holds no item until openSettings, and
        // closeSettings unloads it again.
        auto *loader = app.rootItem()->findChild<QQuickItem *>(QStringLiteral("settingsScreen"));
        QVERIFY(loader);
        QVERIFY(!loader->property("item").value<QObject *>());
        app.openSettings(QStringLiteral("audio"));
        QTRY_VERIFY(loader->property("item").value<QObject *>());
        app.closeSettings();
        QTRY_VERIFY(!loader->property("item").value<QObject *>());
    }

    void startFailsWithoutTheDictionary()
    {
        // A client that would show keys instead of texts does not start: the host then
        // ends with its fixed message and status 101.
        QQuickWindow window;
        ClientEnvironment env{testConfig(), nullptr, &window, nullptr};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        // The empty dictionary lives on this stack frame, so the process-wide pointer must not
        // outlive the test.
        const TextDictionary none;
        i18n::setDictionary(&none);
        ClientApp app(env);
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral(
                                 "^the dictionary of the client's texts is missing or unreadable")));
        const bool started = app.start();
        // The global is restored right after start() and before any QVERIFY, since a failing check
        // returns from the test early and would leave the pointer dangling.
        i18n::setDictionary(nullptr);
        QVERIFY(!started);
        QVERIFY(!app.rootItem());
    }

    // With no HostBridge the app starts in Restoring instead of Update, the updater stays Idle,
    // and window controls are reported as unavailable.
    void withoutTheHostThereIsNoUpdateGate()
    {
        QQuickWindow window;
        ClientEnvironment env{testConfig(), nullptr, &window, nullptr};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        ClientApp app(env);
        // No update gate: only the stored session is awaited.
        QCOMPARE(app.stage(), ClientApp::Restoring);
        QVERIFY(app.start());
        QCOMPARE(app.startupUpdate()->phase(), StartupUpdate::Idle);
        QTRY_COMPARE(app.stage(), ClientApp::SignIn);
        QVERIFY(!app.windowControls()->available());
    }

    void gateDecidedAtOnceBuildsOnlyTheScreenAfterIt()
    {
        // No updater and no stored session: both gates end inside start(), so the first
        // screen built is the sign-in screen, never the update screen.
        QQuickWindow window;
        HostBridge bridge;
        ClientEnvironment env{testConfig(), &bridge, &window, nullptr};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        ClientApp app(env);
        QVERIFY(app.start());
        QCOMPARE(app.stage(), ClientApp::SignIn);
        QVERIFY(app.rootItem()->findChild<QQuickItem *>(QStringLiteral("signInScreen")));
        QVERIFY(!app.rootItem()->findChild<QQuickItem *>(QStringLiteral("startupUpdateScreen")));
    }

    // The check fails at once here, and that must also cancel the safety timer. failOnWarning
    // turns any safety timeout warning during the 60 s advance into a failure, and the stage must
    // stay SignIn.
    void finishedCheckLeavesNoSafetyTimerBehind()
    {
        QQuickWindow window;
        HostBridge bridge; // no updater: the check fails at once
        ManualClock clock;
        ClientEnvironment env{testConfig(), &bridge, &window, &clock};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        ClientApp app(env);
        QVERIFY(app.start());
        QTRY_COMPARE(app.stage(), ClientApp::SignIn);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("safety timeout")));
        clock.advance(60000);
        QCOMPARE(app.stage(), ClientApp::SignIn);
    }

    void updateCheckThatNeverAnswersIsSkippedAfterTwentySeconds()
    {
        QQuickWindow window;
        HostBridge bridge;
        ManualClock clock;
        bridge.registerCommand({QStringLiteral("check_for_app_update"),
                                {},
                                CommandThread::Task,
                                [](const QJsonObject &, const CommandContext &ctx) {
                                    // Blocks until the test ends; the gate must not wait for it.
                                    return ctx.runBlocking([] {
                                        // The 300 ms sleep runs in real time while the ManualClock
                                        // stays still, so the 20 s safety timer can fire only
                                        // through clock.advance, before the command returns.
                                        QThread::msleep(300);
                                        return BridgeResult::success(QJsonObject{{"version", "9.9.9"}});
                                    });
                                }});
        ClientEnvironment env{testConfig(), &bridge, &window, &clock};
        InMemoryCredentialStore credentials;
        env.credentials = &credentials;
        ClientApp app(env);
        QVERIFY(app.start());
        // Right after start() the check is still running, so the phase is Checking.
        QCOMPARE(app.startupUpdate()->phase(), StartupUpdate::Checking);
        QTest::ignoreMessage(QtWarningMsg, "startup updater check exceeded safety timeout, skipping");
        // At 19999 ms the gate still waits; the one ms after it reaches 20000 and skips to SignIn
        // with the expected warning.
        clock.advance(19999);
        QCOMPARE(app.stage(), ClientApp::Update);
        clock.advance(1);
        QCOMPARE(app.stage(), ClientApp::SignIn);
        // Waits up to 5 s for the blocked command to finish, so it is not still running on its
        // thread when the bridge goes out of scope.
        bridge.waitForCommands(5000);
    }
};

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
