// What the user changes in their servers, against parlora-service on loopback: creating
// and joining servers, creating, editing, deleting and reordering channels and categories
// with their toasts and reloads, leaving and deleting servers with the navigation that
// follows, and the rules of the dialogs' forms.

#include "../core/session/SessionFixture.h"
#include "api/InviteApi.h"
#include "api/ServerApi.h"
#include "i18n/Localisation.h"
#include "servers/ServerActions.h"
#include "servers/ServerDialogForms.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "shell/ClientApp.h"
#include "voice/VoiceModule.h"

#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The ids of a server's channels in the order the channel list shows them: the top-level
// items, each category followed by its channels.
QStringList shownOrder(const QList<ChannelCategory> &categories, const QList<Channel> &channels)
{
    // Builds a flat list in which a channel inside a category gets a two-space prefix, so one
    // QStringList records both the order and the nesting; named() in createAtSlot keeps that
    // prefix when it swaps ids for names.
    QStringList out;
    for (const LayoutItem &item : topLevelItems(categories, channels)) {
        out << item.id;
        if (item.kind == LayoutKind::Category) {
            for (const Channel &channel : channelsOfCategory(channels, item.id))
                out << QStringLiteral("  ") + channel.id;
        }
    }
    return out;
}

// Counts the voice session's leave requests (its log line while it has no media layer).
int s_voiceLeaves = 0;
// Messages that are not voice leave lines go to the handler that was installed before; matching
// lines are counted and not passed on. exitServer resets the count and installs this handler only
// around one submit.
QtMessageHandler s_previousHandler = nullptr;
void countVoiceLeaves(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("voice leave requested")))
        ++s_voiceLeaves;
    else if (s_previousHandler)
        s_previousHandler(type, context, message);
}

} // namespace

// Every test runs against the one ServiceInstance started in initTestCase. A second account
// (m_owner) creates the servers the user joins through invites. init builds a fresh ClientApp
// signed in as a newly registered user, and cleanup takes it down before the next test.
class ServerActionsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    // Storage and credentials are handed to m_owner by address; they are declared before it, so
    // they are destroyed after it.
    SessionStorage m_ownerStorage;
    InMemoryCredentialStore m_ownerCredentials;
    // Created once in initTestCase and reset in cleanupTestCase, so the same owner account serves
    // every test.
    std::unique_ptr<ClientObjects> m_owner; // another account, owning the servers the user joins
    QString m_ownerId;
    // Counts registrations so each test's account gets its own name: user1, user2, and so on.
    int m_accounts = 0;

    // The window, credentials and app are rebuilt in init and reset in cleanup. The app is reset
    // first because init gave it pointers to the window and the credentials.
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<InMemoryCredentialStore> m_credentials;
    std::unique_ptr<ClientApp> m_app;
    // Incremented on each ApiClient::requestFinished; cleanup waits until it equals
    // requestsSent(), which means no request is still open.
    int m_requestsFinished = 0;
    QString m_userId;

    // The accessors go through m_app, so they are valid only between init and cleanup.
    ServersModule *module() const { return m_app->servers(); }
    ServerStore *store() const { return module()->store(); }
    ServerActions *actions() const { return module()->actions(); }
    // Turns a translation key into the text the client shows, so expected messages match whatever
    // the active locale says.
    QString t(const char *key) const { return i18n::translate(QString::fromLatin1(key)); }

    // Returns the newest toast's message, or an empty string when there are none. If kind is
    // given, it also receives that toast's kind; with no toasts, kind is left as the caller set
    // it.
    QString lastToast(ToastStore::Kind *kind = nullptr) const
    {
        const QList<ToastStore::Toast> &toasts = m_app->toasts()->toasts();
        if (toasts.isEmpty())
            return {};
        if (kind)
            *kind = toasts.constLast().kind;
        return toasts.constLast().message;
    }

    // A server of the other account with an invite the user can join by.
    QString ownerServer(const QString &name, QString *code = nullptr)
    {
        // Returns an empty id if the server or its voice channel "Lounge" fails to create.
        // exitServer relies on each joined server having that voice channel.
        const ApiResult<Server> server = await(m_owner->api.servers().create(name));
        if (!server ||
            !await(m_owner->api.servers().createChannel(server->id, QStringLiteral("Lounge"), std::nullopt,
                                                        QStringLiteral("voice"), std::nullopt)))
            return {};
        // When invite creation fails, the code is set empty, and callers such as joinedServer
        // treat that as a failure.
        if (code) {
            const ApiResult<Invite> invite =
                await(m_owner->api.servers().createInvite(server->id, 24, false));
            *code = invite ? invite->code : QString();
        }
        // The code is written only when asked for; the id is returned either way.
        return server->id;
    }

    // The user joins the other account's new server and opens it.
    QString joinedServer(const QString &name)
    {
        // Joining does not select the server (the joinServer test checks that the active server is
        // unchanged), so the server is selected explicitly afterwards.
        QString code;
        const QString id = ownerServer(name, &code);
        // joinServer resolves to an optional failure text, so a value means the join failed and an
        // empty id is returned.
        if (id.isEmpty() || code.isEmpty() || await(actions()->joinServer(code)))
            return {};
        await(module()->navigation()->selectServer(id));
        return id;
    }

    // A server of the user's own, opened.
    QString ownServer(const QString &name)
    {
        // createServer also resolves to an optional failure text. A created server is appended at
        // the end of the dock list, which is why constLast() finds it.
        if (await(actions()->createServer(name)))
            return {};
        const QString id = store()->servers().constLast().id;
        await(module()->navigation()->selectServer(id));
        return id;
    }

    // The structure as the service has it, in the channel list's order.
    QStringList serviceOrder(ApiClient &api, const QString &serverId)
    {
        // Both lists are fetched straight from the service, bypassing the store, so comparing this
        // with storeOrder checks that the client and the service agree.
        const auto categories = await(api.servers().getChannelCategories(serverId));
        const auto channels = await(api.servers().getChannels(serverId));
        // The marker list cannot equal any real order, so a failed load shows up as a comparison
        // failure.
        if (!categories || !channels)
            return {QStringLiteral("(load failed)")};
        return shownOrder(categories.value(), channels.value());
    }
    QStringList storeOrder(const QString &serverId) const
    {
        return shownOrder(store()->categories(serverId), store()->channels(serverId));
    }

