// Presence end to end: two signed-in clients against parlora-service on loopback, the first
// inside a desktop host with its real tray (on the test X server, under a tray host). A
// status chosen in the tray reaches the user panel and the other client's member list; the
// hub coming and going shows the user offline and publishes the stored choice again. The
// same desktop client also shows that the views draw their icons from the client's assets.

#include "../core/session/SessionFixture.h"
#include "WindowedClient.h"
#include "api/ServerApi.h"
#include "api/UserApi.h"
#include "bridge/HostBridge.h"
#include "presence/PresenceAppearance.h"
#include "presence/PresenceModule.h"
#include "servers/ServerActions.h"
#include "servers/ServerStore.h"
#include "tray/Tray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>

namespace {

struct Client : WindowedClient
{
    ServerStore *store() const { return app->servers()->store(); }
    PresenceModule *presence() const { return app->presence(); }
    QString userId() const { return app->session()->userId(); }

    // The member entry's status of `userId` in the server, as this client keeps it.
    std::optional<PresenceStatus> memberStatus(const QString &serverId, const QString &userId) const
    {
        const QList<ServerMember> members = store()->members(serverId);
        const auto it = std::find_if(members.cbegin(), members.cend(),
                                     [&](const ServerMember &m) { return m.userId == userId; });
        return it == members.cend() ? std::nullopt : std::optional(it->status);
    }

    // The status stored by the service for this client's user.
    QString serviceStatus() const
    {
        const auto me = await(app->api()->users().getMe());
        return me ? toWire(me->status) : QString();
    }

    // What the user panel's presence button shows.
    QString panelText() const
    {
        QQuickItem *label = findItem(window->contentItem(), QStringLiteral("presenceButtonLabel"));
        return label ? label->property("text").toString() : QString();
    }
};

} // namespace

class PresenceEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<Tray> m_tray;
    SessionStorage m_storage; // the first client's persistent storage
    Client m_desktop;         // inside the host, with the tray
    Client m_other;
    QString m_serverId;

    QString trayChecked() const
    {
        const TrayMenuState *state = m_tray->state();
        for (QAction *action :
             {state->online.data(), state->idle.data(), state->dnd.data(), state->offline.data()})
            if (action->isChecked())
                return action->objectName().mid(int(qstrlen("presence_")));
        return {};
    }

    // The other client sees the desktop user with `status`.
    bool otherSees(PresenceStatus status)
    {
        return QTest::qWaitFor(
            [&] { return m_other.memberStatus(m_serverId, m_desktop.userId()) == std::optional(status); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "the test display needs a tray host");
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        m_bridge = std::make_unique<HostBridge>();
        m_tray = std::make_unique<Tray>(m_bridge.get());
        QString error;
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::blue);
        QVERIFY2(m_tray->setup(QIcon(pixmap), &error), qPrintable(error));
        m_bridge->registerCommand(Tray::syncCommand(m_tray.get()));

        QVERIFY(m_desktop.signIn(m_service->origin, QStringLiteral("desk"), m_bridge.get(), &m_storage));
        QVERIFY(m_other.signIn(m_service->origin, QStringLiteral("other")));
        // Signed in: the tray's status menu and sign-out are enabled, "online" is marked.
        QTRY_VERIFY(m_tray->state()->statusMenu->isEnabled());
        QVERIFY(m_tray->action(QStringLiteral("logout"))->isEnabled());
        QCOMPARE(trayChecked(), QStringLiteral("online"));

        // A server of the desktop user that the other user joined; both have it selected.
        ServerActions *actions = m_desktop.app->servers()->actions();
        QVERIFY(!await(actions->createServer(QStringLiteral("Presence"))));
        QTRY_VERIFY(!m_desktop.store()->servers().isEmpty());
        m_serverId = m_desktop.store()->servers().first().id;
        const auto invite =
            await(m_desktop.app->api()->servers().createInvite(m_serverId, std::nullopt, false));
        QVERIFY(invite);
        QVERIFY(!await(m_other.app->servers()->actions()->joinServer(invite->code)));
        for (Client *client : {&m_desktop, &m_other}) {
            QTRY_VERIFY(client->store()->server(m_serverId) != nullptr);
            await(client->app->servers()->navigation()->selectServer(m_serverId));
        }
        QVERIFY(otherSees(PresenceStatus::Online));
    }

    void cleanupTestCase()
    {
        for (Client *client : {&m_desktop, &m_other})
            QVERIFY(client->close());
        // Signing out told the tray and forgot the stored choice.
        QVERIFY(!m_tray->state()->statusMenu->isEnabled());
        QVERIFY(!m_storage.contains(QStringLiteral("presencePreference")));
        m_tray.reset();
        m_bridge.reset();
        m_service.reset();
    }

    // "Meşgul" in the tray: marked there and in the user panel, stored, and shown to the
    // other client with the busy label and colour.
    void trayChoiceReachesEveryone()
    {
        m_tray->action(QStringLiteral("presence_dnd"))->trigger();
        QTRY_COMPARE(m_desktop.presence()->preferenceText(), QStringLiteral("dnd"));
        QCOMPARE(trayChecked(), QStringLiteral("dnd"));
        QCOMPARE(m_storage.get(QStringLiteral("presencePreference")).toString(), QStringLiteral("dnd"));
        QTRY_COMPARE(m_desktop.panelText(), QStringLiteral("Meşgul"));
        QVERIFY(otherSees(PresenceStatus::Dnd));

        const PresenceAppearance look =
            presenceAppearance(*m_other.memberStatus(m_serverId, m_desktop.userId()));
        QCOMPARE(m_other.app->i18n()->tIn(QStringLiteral("tr"), look.labelKey), QStringLiteral("Meşgul"));
        QCOMPARE(look.color, QColor(QStringLiteral("#ff8f8f")));
        QCOMPARE(m_desktop.serviceStatus(), QStringLiteral("dnd"));
    }

    // The user panel's menu: the stored choice marked; choosing closes it and marks the
    // same entry in the tray.
    void panelChoiceMarksTheTray()
    {
        QQuickItem *root = m_desktop.window->contentItem();
        QQuickItem *button = findItem(root, QStringLiteral("presenceButton"));
        QVERIFY(button);
        m_desktop.click(button);
        QQuickItem *idle = nullptr;
        QTRY_VERIFY((idle = findItem(root, QStringLiteral("presenceOption_idle"))) && idle->isVisible());
        QVERIFY(findItem(root, QStringLiteral("presenceOption_dnd"))->property("checked").toBool());
        QVERIFY(!idle->property("checked").toBool());
        m_desktop.click(idle);
        QTRY_VERIFY(!idle->isVisible());
        QTRY_COMPARE(trayChecked(), QStringLiteral("idle"));
        QVERIFY(otherSees(PresenceStatus::Idle));
        m_tray->action(QStringLiteral("presence_dnd"))->trigger();
        QTRY_COMPARE(trayChecked(), QStringLiteral("dnd"));
        QVERIFY(otherSees(PresenceStatus::Dnd));
    }

    // Without a hub connection the user is offline for the others and in their own panel;
    // the next start publishes the stored choice again.
    void hubComingAndGoing()
    {
        await(m_desktop.app->realtime()->stopSignalR());
        QVERIFY(otherSees(PresenceStatus::Offline));
        QTRY_COMPARE(m_desktop.panelText(), QStringLiteral("Çevrim dışı"));
        QCOMPARE(m_desktop.memberStatus(m_serverId, m_desktop.userId()),
                 std::optional(PresenceStatus::Offline));

        await(m_desktop.app->realtime()->startSignalR());
        QTRY_COMPARE(m_desktop.app->connection()->status(), ConnectionStore::Connected);
        QVERIFY(otherSees(PresenceStatus::Dnd));
        QTRY_COMPARE(m_desktop.panelText(), QStringLiteral("Meşgul"));
        QTRY_COMPARE(m_desktop.memberStatus(m_serverId, m_desktop.userId()),
                     std::optional(PresenceStatus::Dnd));
    }

    // The desktop client's main layout, with a voice channel in its list, draws every icon
    // from the client's own assets: each image with a source has loaded, and no text shows
    // a symbol that a stock system font may lack (it would show as an empty box).
    void iconsComeFromTheAssets()
    {
        const auto voice = await(m_desktop.app->api()->servers().createChannel(
            m_serverId, QStringLiteral("Lounge"), std::nullopt, QStringLiteral("voice"), std::nullopt));
        QVERIFY(voice);
        QQuickItem *root = m_desktop.window->contentItem();
        QQuickItem *speaker = nullptr;
        QTRY_VERIFY((speaker = findItem(root, QStringLiteral("voiceIcon_") + voice->id)) &&
                    speaker->isVisible());
        for (const char *button :
             {"minimizeButton", "maximizeButton", "closeButton", "homeButton", "sendButton"}) {
            QQuickItem *item = findItem(root, QString::fromLatin1(button));
            QVERIFY2(item && item->isVisible(), button);
        }

        // Arrows, mathematical operators, technical symbols, shapes, dingbats and emoji.
        const auto symbolIn = [](const QString &text) {
            for (const char32_t c : text.toUcs4()) {
                if ((c >= 0x2190 && c <= 0x23FF) || (c >= 0x25A0 && c <= 0x27BF) ||
                    (c >= 0x2B00 && c <= 0x2BFF) || c >= 0x1F000)
                    return true;
            }
            return false;
        };
        const auto everyItem = [root] {
            QList<QQuickItem *> all;
            findItem(root, [&all](QQuickItem *item) {
                all << item;
                return false;
            });
            return all;
        };
        constexpr int ready = 1, loading = 2; // Image.Ready, Image.Loading
        QTRY_VERIFY([&] {
            const QList<QQuickItem *> all = everyItem();
            return std::none_of(all.cbegin(), all.cend(), [](QQuickItem *item) {
                return item->inherits("QQuickImage") && item->property("status").toInt() == loading;
            });
        }());
        int icons = 0;
        for (QQuickItem *item : everyItem()) {
            if (item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty()) {
                const QString source = item->property("source").toUrl().toString();
                QVERIFY2(item->property("status").toInt() == ready, qPrintable(source));
                icons += source.endsWith(QLatin1String(".svg")) && item->isVisible() ? 1 : 0;
            }
            if (item->inherits("QQuickText"))
                QVERIFY2(!symbolIn(item->property("text").toString()),
                         qPrintable(item->property("text").toString()));
        }
        // The speaker, the three window buttons, home, the server menu's caret, emoji and send.
        QVERIFY2(icons >= 8, qPrintable(QString::number(icons)));
    }

    // The edge cases, each from a connected client with "online" chosen.
    void edgeCases_data()
    {
        QTest::addColumn<QString>("stored");       // written to the storage before the case ("": none)
        QTest::addColumn<bool>("restart");         // restart the client generation to read it
        QTest::addColumn<bool>("failedHub");       // the connection status is `error` meanwhile
        QTest::addColumn<QString>("trayPresence"); // tray setPresence value ("": none)
        QTest::addColumn<QString>("choice");       // user panel choice ("": none)
        QTest::addColumn<QString>("preference");   // stored preference afterwards
        QTest::addColumn<QString>("sent");         // status stored by the service afterwards
        QTest::addColumn<QString>("othersSee");    // after the next successful start

        QTest::newRow("stored value not one of the four") << "away" << true << false << ""
                                                          << ""
                                                          << "online"
                                                          << "online"
                                                          << "online";
        QTest::newRow("stored value empty") << "" << true << false << ""
                                            << ""
                                            << "online"
                                            << "online"
                                            << "online";
        QTest::newRow("dnd while the hub failed") << "" << false << true << ""
                                                  << "dnd"
                                                  << "dnd"
                                                  << "offline"
                                                  << "dnd";
        QTest::newRow("offline while connected") << "" << false << false << ""
                                                 << "offline"
                                                 << "offline"
                                                 << "offline"
                                                 << "offline";
        QTest::newRow("tray value not one of the four") << "" << false << false << "busy"
                                                        << ""
                                                        << "online"
                                                        << "online"
                                                        << "online";
        QTest::newRow("tray value of another case") << "" << false << false << "DND"
                                                    << ""
                                                    << "online"
                                                    << "online"
                                                    << "online";
    }

    void edgeCases()
    {
        QFETCH(QString, stored);
        QFETCH(bool, restart);
        QFETCH(bool, failedHub);
        QFETCH(QString, trayPresence);
        QFETCH(QString, choice);
        QFETCH(QString, preference);
        QFETCH(QString, sent);
        QFETCH(QString, othersSee);

        m_desktop.presence()->choose(QStringLiteral("online"));
        QVERIFY(otherSees(PresenceStatus::Online));
        if (restart) {
            // A stored value read by a new client generation over the same storage.
            QVERIFY(m_storage.set(QStringLiteral("presencePreference"), stored));
            PresencePreferenceStore reread(m_storage);
            QCOMPARE(reread.preferenceText(), preference);
            await(m_desktop.app->realtime()->restartSignalR());
            QTRY_COMPARE(m_desktop.app->connection()->status(), ConnectionStore::Connected);
        }
        if (failedHub)
            m_desktop.app->connection()->setStatus(ConnectionStore::Error);
        if (!trayPresence.isEmpty())
            m_bridge->emitEvent(QStringLiteral("parlora://tray-action"),
                                QJsonObject{{"kind", "setPresence"}, {"presence", trayPresence}});
        if (!choice.isEmpty()) {
            m_desktop.presence()->choose(choice);
            QVERIFY(m_desktop.presence()->saving());
            QTRY_COMPARE(m_desktop.panelText(), QStringLiteral("Kaydediliyor..."));
            QTRY_VERIFY(!m_desktop.presence()->saving());
        }
        QTest::qWait(100);
        QCOMPARE(m_desktop.presence()->preferenceText(), preference);
        QTRY_COMPARE(trayChecked(), preference);
        QTRY_COMPARE(m_desktop.serviceStatus(), sent);
        if (failedHub) {
            QCOMPARE(m_desktop.presence()->ownStatusText(), QStringLiteral("offline"));
            QCOMPARE(m_desktop.memberStatus(m_serverId, m_desktop.userId()),
                     std::optional(PresenceStatus::Offline));
            QCOMPARE(m_desktop.app->session()->user()->status, PresenceStatus::Offline);
            await(m_desktop.app->realtime()->restartSignalR());
        }
        QTRY_COMPARE(m_desktop.app->connection()->status(), ConnectionStore::Connected);
        QVERIFY(otherSees(*presenceStatusFromWire(othersSee)));
        QCOMPARE(m_desktop.serviceStatus(), othersSee);
    }
};

QTEST_MAIN(PresenceEndToEndTest)
#include "tst_presence_e2e.moc"
