#include "bridge/HostBridge.h"
#include "tray/Tray.h"

#include <QAction>
#include <QApplication>
#include <QJsonObject>
#include <QMenu>
#include <QTest>

class TrayTest : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Members are built top to bottom and destroyed in reverse, so the tray is built on an
        // already constructed bridge, and the listener goes away before events, tray and bridge.
        HostBridge bridge;
        Tray tray{&bridge};
        QList<QJsonObject> events;
        ListenHandle listener;

        Fixture()
        {
            QString error;
            // Setup only needs some valid icon; a 16×16 solid pixmap is enough.
            QPixmap pixmap(16, 16);
            pixmap.fill(Qt::blue);
            tray.setup(QIcon(pixmap), &error);
            // The tray is passed as the listener's context; each payload is kept as a JSON object,
            // in arrival order, so tests can compare "kind" and "presence".
            listener = bridge.listen(QStringLiteral("parlora://tray-action"), &tray,
                                     [this](const QJsonValue &v) { events << v.toObject(); });
        }
        // Joins the object names of the checked presence actions in the fixed order online, idle,
        // dnd, offline, so one checked item gives e.g. "presence_dnd" while two would give
        // "presence_online,presence_dnd".
        QString checked() const
        {
            QStringList ids;
            for (QAction *a : {tray.state()->online.data(), tray.state()->idle.data(),
                               tray.state()->dnd.data(), tray.state()->offline.data()})
                if (a->isChecked())
                    ids << a->objectName();
            return ids.join(',');
        }
    };