private slots:
    // Runs once: starts the service and registers and signs in the owner account that every test
    // shares.
    void initTestCase()
    {
        m_service = std::make_unique<ServiceInstance>();
        // A port of 0 means the service did not start, and every later test would fail.
        QVERIFY(m_service->port != 0);
        m_owner = std::make_unique<ClientObjects>(m_service->origin, &m_ownerStorage, &m_ownerCredentials);
        const ApiResult<AuthResult> auth =
            await(m_owner->api.auth().registerAccount(registration(QStringLiteral("owner"))));
        QVERIFY(auth);
        m_ownerId = auth->user.id;
        // setAuth resolves to a success flag; the owner's session must hold the tokens before its
        // API calls can act as the owner.
        QVERIFY(await(m_owner->session.setAuth(auth->user, auth->accessToken, auth->refreshToken)));
    }

    // A fresh account per test, signed in to a new client generation.
    void init()
    {
        // The window gets a desktop size before the app is built around it.
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1280, 800);
        m_credentials = std::make_unique<InMemoryCredentialStore>();
        AppConfig config = AppConfig::compiledIn();
        config.apiOrigin = m_service->origin;
        config.webOrigin = m_service->origin;
        // The null fields are left unset here; only the credentials are filled in below.
        ClientEnvironment env{config, nullptr, m_window.get(), nullptr};
        env.credentials = m_credentials.get();
        m_app = std::make_unique<ClientApp>(env);
        m_requestsFinished = 0;
        // Connected before start(), so the requests start() sends are counted too.
        connect(m_app->api(), &ApiClient::requestFinished, this, [this] { ++m_requestsFinished; });
        QVERIFY(m_app->start());
        // The app must reach the sign-in stage before an account is registered and its tokens set.
        QTRY_COMPARE(m_app->stage(), ClientApp::SignIn);
        const QString name = QStringLiteral("user%1").arg(++m_accounts);
        const ApiResult<AuthResult> auth = await(m_app->api()->auth().registerAccount(registration(name)));
        QVERIFY(auth);
        m_userId = auth->user.id;
        // Setting the auth is what moves the app from SignIn to Main; the waits below then cover
        // the realtime connection and the server list's first load.
        QVERIFY(await(m_app->session()->setAuth(auth->user, auth->accessToken, auth->refreshToken)));
        QTRY_COMPARE(m_app->stage(), ClientApp::Main);
        QTRY_COMPARE(m_app->connection()->status(), ConnectionStore::Connected);
        // Tests start only after the first load, so store contents and the active server do not
        // change underneath them.
        QTRY_VERIFY(!module()->navigation()->firstLoadRunning());
    }

    void cleanup()
    {
        // Skipped when init failed before signing in, or when a test already left the signed-out
        // state.
        if (m_app && m_app->signedIn()) {
            // Waits out a connection attempt in progress before stopping SignalR.
            QTRY_VERIFY(m_app->connection()->status() != ConnectionStore::Connecting);
            // No refresh notices from now on, and the reloads they started have ended:
            // a request still in flight when the client goes would never finish.
            await(m_app->realtime()->stopSignalR());
            // Waits until every request that was sent has finished.
            QTRY_COMPARE(m_requestsFinished, m_app->api()->requestsSent());
            m_app->session()->signOut();
            QTRY_COMPARE(m_app->stage(), ClientApp::SignIn);
        }
        m_app.reset();
        // Runs after the app is gone, so events the app posted while being destroyed are handled
        // before its credentials and window are destroyed.
        drainClientEvents();
        m_credentials.reset();
        m_window.reset();
    }

    void cleanupTestCase()
    {
        // The owner's client goes before the service it talks to.
        m_owner.reset();
        m_service.reset();
    }

    // Each row creates directly through ServerActions, so nothing trims or cuts the name first.
    void createServer_data()
    {
        QTest::addColumn<QString>("name");
        // An empty value here marks a row in which creation must fail.
        QTest::addColumn<QString>("stored");    // the new server's name; empty: nothing created
        QTest::addColumn<QString>("errorText"); // the dialog's inline text
        QTest::newRow("trimmed") << QStringLiteral("  Alpha  ") << QStringLiteral("Alpha") << QString();
        QTest::newRow("blank: the code's text")
            << QStringLiteral("   ") << QString() << t("errors.api.moderation.server_name_required");
        // 101 characters, one more than the 100 that CreateOrJoinForm keeps (see
        // createOrJoinRules). Here the name reaches the service uncut, and the failure text is the
        // generic one, not a code-specific one.
        QTest::newRow("too long: the fallback")
            << QString(101, u'x') << QString() << t("createServer.error.generic");
    }

    void createServer()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(QString, errorText);
        // An opened server of the user's own, so the test can show that a new server does not
        // become the active one.
        const QString before = ownServer(QStringLiteral("Before"));
        QCOMPARE(store()->activeServerId(), before);
        const qsizetype count = store()->servers().size();

        const std::optional<QString> failure = await(actions()->createServer(name));
        if (stored.isEmpty()) {
            // A failed creation returns the translated text that the dialog shows inline, and the
            // dock keeps its size.
            QCOMPARE(failure.value_or(QString()), errorText);
            QCOMPARE(store()->servers().size(), count);
            return;
        }
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        // Appended to the dock, not selected.
        QCOMPARE(store()->servers().size(), count + 1);
        QCOMPARE(store()->servers().constLast().name, stored);
        QCOMPARE(store()->servers().constLast().ownerId, m_userId);
        QCOMPARE(store()->activeServerId(), before);
    }

    void joinServer_data()
    {
        // Filled by QString::arg, so "%2/en/invite/%1" becomes the service origin followed by
        // /en/invite/ and the code. joinServer must pull the bare code out of each form.
        QTest::addColumn<QString>("input"); // %1: the invite's code, %2: the web origin
        QTest::addColumn<QString>("errorKey");
        QTest::newRow("bare code") << QStringLiteral("%1") << QString();
        QTest::newRow("code with blanks") << QStringLiteral("  %1 \t") << QString();
        QTest::newRow("shareable link with query")
            << QStringLiteral("%2/en/invite/%1?utm=chat#top") << QString();
        QTest::newRow("deep link") << QStringLiteral("parlora://invite/%1") << QString();
        // Appending "zz" to a real code gives a code the service does not know.
        QTest::newRow("unknown code")
            << QStringLiteral("%1zz") << QStringLiteral("errors.api.invites.not_found");
        // The "again " prefix makes the test join once first, so this second join finds the user
        // already a member.
        QTest::newRow("already a member")
            << QStringLiteral("again %1") << QStringLiteral("errors.api.invites.already_member");
        // Only blanks: a client-side error key, not one from the service.
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("createServer.error.invalidInvite");
    }

    void joinServer()
    {
        QFETCH(QString, input);
        QFETCH(QString, errorKey);
        QString code;
        const QString serverId = ownerServer(QStringLiteral("Joinable"), &code);
        QVERIFY(!code.isEmpty());
        // The first join must succeed (no failure text) before the second one is tried.
        if (input.startsWith(QLatin1String("again "))) {
            QVERIFY(!await(actions()->joinServer(code)));
            // mid(6) drops the six characters of "again ", leaving "%1" to be filled with the
            // code.
            input = input.mid(6);
        }
        const qsizetype count = store()->servers().size();
        const QString active = store()->activeServerId();

        const std::optional<QString> failure =
            await(actions()->joinServer(input.arg(code, m_service->origin.toString())));
        if (!errorKey.isEmpty()) {
            // Failures from the service are compared with the translation of their error code; the
            // dock keeps its size.
            QCOMPARE(failure.value_or(QString()), m_app->translate(errorKey));
            QCOMPARE(store()->servers().size(), count);
            return;
        }
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        // A successful join appends the server at the end of the dock and leaves the active server
        // as it was.
        QCOMPARE(store()->servers().size(), count + 1);
        QCOMPARE(store()->servers().constLast().id, serverId);
        QCOMPARE(store()->activeServerId(), active);
    }

    // A new channel or category lands on the chosen slot, the rest move one place down,
    // and the service stores the same order.
    void createAtSlot_data()
    {
        // "K" in the into and targetIn columns is a placeholder that createAtSlot replaces with
        // the real category id.
        QTest::addColumn<bool>("category");     // create a category instead of a channel
        QTest::addColumn<QString>("into");      // the new channel's category: "" or "K"
        QTest::addColumn<QString>("targetIn");  // the slot's category: "" (top level) or "K"
        QTest::addColumn<int>("index");         // the slot; -1: the end
        // The expected order uses names, with a two-space prefix for channels inside a category,
        // as shownOrder writes them.
        QTest::addColumn<QStringList>("order"); // the new item is "new"
        // The server starts as: general, K { k1, k2 }, top.
        QTest::newRow("slot 0 of a category")
            << false << "K"
            << "K" << 0 << QStringList{"general", "K", "  new", "  k1", "  k2", "top"};
        QTest::newRow("middle of a category")
            << false << "K"
            << "K" << 1 << QStringList{"general", "K", "  k1", "  new", "  k2", "top"};
        QTest::newRow("end of a category")
            << false << "K"
            << "K" << -1 << QStringList{"general", "K", "  k1", "  k2", "  new", "top"};
        QTest::newRow("top-level slot 0")
            << false << ""
            << "" << 0 << QStringList{"new", "general", "K", "  k1", "  k2", "top"};
        QTest::newRow("end of the top level (toolbar)")
            << false << ""
            << "" << -1 << QStringList{"general", "K", "  k1", "  k2", "top", "new"};
        QTest::newRow("category at top-level slot 1")
            << true << ""
            << "" << 1 << QStringList{"general", "new", "K", "  k1", "  k2", "top"};
        QTest::newRow("category at the end")
            << true << ""
            << "" << -1 << QStringList{"general", "K", "  k1", "  k2", "top", "new"};
        // The target is slot 0 inside K, but the expected result puts the new category at the end
        // of the top level, as the service stores it.
        QTest::newRow("category into a category: reloaded as the service has it")
            << true << ""
            << "K" << 0 << QStringList{"general", "K", "  k1", "  k2", "top", "new"};
    }

    void createAtSlot()
    {
        QFETCH(bool, category);
        QFETCH(QString, into);
        QFETCH(QString, targetIn);
        QFETCH(int, index);
        QFETCH(QStringList, order);

        const QString serverId = ownServer(QStringLiteral("Layout"));
        QVERIFY(!serverId.isEmpty());
        // Built through the dialogs' own path: every creation saves the layout.
        ChannelItemForm form;
        form.setModule(module());
        auto create = [&](ChannelItemForm::ItemKind kind, const QString &name, const QString &in,
                          const QString &targetCategory, int slot) {
            form.startCreate(serverId, kind, in, targetCategory, slot);
            form.setName(name);
            return await(form.submitAsync());
        };
        // A new server already holds "general", so with K appended the order is general, K.
        QVERIFY(create(ChannelItemForm::CategoryItem, QStringLiteral("K"), {}, {}, -1));
        // Index 1 is K's id, as worked out just above.
        const QString k = storeOrder(serverId).at(1);
        QVERIFY(create(ChannelItemForm::ChannelItem, QStringLiteral("k1"), k, k, -1));
        QVERIFY(create(ChannelItemForm::ChannelItem, QStringLiteral("k2"), k, k, -1));
        QVERIFY(create(ChannelItemForm::ChannelItem, QStringLiteral("top"), {}, {}, -1));

        // Names stand in for ids in the expected order.
        auto named = [&](const QStringList &ids) {
            QStringList out;
            for (const QString &id : ids) {
                const QString bare = id.trimmed();
                QString name;
                for (const ChannelCategory &c : store()->categories(serverId))
                    name = c.id == bare ? c.name : name;
                if (const Channel *channel = store()->channel(serverId, bare))
                    name = channel->name;
                out << (id.startsWith(QLatin1Char(' ')) ? QStringLiteral("  ") + name : name);
            }
            return out;
        };
        QCOMPARE(named(storeOrder(serverId)), (QStringList{"general", "K", "  k1", "  k2", "top"}));

        // Placeholders become the real category id k; an empty column means the top level, passed
        // as a null QString.
        QVERIFY(create(category ? ChannelItemForm::CategoryItem : ChannelItemForm::ChannelItem,
                       QStringLiteral("new"), into.isEmpty() ? QString() : k,
                       targetIn.isEmpty() ? QString() : k, index));
        // QTRY_COMPARE keeps running the event loop until the store shows the expected order or
        // the wait times out.
        QTRY_COMPARE(named(storeOrder(serverId)), order);
        // No layout save may still be in progress once the order has settled.
        QVERIFY(!actions()->layoutSaving());
        // Compared with ids, not names, so a duplicate name cannot hide a mismatch between the
        // store and the service.
        QCOMPARE(storeOrder(serverId), serviceOrder(*m_app->api(), serverId));
        // Positions are renumbered from 0 in every list.
        const QList<LayoutItem> top =
            topLevelItems(store()->categories(serverId), store()->channels(serverId));
        // Example for "middle of a category": inside K the channels k1, new, k2 must carry
        // positions 0, 1 and 2, and the top level general, K, top must carry 0, 1 and 2.
        for (qsizetype i = 0; i < top.size(); ++i) {
            QCOMPARE(top.at(i).position, i);
            if (top.at(i).kind != LayoutKind::Category)
                continue;
            const QList<Channel> inside = channelsOfCategory(store()->channels(serverId), top.at(i).id);
            for (qsizetype j = 0; j < inside.size(); ++j)
                QCOMPARE(inside.at(j).position, j);
        }
    }

    // Creating, editing and deleting without the permission: the toast, the dialog's form
    // stays (no done()), the data stays as the service has it.
    void refusedChanges_data()
    {
        // The change column names the form and its mode; the toast key is the error toast the
        // refused request must raise.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("toastKey");
        QTest::newRow("create channel") << "create channel"
                                        << "channelSidebar.createChannelFailed";
        QTest::newRow("create category") << "create category"
                                         << "channelSidebar.createCategoryFailed";
        QTest::newRow("edit channel") << "edit channel"
                                      << "channelSidebar.updateChannelFailed";
        QTest::newRow("edit category") << "edit category"
                                       << "channelSidebar.updateCategoryFailed";
        QTest::newRow("delete channel") << "delete channel"
                                        << "channelSidebar.deleteChannelFailed";
        QTest::newRow("delete category") << "delete category"
                                         << "channelSidebar.deleteCategoryFailed";
    }

    void refusedChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, toastKey);
        // A server owned by the other account, so the user lacks permission for every change
        // below.
        const QString serverId = joinedServer(QStringLiteral("Not mine"));
        QVERIFY(!serverId.isEmpty());
        // The owner adds a category, so there is one for the user to try to edit or delete.
        const ApiResult<ChannelCategory> category =
            await(m_owner->api.servers().createCategory(serverId, QStringLiteral("Owned")));
        QVERIFY(category);
        // The reload brings the owner's new category into the user's store before the starting
        // order is recorded.
        await(module()->navigation()->reloadServer(serverId));
        // Selecting the server in joinedServer made its text channel the active one; that channel
        // is the target for channel edits and deletions.
        const QString channelId = store()->activeTextChannelId();
        QVERIFY(!channelId.isEmpty());
        const QStringList before = storeOrder(serverId);
        const int toasts = m_app->toasts()->count();

        const bool isCategory = change.endsWith(QLatin1String("category"));
        const auto kind = isCategory ? ChannelItemForm::CategoryItem : ChannelItemForm::ChannelItem;
        const QString itemId = isCategory ? category->id : channelId;
        // Both form types are held as QObject. The spy is created only after each branch's QVERIFY
        // has passed, so an early return cannot leak it; the unique_ptr below adopts it once the
        // branches meet.
        std::unique_ptr<QObject> form;
        QSignalSpy *done = nullptr;
        bool ok = true;
        if (change.startsWith(QLatin1String("delete"))) {
            auto *f = new DeleteItemForm;
            form.reset(f);
            f->setModule(module());
            QVERIFY(f->start(serverId, kind, itemId));
            done = new QSignalSpy(f, &DeleteItemForm::done);
            ok = await(f->submitAsync());
        } else {
            auto *f = new ChannelItemForm;
            form.reset(f);
            f->setModule(module());
            if (change.startsWith(QLatin1String("create")))
                f->startCreate(serverId, kind, {}, {}, -1);
            else
                QVERIFY(f->startEdit(serverId, kind, itemId));
            f->setName(QStringLiteral("renamed"));
            done = new QSignalSpy(f, &ChannelItemForm::done);
            ok = await(f->submitAsync());
        }
        std::unique_ptr<QSignalSpy> spy(done);
        QVERIFY(!ok);
        // No done() signal, so the dialog would stay open with its input.
        QCOMPARE(spy->size(), 0);
        ToastStore::Kind toastKind = ToastStore::Info;
        // Exactly one new toast, an error one, for the refused request.
        QCOMPARE(m_app->toasts()->count(), toasts + 1);
        QCOMPARE(lastToast(&toastKind), t(qPrintable(toastKey)));
        QCOMPARE(toastKind, ToastStore::Error);
        // The store still matches the order recorded before the attempt.
        QCOMPARE(storeOrder(serverId), before);
    }

    // Editing and deleting reload the server: the store shows what the service stored.
    void editAndDelete()
    {
        // The user's own server, so every change below is allowed.
        const QString serverId = ownServer(QStringLiteral("Edits"));
        QVERIFY(!serverId.isEmpty());
        ChannelItemForm create;
        create.setModule(module());
        create.startCreate(serverId, ChannelItemForm::CategoryItem, {}, {}, -1);
        create.setName(QStringLiteral("Old name"));
        QVERIFY(await(create.submitAsync()));
        // The only category on the server, so the first one is the one just created.
        const QString categoryId = store()->categories(serverId).constFirst().id;
        create.startCreate(serverId, ChannelItemForm::ChannelItem, categoryId, categoryId, -1);
        create.setName(QStringLiteral("inside"));
        QVERIFY(await(create.submitAsync()));
        // The new server's default text channel, made active when ownServer selected the server;
        // its name is checked just below.
        const QString general = store()->activeTextChannelId();

        // The channel's settings start from the stored values; a blank topic is sent as null.
        ChannelItemForm edit;
        edit.setModule(module());
        QVERIFY(edit.startEdit(serverId, ChannelItemForm::ChannelItem, general));
        QCOMPARE(edit.name(), QStringLiteral("general"));
        // The surrounding blanks are sent trimmed, so the store holds "lobby" and "Say hello".
        edit.setName(QStringLiteral("  lobby "));
        edit.setTopic(QStringLiteral("  Say hello  "));
        QSignalSpy editDone(&edit, &ChannelItemForm::done);
        QVERIFY(await(edit.submitAsync()));
        // A successful submit emits done() once, which closes the dialog.
        QCOMPARE(editDone.size(), 1);
        QCOMPARE(store()->channel(serverId, general)->name, QStringLiteral("lobby"));
        QCOMPARE(store()->channel(serverId, general)->topic, QStringLiteral("Say hello"));
        // Starting the edit again reads the stored topic back into the form.
        QVERIFY(edit.startEdit(serverId, ChannelItemForm::ChannelItem, general));
        QCOMPARE(edit.topic(), QStringLiteral("Say hello"));
        edit.setTopic(QStringLiteral("   "));
        QVERIFY(await(edit.submitAsync()));
        // An all-blank topic becomes no topic at all (nullopt), not an empty string.
        QCOMPARE(store()->channel(serverId, general)->topic, std::nullopt);

        QVERIFY(edit.startEdit(serverId, ChannelItemForm::CategoryItem, categoryId));
        edit.setName(QStringLiteral("New name"));
        QVERIFY(await(edit.submitAsync()));
        QCOMPARE(store()->categories(serverId).constFirst().name, QStringLiteral("New name"));

        // Deleting the category keeps its channel at the top level.
        DeleteItemForm remove;
        remove.setModule(module());
        QVERIFY(remove.start(serverId, ChannelItemForm::CategoryItem, categoryId));
        // The delete form exposes the item's current name, after the rename above.
        QCOMPARE(remove.name(), QStringLiteral("New name"));
        QSignalSpy removed(&remove, &DeleteItemForm::done);
        QVERIFY(await(remove.submitAsync()));
        QCOMPARE(removed.size(), 1);
        QVERIFY(store()->categories(serverId).isEmpty());
        // "general" and "inside" are both still there, with no category set.
        QCOMPARE(store()->channels(serverId).size(), 2);
        for (const Channel &channel : store()->channels(serverId))
            QCOMPARE(channel.categoryId, std::nullopt);

        QVERIFY(remove.start(serverId, ChannelItemForm::ChannelItem, general));
        QVERIFY(await(remove.submitAsync()));
        QCOMPARE(store()->channel(serverId, general), nullptr);
        QCOMPARE(store()->channels(serverId).size(), 1);
        // start() refuses an id the store no longer has.
        QVERIFY(!remove.start(serverId, ChannelItemForm::ChannelItem, general));
    }

    // A save the service refuses: the new order shows at once with the saving mark, then
    // the toast, and the reload brings back the service's order.
    void refusedLayoutSave()
    {
        // A server owned by the other account, so the service refuses the save.
        const QString serverId = joinedServer(QStringLiteral("Fixed order"));
        QVERIFY(!serverId.isEmpty());
        // A joined server holds the default text channel and the owner's voice channel "Lounge",
        // so two items.
        const QStringList before = storeOrder(serverId); // general and the voice channel
        QCOMPARE(before.size(), 2);

        QList<bool> marks;
        QStringList orderWhileSaving;
        // The connection ends with `watching`, before the locals it writes to.
        QObject watching;
        connect(actions(), &ServerActions::layoutSavingChanged, &watching,
                [this, serverId, marks = &marks, order = &orderWhileSaving] {
                    *marks << actions()->layoutSaving();
                    if (actions()->layoutSaving())
                        *order = storeOrder(serverId);
                });
        // Moving the first item to top-level index 2, past both items, gives the order [second,
        // first] that is checked while saving.
        const bool saved =
            await(actions()->moveItem(serverId, LayoutItem{LayoutKind::Channel, before.at(0), 0},
                                      InsertTarget{InsertTarget::TopLevel, {}, 2}));
        QVERIFY(!saved);
        // The saving mark turns on once and off once.
        QCOMPARE(marks, (QList<bool>{true, false}));
        // Recorded while the mark was on: the moved order showed before the service answered.
        QCOMPARE(orderWhileSaving, (QStringList{before.at(1), before.at(0)}));
        QCOMPARE(lastToast(), t("channelSidebar.reorderFailed"));
        // After the refusal the server is reloaded, and the store shows the service's order again.
        QCOMPARE(storeOrder(serverId), before);
        QVERIFY(!actions()->layoutSaving());
    }

    // A snapshot asked for before a move and answered after it does not put the old order
    // back: the move shows at once and stays.
    void snapshotAfterAMove()
    {
        // The user's own server, so the move is accepted.
        const QString serverId = ownServer(QStringLiteral("Moving"));
        QVERIFY(!serverId.isEmpty());
        // Index -1 appends "second" after "general" at the top level.
        QVERIFY(await(actions()->createChannel(serverId, QStringLiteral("second"), {}, ChannelType::Text,
                                               std::nullopt, InsertTarget{InsertTarget::TopLevel, {}, -1})));
        const QStringList before = storeOrder(serverId);
        QCOMPARE(before.size(), 2);
        const QStringList moved{before.at(1), before.at(0)};

        // Neither task is awaited yet; QCoro tasks start running when they are created, so the
        // reload's request goes out before the move does.
        QCoro::Task<> reload = module()->navigation()->reloadServer(serverId);
        QCoro::Task<bool> move =
            actions()->moveItem(serverId, LayoutItem{LayoutKind::Channel, before.at(0), 0},
                                InsertTarget{InsertTarget::TopLevel, {}, 2});
        // Checked before awaiting anything, so the move must show in the store at once, not only
        // after the service answers.
        QCOMPARE(storeOrder(serverId), moved);
        QVERIFY(await(std::move(move)));
        // The reload completes after the move; its answer must not undo the move in the store.
        await(std::move(reload));
        QCOMPARE(storeOrder(serverId), moved);
        // The service also holds the moved order.
        QCOMPARE(serviceOrder(*m_app->api(), serverId), moved);
    }

    // Moving with nothing to move sends nothing; a save of an unchanged layout is still sent.
    void layoutSaveSendsEverything()
    {
        // Any server of the user's own will do; its starting order is the reference.
        const QString serverId = ownServer(QStringLiteral("Same"));
        QVERIFY(!serverId.isEmpty());
        const QStringList before = storeOrder(serverId);
        // "nope" is no item of this server, so the move resolves to false.
        QVERIFY(!await(actions()->moveItem(
            serverId, LayoutItem{LayoutKind::Channel, QStringLiteral("nope"), 0}, InsertTarget{})));
        // The store's current categories and channels, with nothing changed.
        ChannelLayoutResult same{store()->categories(serverId), store()->channels(serverId)};
        QSignalSpy saving(actions(), &ServerActions::layoutSavingChanged);
        QVERIFY(await(actions()->applyLayout(serverId, same)));
        // Two saving changes, on and then off, show that a request was made although nothing
        // differed.
        QCOMPARE(saving.size(), 2);
        QCOMPARE(storeOrder(serverId), before);
    }

    void exitRule_data()
    {
        // Pure checks of ServerExitForm::confirms; no server or service is needed.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("confirms");
        QTest::newRow("exact") << "Game Night"
                               << "Game Night" << true;
        QTest::newRow("trailing blank") << "Game Night "
                                        << "Game Night" << true;
        // Blanks and tabs around the text are ignored.
        QTest::newRow("surrounding blanks and tab") << "  Game Night\t"
                                                    << "Game Night" << true;
        // The comparison is case-sensitive: differences in letter case or inner spacing, a prefix,
        // or extra letters all fail.
        QTest::newRow("other letter case") << "game night"
                                           << "Game Night" << false;
        QTest::newRow("upper case") << "GAME NIGHT"
                                    << "Game Night" << false;
        QTest::newRow("inner blanks differ") << "Game  Night"
                                             << "Game Night" << false;
        QTest::newRow("prefix") << "Game"
                                << "Game Night" << false;
        QTest::newRow("longer") << "Game Nights"
                                << "Game Night" << false;
        QTest::newRow("empty") << ""
                               << "Game Night" << false;
        QTest::newRow("dotted i is another letter") << "İstanbul"
                                                    << "Istanbul" << false;
    }

    void exitRule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(bool, confirms);
        QCOMPARE(ServerExitForm::confirms(typed, name), confirms);
    }

    // Leaving and deleting from either place: voice first where it applies, the request,
    // the navigation after it and the toast; a refusal keeps the dialog and the server.
    void exitServer_data()
    {
        // The rows name servers by role; exitServer maps each role to a real id.
        QTest::addColumn<QString>("which"); // the server left or deleted: first, second, own
        QTest::addColumn<bool>("deleteIt");
        QTest::addColumn<int>("origin");        // ServerActions::ExitOrigin
        QTest::addColumn<bool>("activeBefore"); // the server is the active one (else "first" is)
        QTest::addColumn<QString>("voiceIn");   // the server whose voice channel the user is in
        QTest::addColumn<bool>("leavesVoice");
        QTest::addColumn<QString>("activeAfter"); // first, second, own or "" (none)
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("toastKey");
        // Stored as plain ints so they fit an int column, and cast back to ExitOrigin in
        // exitServer.
        const int dock = int(ServerActions::ExitOrigin::Dock);
        const int list = int(ServerActions::ExitOrigin::ChannelList);
        QTest::newRow("dock, leave the active one: first remaining")
            << "first" << false << dock << true << "" << false << "second"
            << "server"
            << "serverManage.success.leave";
        QTest::newRow("dock, leave another one: selection stays")
            << "second" << false << dock << false << "" << false << "first"
            << "server"
            << "serverManage.success.leave";
        // Leaving from the channel list clears the selection (no active server) and switches the
        // workspace to friends.
        QTest::newRow("channel list, leave: friends") << "first" << false << list << true << "" << false << ""
                                                      << "friends"
                                                      << "serverManage.success.leave";
        QTest::newRow("dock, delete own active one")
            << "own" << true << dock << true << "" << false << "first"
            << "server"
            << "serverManage.success.delete";
        // The owner's leave is refused: an error toast, and the server stays active.
        QTest::newRow("dock, the owner cannot leave")
            << "own" << false << dock << true << "" << false << "own"
            << "server"
            << "serverManage.error.leave";
        // Deleting a server the user only joined is refused in the same way.
        QTest::newRow("channel list, delete someone else's")
            << "first" << true << list << true << "" << false << "first"
            << "server"
            << "serverManage.error.delete";
        // Leaving the server whose voice channel the user is in leaves voice, even from the
        // channel list while another server is active.
        QTest::newRow("channel list, in its voice while another is active: voice left")
            << "second" << false << list << false << "second" << true << "first"
            << "friends"
            << "serverManage.success.leave";
        QTest::newRow("dock, in the active one's voice: voice left")
            << "first" << false << dock << true << "first" << true << "second"
            << "server"
            << "serverManage.success.leave";
        // From the dock, the same leave keeps the user's voice session: one row expects no leave
        // from the dock, the other expects one from the channel list.
        QTest::newRow("dock, in its voice while another is active: voice stays")
            << "second" << false << dock << false << "second" << false << "first"
            << "server"
            << "serverManage.success.leave";
        QTest::newRow("channel list, in another server's voice: voice stays")
            << "first" << false << list << true << "second" << false << ""
            << "friends"
            << "serverManage.success.leave";
    }

    // Sets up four servers, chooses the active one and, if asked, joins a voice channel, then
    // submits a ServerExitForm. It checks the voice leave count, done(), the toast, the store, the
    // selection, the workspace and the service's server list.
    void exitServer()
    {
        QFETCH(QString, which);
        QFETCH(bool, deleteIt);
        QFETCH(int, origin);
        QFETCH(bool, activeBefore);
        QFETCH(QString, voiceIn);
        QFETCH(bool, leavesVoice);
        QFETCH(QString, activeAfter);
        QFETCH(QString, workspace);
        QFETCH(QString, toastKey);

        // Dock order: first, second, third (joined), own (created); each with a voice channel.
        QHash<QString, QString> ids;
        // Joined in this order and then the own one created, so the dock order is first, second,
        // third, own.
        for (const char *name : {"first", "second", "third"})
            ids.insert(QLatin1String(name), joinedServer(QLatin1String(name)));
        ids.insert(QStringLiteral("own"), ownServer(QStringLiteral("own")));
        // Every id is checked and opened once. The hash's iteration order is unspecified, so the
        // active server is chosen explicitly after the loop.
        for (const QString &id : std::as_const(ids)) {
            QVERIFY(!id.isEmpty());
            await(module()->navigation()->selectServer(id));
        }
        const QString target = ids.value(which);
        // Either the target itself or "first" becomes the active server.
        await(
            module()->navigation()->selectServer(activeBefore ? target : ids.value(QStringLiteral("first"))));
        // Starts from the server workspace, so a switch to friends can be seen.
        m_app->workspace()->setActiveWorkspace(QStringLiteral("server"));
        VoiceStore *voice = m_app->voice()->store();
        if (!voiceIn.isEmpty()) {
            // Without the hub, so that the service's removal notice (which leaves voice
            // too) does not hide whether the action left it.
            await(m_app->realtime()->stopSignalR());
            // Joins the voice channel of the server named by voiceIn.
            for (const Channel &channel : store()->channels(ids.value(voiceIn))) {
                if (channel.type == ChannelType::Voice)
                    voice->setActiveChannel(channel.id);
            }
            QVERIFY(m_app->voice()->session()->inChannelOfServer(ids.value(voiceIn)));
        }

        ServerExitForm form;
        form.setModule(module());
        QVERIFY(form.start(target, deleteIt, ServerActions::ExitOrigin(origin)));
        // Leaving needs no confirmation; deleting stays blocked until the name is typed.
        QCOMPARE(form.canSubmit(), !deleteIt);
        // The trailing blank checks that the form trims the typed name before comparing it.
        form.setConfirmation(form.serverName() + QLatin1Char(' '));
        QVERIFY(form.canSubmit());
        QSignalSpy done(&form, &ServerExitForm::done);
        // Rows whose toast key contains ".error." are refusals.
        const bool failed = toastKey.contains(QLatin1String(".error."));

        s_voiceLeaves = 0;
        // Turns on the voice info category so the leave request is logged and countVoiceLeaves can
        // count it.
        QLoggingCategory::setFilterRules(QStringLiteral("parlora.voice.info=true"));
        // The previous handler is restored right after the submit, so only the submit's voice
        // leaves are counted.
        const QtMessageHandler previous = qInstallMessageHandler(countVoiceLeaves);
        s_previousHandler = previous;
        const bool ok = await(form.submitAsync());
        qInstallMessageHandler(previous);
        // Empty rules go back to the default logging filters.
        QLoggingCategory::setFilterRules({});
        QCOMPARE(ok, !failed);
        // Each submit leaves voice exactly once, or not at all.
        QCOMPARE(s_voiceLeaves, leavesVoice ? 1 : 0);
        QCOMPARE(done.size(), failed ? 0 : 1);
        ToastStore::Kind kind = ToastStore::Info;
        QCOMPARE(lastToast(&kind), t(qPrintable(toastKey)));
        QCOMPARE(kind, failed ? ToastStore::Error : ToastStore::Success);
        // The server stays in the store only when the request was refused.
        QCOMPARE(store()->server(target) != nullptr, failed);
        // An empty activeAfter looks up a key that is not in the hash, and QHash::value returns an
        // empty QString for it, meaning no active server.
        QCOMPARE(store()->activeServerId(), ids.value(activeAfter));
        QCOMPARE(m_app->workspace()->activeWorkspace(), workspace);
        if (!failed) {
            // After a successful leave or delete, the server is no longer among the servers the
            // realtime connection is asked to follow.
            QVERIFY(!m_app->realtime()->desiredServerIds().contains(target));
            // The service agrees: the server is gone from the user's list.
            const auto servers = await(m_app->api()->servers().getAll());
            QVERIFY(servers);
            for (const Server &server : servers.value())
                QVERIFY(server.id != target);
        }
    }

    // The forms' rules.
    void createOrJoinRules_data()
    {
        // Pure form checks: module() is set, but nothing is submitted.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("canSubmit");
        // The field's length after setting; blanks are kept untrimmed, though they do not allow a
        // submit.
        QTest::addColumn<int>("stored"); // the length kept
        const int create = CreateOrJoinForm::CreateTab;
        const int join = CreateOrJoinForm::JoinTab;
        QTest::newRow("create, empty") << create << "" << false << 0;
        QTest::newRow("create, blanks") << create << " \t " << false << 3;
        QTest::newRow("create, a name") << create << " a " << true << 3;
        // 120 characters are cut to 100.
        QTest::newRow("create, cut at 100") << create << QString(120, u'n') << true << 100;
        QTest::newRow("join, empty") << join << "" << false << 0;
        QTest::newRow("join, blanks") << join << "   " << false << 3;
        QTest::newRow("join, a link") << join << "parlora://invite/abc" << true << 20;
    }

    void createOrJoinRules()
    {
        QFETCH(int, tab);
        QFETCH(QString, text);
        QFETCH(bool, canSubmit);
        QFETCH(int, stored);
        CreateOrJoinForm form;
        form.setModule(module());
        form.setTab(CreateOrJoinForm::Tab(tab));
        if (tab == CreateOrJoinForm::CreateTab)
            form.setName(text);
        else
            form.setInvite(text);
        QCOMPARE(form.canSubmit(), canSubmit);
        // Reads the field of the tab under test.
        QCOMPARE((tab == CreateOrJoinForm::CreateTab ? form.name() : form.invite()).size(), stored);
        // The other tab's field does not count.
        form.setTab(CreateOrJoinForm::Tab(1 - tab));
        // The other tab's field was never set, so it cannot be submitted.
        QCOMPARE(form.canSubmit(), false);
    }

    void createOrJoinForm()
    {
        // One form is used across a failed join, a busy create and a reset, to show what carries
        // over between them.
        CreateOrJoinForm form;
        form.setModule(module());
        QSignalSpy done(&form, &CreateOrJoinForm::done);

        // A failed join shows its text inline and keeps the form; another tab clears it.
        form.setTab(CreateOrJoinForm::JoinTab);
        form.setInvite(QStringLiteral("no-such-code"));
        // The service does not know this code, so submitAsync resolves to false.
        QVERIFY(!await(form.submitAsync()));
        QCOMPARE(form.error(), t("errors.api.invites.not_found"));
        QCOMPARE(done.size(), 0);
        form.setTab(CreateOrJoinForm::CreateTab);
        QVERIFY(form.error().isEmpty());

        // The busy state blocks a second submit.
        form.setName(QStringLiteral("Busy"));
        // Not awaited: the first submit is still running when busy() and the second submit are
        // checked.
        auto first = form.submitAsync();
        QVERIFY(form.busy());
        QVERIFY(!form.canSubmit());
        // The second submit is turned away while the first is running.
        QVERIFY(!await(form.submitAsync()));
        QVERIFY(await(std::move(first)));
        QVERIFY(!form.busy());
        // Only the successful create emitted done(); the failed join did not.
        QCOMPARE(done.size(), 1);
        QCOMPARE(store()->servers().constLast().name, QStringLiteral("Busy"));

        // reset() brings the form back to the create tab with an empty name.
        form.reset();
        QCOMPARE(form.tab(), CreateOrJoinForm::CreateTab);
        QVERIFY(form.name().isEmpty());
        QVERIFY(!form.canSubmit());
    }

    void channelItemRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("canSubmit");
        QTest::addColumn<QString>("kept");    // the topic kept
        // The trimmed topic's length over the 120 limit, as the dialog shows it.
        QTest::addColumn<QString>("counter"); // the trimmed length over 120
        QTest::newRow("empty") << ""
                               << "" << false << ""
                               << "0/120";
        QTest::newRow("blank name") << "  "
                                    << "About" << false << "About"
                                    << "5/120";
        // The topic is stored untrimmed, but its counter counts only the two letters.
        QTest::newRow("name, blanks around the topic") << "chat"
                                                       << "  ab  " << true << "  ab  "
                                                       << "2/120";
        QTest::newRow("topic of 120")
            << "chat" << QString(120, u't') << true << QString(120, u't') << "120/120";
        QTest::newRow("topic cut at 120")
            << "chat" << QString(130, u't') << true << QString(120, u't') << "120/120";
        // 118 t's plus "   x" make 122 characters. Cut to 120, that is 118 t's and two blanks, and
        // trimmed it is 118, so the counter reads "118/120".
        QTest::newRow("cut before trimming") << "chat" << QString(118, u't') + QStringLiteral("   x") << true
                                             << QString(118, u't') + QStringLiteral("  ") << "118/120";
    }

    void channelItemRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, topic);
        QFETCH(bool, canSubmit);
        QFETCH(QString, kept);
        QFETCH(QString, counter);
        ChannelItemForm form;
        // No module and no real server: these rules are checked without sending anything.
        form.startCreate(QStringLiteral("server"), ChannelItemForm::ChannelItem, {}, {}, -1);
        form.setName(name);
        form.setTopic(topic);
        QCOMPARE(form.canSubmit(), canSubmit);
        QCOMPARE(form.topic(), kept);
        QCOMPARE(form.topicCounter(), counter);
        // A slot of -1 becomes a top-level target whose index is a large number, not -1.
        QCOMPARE(form.target().scope, InsertTarget::TopLevel);
        QVERIFY(form.target().index > 1000);
    }
};

// QTEST_MAIN supplies main(), creating the application object that the QQuickWindow built in init
// needs.
QTEST_MAIN(ServerActionsTest)
#include "tst_server_actions.moc"
