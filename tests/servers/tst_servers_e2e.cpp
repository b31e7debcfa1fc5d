// Servers end to end: two signed-in clients in one process against parlora-service on
// loopback, driven through the main layout as a user drives it. The owner creates a
// server with categories and channels and reorders them by dragging in the channel list
// with the mouse; the stored order reaches a member who joined by invite code. The
// member, without CreateChannels or ManageChannelOrder, is offered no create entries and
// cannot drag, and the service refuses the same calls; with ManageChannelOrder granted
// (set up in the service's database, as the service has no endpoint for giving a role
// yet) the member's drag is stored. Servers are left and deleted from the dock and from
// the channel list.

#include "../core/session/SessionFixture.h"
#include "../shell/WindowedClient.h"
#include "servers/ChannelDragController.h"
#include "servers/ChannelListModel.h"
#include "servers/ServerActions.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "shell/ClientApp.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// One signed-in client with its own window.
struct Client : WindowedClient
{

    ServersModule *servers() const { return app->servers(); }
    ServerStore *store() const { return servers()->store(); }
    QString t(const char *key) const { return app->translate(QString::fromLatin1(key)); }

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    QQuickItem *channelList() const { return item(QStringLiteral("channelList")); }
    ChannelListModel *model() const
    {
        return channelList() ? channelList()->property("model").value<ChannelListModel *>() : nullptr;
    }
    ChannelDragController *dragger() const
    {
        return channelList() ? channelList()->property("dragController").value<ChannelDragController *>()
                             : nullptr;
    }
    // The visible entry of `role` named `name` on the window's accessibility tree.
    QAccessibleInterface *find(QAccessible::Role role, const QString &name) const
    {
        QAccessibleInterface *found = nullptr;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface *iface) {
            if (!found && iface->role() == role && iface->text(QAccessible::Name) == name &&
                !iface->state().invisible)
                found = iface;
        });
        return found;
    }
    bool press(QAccessible::Role role, const QString &name) const
    {
        QAccessibleInterface *iface = find(role, name);
        const QString action = QAccessibleActionInterface::pressAction();
        if (!iface || !iface->actionInterface() || !iface->actionInterface()->actionNames().contains(action))
            return false;
        iface->actionInterface()->doAction(action);
        return true;
    }
    QPoint at(QQuickItem *item, QPointF local) const { return item->mapToScene(local).toPoint(); }
    QPoint centre(QQuickItem *item) const { return at(item, {item->width() / 2, item->height() / 2}); }
    void type(const QString &text) const
    {
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
    }
    void key(Qt::Key key) const { QTest::keyClick(window.get(), key); }
    bool dialogOpen(const char *name) const
    {
        QObject *dialogs = item(QStringLiteral("serverDialogs"));
        QObject *dialog = dialogs ? dialogs->property(name).value<QObject *>() : nullptr;
        return dialog && dialog->property("opened").toBool();
    }
    // The names of the menu entries now shown on the window's tree, in their order.
    QStringList menuEntries() const
    {
        QStringList out;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface *iface) {
            if (iface->role() == QAccessible::MenuItem && !iface->state().invisible)
                out << iface->text(QAccessible::Name);
        });
        return out;
    }
    // A row of the channel list by the id of its category or channel.
    QQuickItem *row(const QString &id) const { return item(QStringLiteral("row_") + id); }
    QQuickItem *slot(InsertTarget target) const
    {
        return item(QStringLiteral("slot_%1_%2_%3")
                        .arg(int(target.scope))
                        .arg(target.scope == InsertTarget::Category ? target.categoryId : QString())
                        .arg(target.index));
    }
    // The list's categories and channels by name, channels inside a category indented:
    // "Alpha", " inside", "lobby".
    QStringList shownOrder() const
    {
        QStringList out;
        if (!model())
            return out;
        for (const ChannelListModel::Row &row : model()->rows()) {
            if (row.kind == ChannelListModel::Category || row.kind == ChannelListModel::Channel)
                out << QString(row.depth, QLatin1Char(' ')) + row.name;
        }
        return out;
    }
};

