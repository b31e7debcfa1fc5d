#pragma once

// A whole client in its own window, signed in as a new account against parlora-service on
// loopback: what end-to-end tests with several users build on.

#include "../core/session/SessionFixture.h"
#include "realtime/ConnectionStore.h"
#include "servers/ServerNavigation.h"
#include "servers/ServersModule.h"
#include "shell/ClientApp.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <functional>
#include <memory>

// Visits an accessibility subtree, parents before their children.
inline void walk(QAccessibleInterface *iface, const std::function<void(QAccessibleInterface *)> &visit)
{
    if (!iface || !iface->isValid())
        return;
    visit(iface);
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), visit);
}

// The first item of the tree under `root` that matches (view delegates have no QObject parent).
inline QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &match)
{
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, match))
            return found;
    }
    return nullptr;
}

inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    return findItem(root, [&name](QQuickItem *item) { return item->objectName() == name; });
}

struct WindowedClient
{
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<InMemoryCredentialStore> credentials;
    std::unique_ptr<ClientApp> app;

    // Starts the client on the service at `origin`, registers `name` and waits until the
    // main layout shows, the servers have loaded and the hub is connected.
    // `bridge` stands for the desktop host (null: none); `storage` is the persistent client
    // storage (null: kept in memory by the client).
    bool signIn(const QUrl &origin, const QString &name, HostBridge *bridge = nullptr,
                KeyValueStorage *storage = nullptr)
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(1280, 800);
        credentials = std::make_unique<InMemoryCredentialStore>();
        AppConfig config = AppConfig::compiledIn();
        config.apiOrigin = origin;
        config.webOrigin = origin;
        ClientEnvironment env{config, bridge, window.get(), nullptr};
        env.credentials = credentials.get();
        env.storage = storage;
        app = std::make_unique<ClientApp>(env);
        if (!app->start())
            return false;
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        if (!QTest::qWaitFor([&] { return app->stage() == ClientApp::SignIn; }))
            return false;
        const ApiResult<AuthResult> auth = await(app->api()->auth().registerAccount(registration(name)));
        if (!auth || !await(app->session()->setAuth(auth->user, auth->accessToken, auth->refreshToken)))
            return false;
        return QTest::qWaitFor([&] {
            return app->stage() == ClientApp::Main && !app->servers()->navigation()->firstLoadRunning() &&
                   app->connection()->status() == ConnectionStore::Connected;
        });
    }

    // Clicks the middle of `item` once the window's layouts have placed it: an item that has
    // just been made (a new row, a button that just showed) has its final place only after
    // the next polish.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton) const
    {
        QQuickTest::qWaitForPolish(window.get());
        QTest::mouseClick(window.get(), button, {},
                          item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
    // Clicks `at` in the coordinates of `item` (a link inside a text, say), once placed.
    void clickAt(QQuickItem *item, QPointF at) const
    {
        QQuickTest::qWaitForPolish(window.get());
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    }

    // Signs out when still signed in, then ends the client and its window, running what the
    // client left queued in between. False when the sign-in screen did not come back.
    bool close()
    {
        bool signedOut = true;
        if (app && app->signedIn()) {
            app->session()->signOut();
            signedOut = QTest::qWaitFor([&] { return app->stage() == ClientApp::SignIn; });
        }
        app.reset();
        drainClientEvents();
        window.reset();
        return signedOut;
    }
};

// `owner` creates a server called `name`, `guest` joins it through an invite, and both open its
// first text channel with the hub connected. Sets the server's and the channel's ids; on a
// failure the running test has failed already.
inline void shareServer(WindowedClient &owner, WindowedClient &guest, const QString &name, QString *serverId,
                        QString *channelId)
{
    ServersModule *ownerServers = owner.app->servers();
    QVERIFY(!await(ownerServers->actions()->createServer(name)));
    QTRY_COMPARE(ownerServers->store()->servers().size(), 1);
    *serverId = ownerServers->store()->servers().constFirst().id;
    const auto invite = await(owner.app->api()->servers().createInvite(*serverId, std::nullopt, false));
    QVERIFY(invite);
    QVERIFY(!await(guest.app->servers()->actions()->joinServer(invite->code)));
    for (WindowedClient *client : {&owner, &guest}) {
        ServersModule *servers = client->app->servers();
        await(servers->navigation()->reloadServer(*serverId));
        QTRY_COMPARE(servers->store()->members(*serverId).size(), 2);
        if (servers->store()->activeServerId() != *serverId)
            await(servers->navigation()->selectServer(*serverId));
        QTRY_VERIFY(!servers->store()->activeTextChannelId().isEmpty());
    }
    *channelId = ownerServers->store()->activeTextChannelId();
    QCOMPARE(guest.app->servers()->store()->activeTextChannelId(), *channelId);
    for (WindowedClient *client : {&owner, &guest}) {
        QTRY_COMPARE(client->app->messaging()->timeline()->channelId(), *channelId);
        QTRY_VERIFY(!client->app->messaging()->store()->loading(*channelId));
        QTRY_COMPARE(client->app->connection()->status(), ConnectionStore::Connected);
    }
}
