#include "ClientHost.h"
#include "HostApp.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

class HostStartTest : public QObject
{
    Q_OBJECT

private slots:
    void hiddenArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << QStringList{"parlora"} << false;
        QTest::newRow("exact") << QStringList{"parlora", "--hidden"} << true;
        QTest::newRow("among others") << QStringList{"parlora", "--verbose", "--hidden", "x"} << true;
        QTest::newRow("twice") << QStringList{"parlora", "--hidden", "--hidden"} << true;
        QTest::newRow("other case") << QStringList{"parlora", "--Hidden"} << false;
        QTest::newRow("with value") << QStringList{"parlora", "--hidden=true"} << false;
        QTest::newRow("single dash") << QStringList{"parlora", "-hidden"} << false;
    }

    void hiddenArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, hidden);
        QCOMPARE(HostApp::startsHidden(args), hidden);
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start(args), 0);
        QCOMPARE(host.window()->isVisible(), !hidden);
        // The client runs inside the hidden window too.
        QVERIFY(host.client()->app()->rootItem());
        // Hidden there is no frame to wait for: the tray is there at once.
        if (hidden)
            QVERIFY(host.tray()->icon());
        QTRY_VERIFY(host.tray()->icon());
    }

    void shownWindowGetsItsTrayAfterTheFirstFrame()
    {
        QGuiApplication::setWindowIcon(QIcon());
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QSignalSpy frames(host.window(), &QQuickWindow::frameSwapped);
        QVERIFY(!host.tray()->icon());
        QVERIFY(QGuiApplication::windowIcon().isNull());
        QTRY_VERIFY(host.tray()->icon());
        QVERIFY(frames.count() >= 1);
        // The window icon offers the three packed sizes and decodes the one asked for.
        const QIcon icon = QGuiApplication::windowIcon();
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{32, 32}, {128, 128}, {256, 256}}));
        QCOMPARE(icon.pixmap(QSize(128, 128)).size(), QSize(128, 128));
        QCOMPARE(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
        QVERIFY(!host.tray()->icon()->icon().pixmap(QSize(22, 22)).isNull());
        // The client's sync from before the tray existed shows: signed out, online.
        QVERIFY(!host.tray()->action(QStringLiteral("logout"))->isEnabled());
        QVERIFY(host.tray()->action(QStringLiteral("presence_online"))->isChecked());
    }

    void startUpRegistersFacilitiesAndOnlyTheTrayCommand()
    {
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QCOMPARE(host.bridge()->commandNames(), QStringList{"sync_tray_menu_state"});
        const BridgeResult refused =
            host.bridge()->invoke(QStringLiteral("open_external_url"), {{"url", "https://x"}}).result();
        QVERIFY(!refused.ok);
        QQuickWindow *window = host.window();
        QCOMPARE(window->objectName(), QStringLiteral("main"));
        QCOMPARE(window->title(), QStringLiteral("Parlora"));
        QCOMPARE(window->size(), QSize(1280, 800));
        QCOMPARE(window->minimumSize(), QSize(900, 600));
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        // Without the updater the check fails and the gate lets the user in silently.
        QTRY_COMPARE(host.client()->app()->stage(), QStringLiteral("signIn"));
    }

    void closingHidesAndShowRestores()
    {
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QQuickWindow *window = host.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setGeometry(QRect(120, 90, 1000, 700));
        window->close();
        QVERIFY(!window->isVisible());
        host.tray()->handleMenuAction(QStringLiteral("show"));
        QVERIFY(window->isVisible());
        QCOMPARE(window->geometry(), QRect(120, 90, 1000, 700));
        // A left click on the tray icon hides a shown window, the next one shows it.
        host.tray()->handleActivated(QSystemTrayIcon::Trigger);
        QVERIFY(!window->isVisible());
        host.tray()->handleActivated(QSystemTrayIcon::Context);
        QVERIFY(!window->isVisible());
        host.tray()->handleActivated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
    }

    void reloadRebuildsTheClientInTheSameWindow()
    {
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QPointer<ClientApp> first = host.client()->app();
        QPointer<QQuickItem> firstRoot = first->rootItem();
        first->toasts()->info(QStringLiteral("kept?"));
        first->requestReload();
        QTRY_VERIFY(first.isNull());
        QVERIFY(firstRoot.isNull());
        ClientApp *second = host.client()->app();
        QVERIFY(second && second->rootItem());
        QCOMPARE(second->rootItem()->window(), host.window());
        QCOMPARE(second->toasts()->count(), 0);
        QCOMPARE(host.client()->generation(), 2);
    }

    void executableRendersItsFirstFrameAndKeepsRunning()
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PARLORA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(qEnvironmentVariable("PARLORA_BINARY_DIR") + QStringLiteral("/host/parlora"), {});
        QVERIFY(process.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("first-frame signIn"),
                                 60000);
        QTest::qWait(500);
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        QVERIFY(process.waitForFinished(20000));
    }
};

QTEST_MAIN(HostStartTest)
#include "tst_host_start.moc"