// The same order computed from what the service stores.
QStringList storedOrder(ApiClient &api, const QString &serverId)
{
    const auto categoriesResult = await(api.servers().getChannelCategories(serverId));
    const auto channelsResult = await(api.servers().getChannels(serverId));
    if (!categoriesResult || !channelsResult)
        return {QStringLiteral("request failed")};
    const QList<ChannelCategory> &categories = categoriesResult.value();
    const QList<Channel> &channels = channelsResult.value();
    QStringList out;
    for (const LayoutItem &item : topLevelItems(categories, channels)) {
        if (item.kind == LayoutKind::Channel) {
            for (const Channel &channel : channels) {
                if (channel.id == item.id)
                    out << channel.name;
            }
            continue;
        }
        for (const ChannelCategory &category : categories) {
            if (category.id == item.id)
                out << category.name;
        }
        for (const Channel &channel : channelsOfCategory(channels, item.id))
            out << QStringLiteral(" ") + channel.name;
    }
    return out;
}

} // namespace

class ServersEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    Client m_owner, m_member;
    QString m_serverId;
    QString m_inviteCode;

    // Makes the client's window the active one, as a user's click would.
    static bool focus(Client &client)
    {
        client.window->requestActivate();
        return QTest::qWaitForWindowActive(client.window.get());
    }

    // Drags with the mouse from the centre of `from` to the centre of `to`: a press, a
    // 3 px move (below the start distance), then moves over the target and a release.
    static void dragRow(Client &client, QQuickItem *from, QQuickItem *to)
    {
        QWindow *window = client.window.get();
        const QPoint start = client.centre(from);
        const QPoint end = client.centre(to);
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + QPoint(0, end.y() > start.y() ? 3 : -3));
        QVERIFY(!client.dragger()->dragging());
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(window, start + (end - start) * step / 4);
        QVERIFY(client.dragger()->dragging());
        QTest::mouseRelease(window, Qt::LeftButton, {}, end);
    }

    // Waits until no layout save of the client is in flight.
    static bool saved(Client &client)
    {
        return QTest::qWaitFor([&] { return !client.servers()->actions()->layoutSaving(); });
    }

    // Creates a channel or category through the toolbar or a menu entry and its dialog.
    void createThroughDialog(Client &client, const QString &name, bool voice = false)
    {
        QTRY_VERIFY(client.dialogOpen("channelItemDialog"));
        client.type(name);
        if (voice) {
            QVERIFY(client.press(QAccessible::ComboBox, client.t("channelSidebar.modal.typeLabel")));
            QTRY_VERIFY(client.find(QAccessible::ListItem, client.t("channelSidebar.modal.typeVoice")));
            QVERIFY(client.press(QAccessible::ListItem, client.t("channelSidebar.modal.typeVoice")));
        }
        QVERIFY(client.press(QAccessible::Button, client.t("common.create")));
        QTRY_VERIFY(!client.dialogOpen("channelItemDialog"));
        QVERIFY(saved(client));
    }

    // Grants the member ManageChannelOrder through a role, in the service's database.
    bool grantChannelOrder(const QString &userId)
    {
        const QString connection = QStringLiteral("e2e-grant");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_service->dir.filePath(QStringLiteral("parlora.sqlite3")));
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.open()) {
                const int bit = int(PermissionName::ManageChannelOrder);
                QSqlQuery role(db);
                role.prepare(QStringLiteral(
                    "INSERT INTO roles (id, server_id, name, position, permissions, created_at)"
                    " VALUES ('role-order', ?, 'Ordering', 1, ?, '2026-01-01T00:00:00Z')"));
                role.addBindValue(m_serverId);
                role.addBindValue(qint64(1) << bit);
                QSqlQuery member(db);
                member.prepare(QStringLiteral(
                    "INSERT INTO member_roles (server_id, user_id, role_id) VALUES (?, ?, 'role-order')"));
                member.addBindValue(m_serverId);
                member.addBindValue(userId);
                ok = role.exec() && member.exec();
                if (!ok)
                    qWarning() << role.lastError().text() << member.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return ok;
    }