private slots:
    // Signed out is the starting state: the status submenu and logout are disabled, quit stays
    // enabled, online is checked.
    void menuStartsSignedOutWithOnlineChecked()
    {
        Fixture f;
        const QList<QAction *> top = f.tray.menu()->actions();
        QStringList labels;
        for (QAction *a : top)
            labels << (a->isSeparator() ? QStringLiteral("---") : a->text());
        QCOMPARE(labels,
                 (QStringList{"Parlora'i Göster", "Durum değiştir", "---", "Çıkış yap", "Uygulamayı kapat"}));
        QVERIFY(!f.tray.state()->statusMenu->isEnabled());
        QVERIFY(!f.tray.action("logout")->isEnabled());
        QVERIFY(f.tray.action("quit")->isEnabled());
        QCOMPARE(f.checked(), QStringLiteral("presence_online"));
        QCOMPARE(f.tray.icon()->toolTip(), QStringLiteral("Parlora"));
        QCOMPARE(f.tray.action("presence_idle")->text(), QStringLiteral("Dışarıda"));
        QCOMPARE(f.tray.action("presence_dnd")->text(), QStringLiteral("Meşgul"));
        QCOMPARE(f.tray.action("presence_offline")->text(), QStringLiteral("Çevrim dışı"));
    }

    // The unknown and case rows show that matching is case-sensitive: "away" and "DND" both fall
    // back to online and log a warning. The signed-out row still moves the check to idle.
    void syncFollowsSessionAndPresence_data()
    {
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("warns");
        QTest::newRow("signed out idle") << false << "idle"
                                         << "presence_idle" << false;
        QTest::newRow("signed in dnd") << true << "dnd"
                                       << "presence_dnd" << false;
        QTest::newRow("offline") << true << "offline"
                                 << "presence_offline" << false;
        QTest::newRow("unknown value") << true << "away"
                                       << "presence_online" << true;
        QTest::newRow("case differs") << true << "DND"
                                      << "presence_online" << true;
    }

    void syncFollowsSessionAndPresence()
    {
        QFETCH(bool, authenticated);
        QFETCH(QString, preference);
        QFETCH(QString, checked);
        QFETCH(bool, warns);
        Fixture f;
        f.bridge.registerCommand(Tray::syncCommand(&f.tray));
        // The expected warning must be registered before the invoke that logs it; QTest also fails
        // the test if a registered message never arrives.
        if (warns)
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QStringLiteral("unknown presence preference received: \"%1\"").arg(preference)));
        auto future =
            f.bridge.invoke(QStringLiteral("sync_tray_menu_state"),
                            {{"isAuthenticated", authenticated}, {"presencePreference", preference}});
        // The future is already finished on return, so the command's result can be read without
        // waiting.
        QVERIFY(future.isFinished()); // synchronous on the event-loop thread
        QVERIFY(future.result().ok);
        QCOMPARE(f.tray.state()->statusMenu->isEnabled(), authenticated);
        QCOMPARE(f.tray.action("logout")->isEnabled(), authenticated);
        QCOMPARE(f.checked(), checked);
    }

    // A sync that arrives before setup is kept, and setup builds the menu from it: enabled items
    // and dnd checked instead of online.
    void syncBeforeTheTrayIsBuiltIsAppliedWhenItIs()
    {
        // The host builds the tray after the first frame; the client syncs before that.
        HostBridge bridge;
        Tray tray(&bridge);
        bridge.registerCommand(Tray::syncCommand(&tray));
        const BridgeResult early = bridge
                                       .invoke(QStringLiteral("sync_tray_menu_state"),
                                               {{"isAuthenticated", true}, {"presencePreference", "dnd"}})
                                       .result();
        QVERIFY(early.ok);
        QString error;
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::blue);
        QVERIFY(tray.setup(QIcon(pixmap), &error));
        QVERIFY(tray.state()->statusMenu->isEnabled());
        QVERIFY(tray.action("logout")->isEnabled());
        QVERIFY(tray.action("presence_dnd")->isChecked());
        QVERIFY(!tray.action("presence_online")->isChecked());
    }

    void syncFailsWithItsTextWhenTheMenuIsGone()
    {
        Fixture f;
        f.bridge.registerCommand(Tray::syncCommand(&f.tray));
        // Deleting the dnd action leaves the tray without its full menu. The sync then returns ok
        // false with this text instead of an ok result.
        delete f.tray.state()->dnd.data();
        const BridgeResult result = f.bridge
                                        .invoke(QStringLiteral("sync_tray_menu_state"),
                                                {{"isAuthenticated", true}, {"presencePreference", "idle"}})
                                        .result();
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("Tray menüsü güncellenemedi."));
    }

    void presenceItemsSendEvents()
    {
        Fixture f;
        // Signed in with online checked, so the presence items are enabled before they are
        // triggered.
        f.tray.syncTrayMenuState(true, QStringLiteral("online"));
        f.tray.action("presence_dnd")->trigger();
        QCOMPARE(f.checked(), QStringLiteral("presence_dnd"));
        // Clicking the already checked status keeps it checked.
        f.tray.action("presence_dnd")->trigger();
        QCOMPARE(f.checked(), QStringLiteral("presence_dnd"));
        // Events are polled because they reach the listener through the bridge. The second trigger
        // of the checked item still sends an event, making two.
        QTRY_COMPARE(f.events.size(), 2);
        QCOMPARE(f.events.at(0), (QJsonObject{{"kind", "setPresence"}, {"presence", "dnd"}}));

        // The fixture starts signed out, so logout is enabled by hand before it can be triggered.
        f.tray.action("logout")->setEnabled(true);
        f.tray.action("logout")->trigger();
        QTRY_COMPARE(f.events.size(), 3);
        // A logout event has the same shape as a presence event, with presence set to null.
        QCOMPARE(f.events.at(2), (QJsonObject{{"kind", "logout"}, {"presence", QJsonValue::Null}}));
        QCOMPARE(f.checked(), QStringLiteral("presence_dnd")); // logout changes nothing in the menu
    }

    void quitAsksForStatusZero()
    {
        Fixture f;
        QList<int> statuses;
        // quitRequested carries the status the process should exit with; the menu's quit item asks
        // for 0.
        connect(&f.tray, &Tray::quitRequested, this, [&](int s) { statuses << s; });
        f.tray.action("quit")->trigger();
        QCOMPARE(statuses, QList<int>{0});
    }
};

QTEST_MAIN(TrayTest)
#include "tst_tray.moc"
