/*
 * Drives the desktop host through start-up, mostly in-process and in the last case as a separate
 * executable. Each case builds a HostApp, or a TrayHost that fixes whether a tray exists, and
 * calls start with an argument list. It then checks the main window, the tray, the command bridge
 * and the embedded client. Most checks wait with QTRY, because the client's QML, the first frame
 * and the tray icon arrive only after the event loop has run.
 */
#include "HostApp.h"
#include "HostProcess.h"
#include "shell/ClientHost.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// An offscreen host has no desktop and so no tray: these hosts are told whether one is there.
class TrayHost : public HostApp
{
public:
    // The tray answer is captured by value, so it stays fixed for the host's lifetime; a case that
    // needs to change it builds its own availability around a captured reference instead.
    explicit TrayHost(bool tray = true) : HostApp(AppConfig::compiledIn())
    {
        setTrayAvailability(std::make_unique<TrayAvailability>([tray] { return tray; }));
    }
};

class HostStartTest : public QObject
{
    Q_OBJECT

private slots:
    // Only the exact token --hidden counts: a different case, an attached value or a single dash
    // all leave the window shown, and a repeat changes nothing. The last row shows that without a
    // tray even the exact flag is not honoured.
    void hiddenArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << QStringList{"parlora"} << true << false;
        QTest::newRow("exact") << QStringList{"parlora", "--hidden"} << true << true;
        QTest::newRow("among others") << QStringList{"parlora", "--verbose", "--hidden", "x"} << true << true;
        QTest::newRow("twice") << QStringList{"parlora", "--hidden", "--hidden"} << true << true;
        QTest::newRow("other case") << QStringList{"parlora", "--Hidden"} << true << false;
        QTest::newRow("with value") << QStringList{"parlora", "--hidden=true"} << true << false;
        QTest::newRow("single dash") << QStringList{"parlora", "-hidden"} << true << false;
        QTest::newRow("exact, no tray") << QStringList{"parlora", "--hidden"} << false << false;
    }

    void hiddenArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, tray);
        QFETCH(bool, hidden);
        // The expected value combines the parser with the tray: in the no-tray row startsHidden
        // gives true, and true && false gives false, so the window must be shown.
        QCOMPARE(HostApp::startsHidden(args) && tray, hidden);
        TrayHost host(tray);
        QCOMPARE(host.start(args), 0);
        QCOMPARE(host.window()->isVisible(), !hidden);
        // The client runs inside the hidden window too (its QML loads once the loop runs).
        QTRY_VERIFY(host.client()->app()->rootItem());
        // Hidden there is no frame to wait for: the tray is there at once.
        if (hidden)
            QVERIFY(host.tray()->icon());
        // For a shown window this waits for the first frame; after the hidden branch it passes at
        // once.
        QTRY_VERIFY(host.tray()->icon());
    }

    void shownWindowGetsItsTrayAfterTheFirstFrame()
    {
        // Clearing the application icon first lets the next checks prove that the host sets it
        // itself, and only after the window has drawn.
        QGuiApplication::setWindowIcon(QIcon());
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        // The spy is attached right after start, so every frame it records came later; the count
        // below shows that at least one frame was swapped by the time the tray icon appeared.
        QSignalSpy frames(host.window(), &QQuickWindow::frameSwapped);
        QVERIFY(!host.tray()->icon());
        QVERIFY(QGuiApplication::windowIcon().isNull());
        QTRY_VERIFY(host.tray()->icon());
        QVERIFY(frames.count() >= 1);
        // The window icon offers the three packed sizes and decodes the one asked for.
        const QIcon icon = QGuiApplication::windowIcon();
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{32, 32}, {128, 128}, {256, 256}}));
        QCOMPARE(icon.pixmap(QSize(128, 128)).size(), QSize(128, 128));
        // 48 is not among the packed sizes, yet the pixmap still comes back at exactly 48 by 48.
        QCOMPARE(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
        QVERIFY(!host.tray()->icon()->icon().pixmap(QSize(22, 22)).isNull());
        // The client's sync from before the tray existed shows: signed out, online.
        QVERIFY(!host.tray()->action(QStringLiteral("logout"))->isEnabled());
        QVERIFY(host.tray()->action(QStringLiteral("presence_online"))->isChecked());
    }

    void startUpRegistersFacilitiesAndTheCommands()
    {
        TrayHost host;
        QCOMPARE(host.start({"parlora"}), 0);
        // The whole list is compared in this order, so registering any further command at start-up
        // breaks this check.
        QCOMPARE(host.bridge()->commandNames(),
                 (QStringList{"download_attachment_to_path", "open_external_url", "sync_tray_menu_state",
                              "upload_presigned_post"}));
        // The updater's commands come with the updater.
        const BridgeResult refused = host.bridge()->invoke(QStringLiteral("install_app_update")).result();
        // Invoking a name that was never registered yields a result with ok set to false, rather
        // than failing the call.
        QVERIFY(!refused.ok);
        QQuickWindow *window = host.window();
        QCOMPARE(window->objectName(), QStringLiteral("main"));
        QCOMPARE(window->title(), QStringLiteral("Parlora"));
        QCOMPARE(window->size(), QSize(1280, 800));
        QCOMPARE(window->minimumSize(), QSize(900, 600));
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        // Without the updater the check fails and the gate lets the user in silently.
        QTRY_COMPARE(host.client()->app()->stage(), ClientApp::SignIn);
    }

    void closingHidesAndShowRestores()
    {
        TrayHost host;
        QCOMPARE(host.start({"parlora"}), 0);
        QQuickWindow *window = host.window();
        // Geometry is set only after the window is exposed, so the window system has mapped it
        // before the position and size under test are applied.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setGeometry(QRect(120, 90, 1000, 700));
        window->close();
        QVERIFY(!window->isVisible());
        // The show item must bring back exactly the geometry the window had when it was closed,
        // here 120,90 at 1000 by 700.
        host.tray()->handleMenuAction(QStringLiteral("show"));
        QVERIFY(window->isVisible());
        QCOMPARE(window->geometry(), QRect(120, 90, 1000, 700));
        // A left click on the tray icon hides a shown window, the next one shows it.
        host.tray()->handleActivated(QSystemTrayIcon::Trigger);
        QVERIFY(!window->isVisible());
        // A Context activation leaves visibility alone; only Trigger toggles the window.
        host.tray()->handleActivated(QSystemTrayIcon::Context);
        QVERIFY(!window->isVisible());
        host.tray()->handleActivated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
    }

    void closingOtherWindowsClosesThem()
    {
        TrayHost host;
        QCOMPARE(host.start({"parlora"}), 0);
        QVERIFY(QTest::qWaitForWindowExposed(host.window()));

        QWindow other;
        other.resize(300, 200);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // Ordinary windows accept the close: close returns true and the window goes away while the
        // host is running.
        QVERIFY(other.close());
        QVERIFY(!other.isVisible());

        // A dialog closed by the window system (its window's close) is rejected as usual.
        QDialog dialog;
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.windowHandle()->close());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());

        // The main window still only hides.
        QVERIFY(!host.window()->close());
        QVERIFY(!host.window()->isVisible());
    }

    // Each row is a second launch after a hidden start. Only --hidden keeps the window hidden, and
    // only a parlora link is routed.
    void laterLaunchShowsTheWindowUnlessItIsAutostart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("launcher") << QStringList{} << true << QStringList{};
        QTest::newRow("autostart") << QStringList{"--hidden"} << false << QStringList{};
        QTest::newRow("link") << QStringList{"parlora://invite/abc"} << true
                              << QStringList{"parlora://invite/abc"};
        QTest::newRow("other argument") << QStringList{"--verbose"} << true << QStringList{};
    }

    void laterLaunchShowsTheWindowUnlessItIsAutostart()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, shown);
        QFETCH(QStringList, links);
        TrayHost host;
        // Starting hidden means any window shown afterwards is the work of acceptLaunch alone.
        QCOMPARE(host.start({"parlora", "--hidden"}), 0);
        QSignalSpy routed(&host, &HostApp::linksReceived);
        host.acceptLaunch(args);
        QCOMPARE(host.window()->isVisible(), shown);
        // Links arrive in a single linksReceived emission whose first argument is the whole list.
        QCOMPARE(routed.count(), links.isEmpty() ? 0 : 1);
        if (!links.isEmpty())
            QCOMPARE(routed.first().first().toStringList(), links);
    }

    void trayGoingAwayBringsTheHiddenWindowBack()
    {
        bool tray = true;
        HostApp host(AppConfig::compiledIn());
        // Here the lambda captures tray by reference, so flipping the local variable changes what
        // the availability reports.
        host.setTrayAvailability(std::make_unique<TrayAvailability>([&tray] { return tray; }));
        QCOMPARE(host.start({"parlora", "--hidden"}), 0);
        QVERIFY(!host.window()->isVisible());
        tray = false;
        // Changing the flag alone is not noticed; recheck must be called, and the host then shows
        // the window before recheck returns.
        host.trayAvailability()->recheck();
        QVERIFY(host.window()->isVisible());
    }

    void reloadRebuildsTheClientInTheSameWindow()
    {
        TrayHost host;
        QCOMPARE(host.start({"parlora"}), 0);
        // A QPointer turns null once its object is deleted, which lets the test see the old client
        // and its root item go away.
        QPointer<ClientApp> first = host.client()->app();
        QTRY_VERIFY(first->rootItem());
        QPointer<QQuickItem> firstRoot = first->rootItem();
        // A toast queued in the first client lets the end of the case check that the rebuilt
        // client starts with none carried over.
        first->toasts()->info(QStringLiteral("kept?"));
        first->requestReload();
        // The old client is deleted later from the event loop, hence the wait.
        QTRY_VERIFY(first.isNull());
        QVERIFY(firstRoot.isNull());
        ClientApp *second = host.client()->app();
        QVERIFY(second);
        QTRY_VERIFY(second->rootItem());
        QCOMPARE(second->rootItem()->window(), host.window());
        QCOMPARE(second->toasts()->count(), 0);
        // The generation counts builds: the first start is 1, and one reload makes 2.
        QCOMPARE(host.client()->generation(), 2);
    }

    void executableRendersItsFirstFrameAndKeepsRunning()
    {
        HostProcesses processes;
        QProcess process;
        QProcessEnvironment env = processes.environment();
        // With this variable set, the executable writes a first-frame line naming the screen to
        // its standard output.
        env.insert(QStringLiteral("PARLORA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(HostProcesses::executable(), {});
        QVERIFY(process.waitForStarted());
        QByteArray out;
        // readAllStandardOutput drains the buffer, so each retry appends to out and the marker is
        // found even when it is split across reads; the wait allows up to 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("first-frame signIn"),
                                 60000);
        // Half a second later the process must still be running, so rendering the first frame does
        // not end it.
        QTest::qWait(500);
        QCOMPARE(process.state(), QProcess::Running);
        // The sign-in screen leaves out what only later screens need, and what is mapped stays
        // resident: the controls style and the TLS backend.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/QtQuick/Controls/"), "the controls style is loaded");
        QVERIFY2(!mapped.contains("libssl.so") && !mapped.contains("libqopensslbackend"),
                 "the TLS backend is loaded");
        // terminate asks the process to exit, and the wait gives it 20 seconds to do so.
        process.terminate();
        QVERIFY(process.waitForFinished(20000));
    }
};

QTEST_MAIN(HostStartTest)
#include "tst_host_start.moc"