private slots:
    void initTestCase()
    {
        QAccessible::setActive(true);
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        QVERIFY(m_owner.signIn(m_service->origin, QStringLiteral("owner")));
        QVERIFY(m_member.signIn(m_service->origin, QStringLiteral("member")));
    }

    void cleanupTestCase()
    {
        for (Client *client : {&m_owner, &m_member})
            QVERIFY(client->close());
        m_service.reset();
    }

    void ownerBuildsAndReorders()
    {
        Client &owner = m_owner;
        QVERIFY(focus(owner));
        // No server yet: the centre's empty state opens the create-or-join dialog.
        QVERIFY(owner.item(QStringLiteral("emptyState"))->isVisible());
        owner.click(owner.item(QStringLiteral("emptyAddServerButton")));
        QTRY_VERIFY(owner.dialogOpen("createOrJoinDialog"));
        owner.type(QStringLiteral("Guild Hall"));
        QVERIFY(owner.press(QAccessible::Button, owner.t("createServer.modal.createSubmit")));
        QTRY_VERIFY(!owner.dialogOpen("createOrJoinDialog"));
        QTRY_COMPARE(owner.store()->servers().size(), 1);
        m_serverId = owner.store()->servers().constFirst().id;

        // The new server is not selected; its dock button selects it.
        QCOMPARE(owner.store()->activeServerId(), QString());
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = owner.item(QStringLiteral("dockServer_") + m_serverId)));
        QCOMPARE(button->property("mark").toString(), QStringLiteral("GH"));
        owner.click(button);
        QTRY_COMPARE(owner.store()->activeServerId(), m_serverId);
        QTRY_VERIFY(owner.channelList() && owner.item(QStringLiteral("channelList"))->isVisible());
        QVERIFY(button->property("marked").toBool());
        QTRY_COMPARE(owner.shownOrder(), QStringList{"general"});
        QTRY_VERIFY(owner.item(QStringLiteral("chatPanel"))->isVisible());

        // Categories and channels from the toolbar, the server menu and a category's menu.
        owner.click(owner.item(QStringLiteral("addCategoryButton")));
        createThroughDialog(owner, QStringLiteral("Alpha"));
        owner.click(owner.item(QStringLiteral("addChannelButton")));
        createThroughDialog(owner, QStringLiteral("lobby"));
        owner.click(owner.item(QStringLiteral("channelListHeader")));
        QTRY_VERIFY(owner.find(QAccessible::MenuItem, owner.t("channelSidebar.serverMenu.createCategory")));
        QVERIFY(owner.press(QAccessible::MenuItem, owner.t("channelSidebar.serverMenu.createCategory")));
        createThroughDialog(owner, QStringLiteral("Beta"));
        const QString alpha = owner.store()->categories(m_serverId).constFirst().id;
        QTRY_VERIFY(owner.row(alpha));
        owner.click(owner.row(alpha), Qt::RightButton);
        QTRY_VERIFY(owner.find(QAccessible::MenuItem, owner.t("channelSidebar.serverMenu.createChannel")));
        QVERIFY(owner.press(QAccessible::MenuItem, owner.t("channelSidebar.serverMenu.createChannel")));
        createThroughDialog(owner, QStringLiteral("stage"), true);
        const QStringList built{"general", "Alpha", " stage", "lobby", "Beta"};
        QTRY_COMPARE(owner.shownOrder(), built);
        QCOMPARE(storedOrder(*owner.app->api(), m_serverId), built);

        // A drag: "lobby" onto the slot before everything.
        const auto idOf = [&](const QString &name) {
            for (const Channel &channel : owner.store()->channels(m_serverId)) {
                if (channel.name == name)
                    return channel.id;
            }
            for (const ChannelCategory &category : owner.store()->categories(m_serverId)) {
                if (category.name == name)
                    return category.id;
            }
            return QString();
        };
        dragRow(owner, owner.row(idOf("lobby")), owner.slot({InsertTarget::TopLevel, {}, 0}));
        QVERIFY(!owner.dragger()->dragging());
        // The click that ended the drag did not open the channel.
        QVERIFY(owner.store()->activeChannelId() != idOf("lobby"));
        const QStringList first{"lobby", "general", "Alpha", " stage", "Beta"};
        // The list shows the move at once; a reload for an earlier change may briefly
        // bring back the order before it, until the service's answer to the move.
        QVERIFY(saved(owner));
        QTRY_COMPARE(owner.shownOrder(), first);
        QCOMPARE(storedOrder(*owner.app->api(), m_serverId), first);

        // A channel onto a category row joins that category at its end; a category
        // dragged onto a channel row takes the slot before it.
        dragRow(owner, owner.row(idOf("general")), owner.row(idOf("Alpha")));
        QVERIFY(saved(owner));
        dragRow(owner, owner.row(idOf("Beta")), owner.row(idOf("lobby")));
        QVERIFY(saved(owner));
        const QStringList second{"Beta", "lobby", "Alpha", " stage", " general"};
        QTRY_COMPARE(owner.shownOrder(), second);
        QCOMPARE(storedOrder(*owner.app->api(), m_serverId), second);

        // Released outside the list: nothing changes.
        QWindow *window = owner.window.get();
        const QPoint start = owner.centre(owner.row(idOf("lobby")));
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + QPoint(0, 20));
        QVERIFY(owner.dragger()->dragging());
        QTest::mouseMove(window, QPoint(400, 400));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(400, 400));
        QVERIFY(!owner.dragger()->dragging());
        QVERIFY(!owner.servers()->actions()->layoutSaving());
        QCOMPARE(owner.shownOrder(), second);
    }

    // Every menu of the owner (who may do everything) shows only entries that act: the
    // server's, a category's, a channel's and the dock's.
    void menusShowOnlyWorkingEntries()
    {
        Client &owner = m_owner;
        QVERIFY(focus(owner));
        QVERIFY(!owner.store()->categories(m_serverId).isEmpty());
        const QString category = owner.store()->categories(m_serverId).constFirst().id;
        const QString channel = owner.store()->channels(m_serverId).constFirst().id;
        struct Menu
        {
            QQuickItem *opener;
            Qt::MouseButton button;
            QStringList entries;
        };
        const QList<Menu> menus{
            {owner.item(QStringLiteral("channelListHeader")),
             Qt::LeftButton,
             {owner.t("channelSidebar.serverMenu.createChannel"),
              owner.t("channelSidebar.serverMenu.createCategory"),
              owner.t("channelSidebar.serverMenu.deleteServer")}},
            {owner.row(category),
             Qt::RightButton,
             {owner.t("channelSidebar.serverMenu.createChannel"), owner.t("common.settings"),
              owner.t("common.delete")}},
            {owner.row(channel), Qt::RightButton, {owner.t("common.settings"), owner.t("common.delete")}},
            {owner.item(QStringLiteral("dockServer_") + m_serverId),
             Qt::RightButton,
             {owner.t("serverSidebar.menu.delete")}},
        };
        for (const Menu &menu : menus) {
            QVERIFY(menu.opener);
            owner.click(menu.opener, menu.button);
            QTRY_COMPARE(owner.menuEntries(), menu.entries);
            owner.key(Qt::Key_Escape);
            QTRY_VERIFY(owner.menuEntries().isEmpty());
        }
    }

    void memberJoinsAndSeesTheOrder()
    {
        Client &member = m_member;
        const auto invite =
            await(m_owner.app->api()->servers().createInvite(m_serverId, std::nullopt, false));
        QVERIFY(invite);
        m_inviteCode = invite->code;

        // Joined through the dock's add button and the join tab.
        QVERIFY(focus(member));
        member.click(member.item(QStringLiteral("addServerButton")));
        QTRY_VERIFY(member.dialogOpen("createOrJoinDialog"));
        QVERIFY(member.press(QAccessible::PageTab, member.t("createServer.modal.tabJoin")));
        QTRY_VERIFY(member.find(QAccessible::EditableText, member.t("createServer.modal.joinCodeLabel")));
        member.type(QStringLiteral("parlora://invite/") + m_inviteCode);
        member.key(Qt::Key_Return);
        QTRY_VERIFY(!member.dialogOpen("createOrJoinDialog"));
        QTRY_COMPARE(member.store()->servers().size(), 1);
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = member.item(QStringLiteral("dockServer_") + m_serverId)));
        QCOMPARE(button->property("text").toString(), QStringLiteral("Guild Hall"));
        member.click(button);
        QTRY_COMPARE(member.store()->activeServerId(), m_serverId);
        QTRY_COMPARE(member.shownOrder(), m_owner.shownOrder());

        // The owner moves a channel; the member's list follows the stored layout.
        dragRow(m_owner, m_owner.row(member.store()->channels(m_serverId).constFirst().id),
                m_owner.slot({InsertTarget::TopLevel, {}, 0}));
        QVERIFY(saved(m_owner));
        QTRY_COMPARE(member.shownOrder(), m_owner.shownOrder());
        QCOMPARE(storedOrder(*member.app->api(), m_serverId), m_owner.shownOrder());
    }

    void memberWithoutPermissions()
    {
        Client &member = m_member;
        QVERIFY(focus(member));
        ChannelListModel *model = member.model();
        QVERIFY(model);
        QVERIFY(!model->canCreateChannels());
        QVERIFY(!model->canReorder());

        // No add buttons, no create entries in the server menu, only leaving.
        QVERIFY(!member.item(QStringLiteral("addChannelButton"))->isVisible());
        QVERIFY(!member.find(QAccessible::Button, member.t("channelSidebar.toolbar.addChannel")));
        member.click(member.item(QStringLiteral("channelListHeader")));
        QTRY_VERIFY(member.find(QAccessible::MenuItem, member.t("channelSidebar.serverMenu.leaveServer")));
        for (const char *entry :
             {"channelSidebar.serverMenu.createChannel", "channelSidebar.serverMenu.createCategory",
              "channelSidebar.serverMenu.deleteServer", "channelSidebar.serverMenu.settings"})
            QVERIFY2(!member.find(QAccessible::MenuItem, member.t(entry)), entry);
        member.key(Qt::Key_Escape);
        QTRY_VERIFY(!member.find(QAccessible::MenuItem, member.t("channelSidebar.serverMenu.leaveServer")));

        // Right-click on a category, a slot or the empty area opens nothing.
        const QString category = member.store()->categories(m_serverId).constFirst().id;
        for (QQuickItem *target : {member.row(category), member.slot({InsertTarget::TopLevel, {}, 0}),
                                   member.item(QStringLiteral("channelListEmptyArea"))}) {
            QVERIFY(target);
            member.click(target, Qt::RightButton);
            QTest::qWait(50);
            QVERIFY(!member.find(QAccessible::MenuItem, member.t("channelSidebar.serverMenu.createChannel")));
        }

        // No drag starts.
        const QStringList before = member.shownOrder();
        QWindow *window = member.window.get();
        const QPoint start = member.centre(member.row(category));
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + QPoint(0, 30));
        QVERIFY(!member.dragger()->dragging());
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(0, 30));
        QVERIFY(!member.servers()->actions()->layoutSaving());
        QCOMPARE(member.shownOrder(), before);

        // The service refuses the same calls.
        ApiClient &api = *member.app->api();
        QList<LayoutPosition> categories;
        for (const ChannelCategory &entry : member.store()->categories(m_serverId))
            categories << LayoutPosition{entry.id, std::nullopt, entry.position};
        const auto reorder = await(api.servers().reorderChannelLayout(m_serverId, categories, {}));
        QVERIFY(!reorder);
        QCOMPARE(reorder.error().status, 403);
        const auto channel = await(api.servers().createChannel(
            m_serverId, QStringLiteral("sneaky"), std::nullopt, QStringLiteral("text"), std::nullopt));
        QVERIFY(!channel);
        QCOMPARE(channel.error().status, 403);
        const auto made = await(api.servers().createCategory(m_serverId, QStringLiteral("Sneaky")));
        QVERIFY(!made);
        QCOMPARE(made.error().status, 403);
        QCOMPARE(storedOrder(api, m_serverId), before);

        // With ManageChannelOrder the member's drag is stored.
        QVERIFY(grantChannelOrder(member.app->session()->user()->id));
        await(member.servers()->navigation()->reloadServer(m_serverId));
        QTRY_VERIFY(model->canReorder());
        QVERIFY(!model->canCreateChannels());
        dragRow(member, member.row(category), member.slot({InsertTarget::TopLevel, {}, 0}));
        QVERIFY(saved(member));
        QCOMPARE(member.shownOrder().constFirst(), member.store()->categories(m_serverId).constFirst().name);
        QCOMPARE(storedOrder(api, m_serverId), member.shownOrder());
        QTRY_COMPARE(m_owner.shownOrder(), member.shownOrder());
    }

    void leaveAndDelete()
    {
        // A second server the member also joins.
        QVERIFY(!await(m_owner.servers()->actions()->createServer(QStringLiteral("Second Place"))));
        const QString second = m_owner.store()->servers().constLast().id;
        const auto invite = await(m_owner.app->api()->servers().createInvite(second, std::nullopt, false));
        QVERIFY(invite);
        QVERIFY(!await(m_member.servers()->actions()->joinServer(invite->code)));
        QTRY_COMPARE(m_member.store()->servers().size(), 2);

        // The member leaves the active server from the dock: the other one is selected.
        Client &member = m_member;
        QVERIFY(focus(member));
        QCOMPARE(member.store()->activeServerId(), m_serverId);
        member.click(member.item(QStringLiteral("dockServer_") + m_serverId), Qt::RightButton);
        QTRY_VERIFY(member.find(QAccessible::MenuItem, member.t("serverSidebar.menu.leave")));
        QVERIFY(!member.find(QAccessible::MenuItem, member.t("serverSidebar.menu.settings")));
        QVERIFY(member.press(QAccessible::MenuItem, member.t("serverSidebar.menu.leave")));
        QTRY_VERIFY(member.dialogOpen("serverExitDialog"));
        QVERIFY(member.press(QAccessible::Button, member.t("serverManage.action.leave")));
        QTRY_VERIFY(!member.dialogOpen("serverExitDialog"));
        QTRY_COMPARE(member.store()->servers().size(), 1);
        QTRY_COMPARE(member.store()->activeServerId(), second);
        QCOMPARE(member.app->workspace()->activeWorkspace(), QStringLiteral("server"));

        // ... and the other from the channel list's menu: the friends workspace follows.
        QTRY_VERIFY(member.channelList());
        member.click(member.item(QStringLiteral("channelListHeader")));
        QTRY_VERIFY(member.find(QAccessible::MenuItem, member.t("channelSidebar.serverMenu.leaveServer")));
        QVERIFY(member.press(QAccessible::MenuItem, member.t("channelSidebar.serverMenu.leaveServer")));
        QTRY_VERIFY(member.dialogOpen("serverExitDialog"));
        QVERIFY(member.press(QAccessible::Button, member.t("serverManage.action.leave")));
        QTRY_COMPARE(member.store()->servers().size(), 0);
        QTRY_COMPARE(member.app->workspace()->activeWorkspace(), QStringLiteral("friends"));
        const auto left = await(member.app->api()->servers().getAll());
        QVERIFY(left);
        QVERIFY(left->isEmpty());

        // The owner deletes Guild Hall from the channel list (typing its exact name)...
        Client &owner = m_owner;
        QVERIFY(focus(owner));
        QTRY_COMPARE(owner.store()->activeServerId(), m_serverId);
        owner.click(owner.item(QStringLiteral("channelListHeader")));
        QTRY_VERIFY(owner.find(QAccessible::MenuItem, owner.t("channelSidebar.serverMenu.deleteServer")));
        QVERIFY(owner.press(QAccessible::MenuItem, owner.t("channelSidebar.serverMenu.deleteServer")));
        QTRY_VERIFY(owner.dialogOpen("serverExitDialog"));
        owner.type(QStringLiteral("Guild Hall "));
        QVERIFY(owner.press(QAccessible::Button, owner.t("serverManage.action.delete")));
        QTRY_VERIFY(!owner.dialogOpen("serverExitDialog"));
        QTRY_COMPARE(owner.store()->servers().size(), 1);
        QTRY_COMPARE(owner.app->workspace()->activeWorkspace(), QStringLiteral("friends"));

        // ... and the second from the dock.
        owner.click(owner.item(QStringLiteral("dockServer_") + second), Qt::RightButton);
        QTRY_VERIFY(owner.find(QAccessible::MenuItem, owner.t("serverSidebar.menu.delete")));
        QVERIFY(!owner.find(QAccessible::MenuItem, owner.t("serverSidebar.menu.settings")));
        QVERIFY(owner.press(QAccessible::MenuItem, owner.t("serverSidebar.menu.delete")));
        QTRY_VERIFY(owner.dialogOpen("serverExitDialog"));
        owner.type(QStringLiteral("Second Place"));
        owner.key(Qt::Key_Return);
        QTRY_COMPARE(owner.store()->servers().size(), 0);
        const auto remaining = await(owner.app->api()->servers().getAll());
        QVERIFY(remaining);
        QVERIFY(remaining->isEmpty());
        QVERIFY(owner.item(QStringLiteral("emptyState")) != nullptr);
    }
};

QTEST_MAIN(ServersEndToEndTest)
#include "tst_servers_e2e.moc"
