// The hub's events end to end: two signed-in clients in one process, each with its own
// window, against parlora-service on loopback. What one user changes reaches the other client
// without any action there: the channel layout, a server that is gone, a changed profile,
// and a platform ban that ends the banned user's session while the other stays. A mention
// counts at the service until its channel is opened; friend requests and conversation
// messages move the badges live.

#include "../core/session/SessionFixture.h"
#include "WindowedClient.h"
#include "api/AuthApi.h"
#include "api/ConversationApi.h"
#include "api/FriendsApi.h"
#include "api/MessageApi.h"
#include "api/NotificationApi.h"
#include "api/ServerApi.h"
#include "api/UserApi.h"
#include "conversations/ConversationsModule.h"
#include "conversations/InboxModel.h"
#include "friends/FriendsModule.h"
#include "module/MessagingModule.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "servers/ServerActions.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "shell/ClientApp.h"
#include "shell/WorkspaceStore.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineController.h"

#include <QQuickItem>
#include <QTest>
#include <QTextDocumentFragment>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

struct Client : WindowedClient
{
    ServerStore *store() const { return app->servers()->store(); }
    ServerNavigation *navigation() const { return app->servers()->navigation(); }
    MessageStore *messages() const { return app->messaging()->store(); }
    QString userId() const { return app->session()->userId(); }

    // The badge of the dock's home button, as drawn.
    QString homeBadge() const
    {
        QQuickItem *home = findItem(window->contentItem(), QStringLiteral("homeButton"));
        return home ? home->property("badge").toString() : QStringLiteral("no home button");
    }

    // The unread badge of a conversation in the inbox, -1 while it is not listed.
    int inboxUnread(const QString &conversationId) const
    {
        InboxModel *inbox = app->conversations()->inbox();
        for (int row = 0; row < inbox->rowCount(); ++row) {
            const QModelIndex index = inbox->index(row);
            if (index.data(InboxModel::IdRole).toString() == conversationId)
                return index.data(InboxModel::UnreadCountRole).toInt();
        }
        return -1;
    }

    const ServerMember *member(const QString &serverId, const QString &userId) const
    {
        m_members = store()->members(serverId);
        const auto it = std::find_if(m_members.cbegin(), m_members.cend(),
                                     [&](const ServerMember &m) { return m.userId == userId; });
        return it == m_members.cend() ? nullptr : &*it;
    }

private:
    mutable QList<ServerMember> m_members;
};

// A channel's place as the layout keeps it.
QStringList layoutOf(const QList<Channel> &channels)
{
    QList<Channel> sorted = channels;
    std::sort(sorted.begin(), sorted.end(), [](const Channel &a, const Channel &b) {
        return std::tie(a.categoryId, a.position, a.id) < std::tie(b.categoryId, b.position, b.id);
    });
    QStringList out;
    for (const Channel &channel : sorted)
        out << QStringLiteral("%1 %2 %3")
                   .arg(channel.categoryId.value_or("-"), channel.name)
                   .arg(channel.position);
    return out;
}

// What the text items under `item` make of the strings in `raw`: each string a text item shows
// goes into `shown` (as the reader sees it, after any markup is applied), and each item that
// holds one of them where it could be read as markup (any format but plain text) into `styled`.
void readTexts(QQuickItem *item, const QStringList &raw, QSet<QString> &shown, QStringList &styled)
{
    if (item->isVisible() && (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))) {
        const QString text = item->property("text").toString();
        const bool plain = item->property("textFormat").toInt() == int(Qt::PlainText);
        const QString seen =
            plain ? text : QTextDocumentFragment::fromHtml(text).toPlainText().replace(QChar::Nbsp, u' ');
        for (const QString &one : raw) {
            if (seen.contains(one, Qt::CaseInsensitive)) // headings may show names in capitals
                shown.insert(one);
            if (!plain && text.contains(one))
                styled << QStringLiteral("%1 (%2)").arg(text, item->objectName());
        }
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        readTexts(child, raw, shown, styled);
}

} // namespace

class RealtimeEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    Client m_owner;
    Client m_member;

    // A server of the owner that the member joined and both have selected.
    QString sharedServer(const QString &name)
    {
        if (const auto failed = await(m_owner.app->servers()->actions()->createServer(name)); failed)
            return {};
        QString id;
        if (!QTest::qWaitFor([&] {
                for (const Server &server : m_owner.store()->servers()) {
                    if (server.name == name)
                        id = server.id;
                }
                return !id.isEmpty();
            }))
            return {};
        const auto invite = await(m_owner.app->api()->servers().createInvite(id, std::nullopt, false));
        if (!invite || await(m_member.app->servers()->actions()->joinServer(invite->code)))
            return {};
        for (Client *client : {&m_owner, &m_member}) {
            if (!QTest::qWaitFor([&] { return client->store()->server(id) != nullptr; }))
                return {};
            await(client->navigation()->selectServer(id));
        }
        return id;
    }

private slots:
    void initTestCase()
    {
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

    // Created, renamed and reordered by the owner: the member's client reloads each time.
    void channelLayoutFollows()
    {
        const QString serverId = sharedServer(QStringLiteral("Layout"));
        QVERIFY(!serverId.isEmpty());
        ServerApi &api = m_owner.app->api()->servers();

        const auto created = await(api.createChannel(serverId, QStringLiteral("news"), std::nullopt,
                                                     QStringLiteral("text"), std::nullopt));
        QVERIFY(created);
        QTRY_VERIFY(m_member.store()->channel(serverId, created->id));
        QVERIFY(await(api.updateChannel(serverId, created->id, QStringLiteral("headlines"), std::nullopt)));
        QTRY_COMPARE(m_member.store()->channel(serverId, created->id)->name, QStringLiteral("headlines"));

        // The channels of the new channel's level in reverse order.
        const auto channels = await(api.getChannels(serverId));
        QVERIFY(channels);
        QList<LayoutPosition> reordered;
        QList<Channel> level;
        for (const Channel &channel : channels.value()) {
            if (channel.categoryId == created->categoryId)
                level << channel;
        }
        QVERIFY(level.size() >= 2);
        std::sort(level.begin(), level.end(),
                  [](const Channel &a, const Channel &b) { return a.position < b.position; });
        for (qsizetype i = 0; i < level.size(); ++i)
            reordered << LayoutPosition{level.at(i).id, level.at(i).categoryId, level.size() - 1 - i};
        QList<LayoutPosition> categories;
        for (const ChannelCategory &category : m_owner.store()->categories(serverId))
            categories << LayoutPosition{category.id, std::nullopt, category.position};
        QVERIFY(await(api.reorderChannelLayout(serverId, categories, reordered)));
        const auto stored = await(api.getChannels(serverId));
        QVERIFY(stored);
        QTRY_COMPARE(layoutOf(m_member.store()->channels(serverId)), layoutOf(stored.value()));
    }

    // A mention in another channel counts for that channel at the service until the member
    // opens it there.
    void openingReadsTheMention()
    {
        const QString serverId = sharedServer(QStringLiteral("Mentions"));
        QVERIFY(!serverId.isEmpty());
        const auto news = await(m_owner.app->api()->servers().createChannel(
            serverId, QStringLiteral("news"), std::nullopt, QStringLiteral("text"), std::nullopt));
        QVERIFY(news);
        QTRY_VERIFY(m_member.store()->channel(serverId, news->id));
        const QString mention = QStringLiteral("<@%1> look").arg(m_member.userId());
        QVERIFY(await(m_owner.app->api()->messages().send(news->id, {mention})));

        NotificationApi &service = m_member.app->api()->notifications();
        QCOMPARE(await(service.getUnreadCount()).value(), 1);
        QCOMPARE(await(service.getChannelTagCounts()).value().count(news->id), 1);
        m_member.navigation()->openChannel(news->id);
        QTRY_COMPARE(await(service.getUnreadCount()).value(), 0);
        QCOMPARE(await(service.getChannelTagCounts()).value().count(news->id), 0);
    }

    // A friend request raises the member's home badge at once and answering it lowers it; a
    // message of the new friend raises the badge and the conversation's inbox badge until the
    // member opens the conversation.
    void friendAndConversationCountsMoveLive()
    {
        QTRY_COMPARE(m_member.homeBadge(), QString());
        QVERIFY(await(m_owner.app->api()->friends().sendRequest(m_member.userId())));
        QTRY_COMPARE(m_member.homeBadge(), QStringLiteral("1"));

        const auto overview = await(m_member.app->api()->friends().getOverview());
        QVERIFY(overview && overview->incomingRequests.size() == 1);
        m_member.app->friends()->acceptRequest(overview->incomingRequests.first().friendshipId,
                                               m_owner.userId());
        QTRY_COMPARE(m_member.homeBadge(), QString());

        ConversationApi &conversations = m_owner.app->api()->conversations();
        const auto direct = await(conversations.createDirectConversation(m_member.userId()));
        QVERIFY(direct);
        QTRY_COMPARE(m_member.inboxUnread(direct->id), 0);
        QVERIFY(await(conversations.sendMessage(direct->id, {QStringLiteral("hello")})));
        QVERIFY(await(conversations.sendMessage(direct->id, {QStringLiteral("are you there?")})));
        QTRY_COMPARE(m_member.inboxUnread(direct->id), 2);
        QTRY_COMPARE(m_member.homeBadge(), QStringLiteral("2"));

        // Opened where conversations show: in the friends workspace.
        m_member.app->workspace()->setActiveWorkspace(QStringLiteral("friends"));
        m_member.app->conversations()->selectConversation(direct->id);
        QTRY_COMPARE(m_member.inboxUnread(direct->id), 0);
        QTRY_COMPARE(m_member.homeBadge(), QString());
        // The read report is sent without waiting: the service follows shortly.
        QTRY_COMPARE(await(m_member.app->api()->notifications().getUnreadCount()).value(), 0);
        m_member.app->workspace()->setActiveWorkspace(QStringLiteral("server"));
    }

    void lostServer_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("member leaves on another device") << false;
        QTest::newRow("owner deletes the server") << true;
    }

    // The member's client drops the server from its dock and clears the active channel; when
    // the member left, the owner's member list loses them.
    void lostServer()
    {
        QFETCH(bool, deleted);
        const QString serverId = sharedServer(deleted ? QStringLiteral("Deleted") : QStringLiteral("Left"));
        QVERIFY(!serverId.isEmpty());
        QCOMPARE(m_member.store()->activeServerId(), serverId);
        QVERIFY(!m_member.store()->activeChannelId().isEmpty());
        QTRY_VERIFY(m_owner.member(serverId, m_member.userId()));

        if (deleted) {
            QVERIFY(await(m_owner.app->api()->servers().deleteServer(serverId)));
        } else {
            SessionStorage storage;
            InMemoryCredentialStore credentials;
            ClientObjects device(m_service->origin, &storage, &credentials);
            const auto signedIn =
                await(device.api.auth().login(QStringLiteral("member"), QStringLiteral("correct horse")));
            QVERIFY(signedIn);
            QVERIFY(
                await(device.session.setAuth(signedIn->user, signedIn->accessToken, signedIn->refreshToken)));
            QVERIFY(await(device.api.servers().leave(serverId)));
        }
        QTRY_VERIFY(!m_member.store()->server(serverId));
        QCOMPARE(m_member.store()->activeServerId(), QString());
        QCOMPARE(m_member.store()->activeChannelId(), QString());
        QCOMPARE(m_member.store()->activeTextChannelId(), QString());
        QTRY_COMPARE(m_member.app->realtime()->desiredChannelId(), QString());
        if (!deleted)
            QTRY_VERIFY(!m_owner.member(serverId, m_member.userId()));
    }

    // The member renames themselves: the owner's member list and the author of the member's
    // loaded message follow, and so does the member's own stored user.
    void profileChangeShows()
    {
        const QString serverId = sharedServer(QStringLiteral("Profiles"));
        QVERIFY(!serverId.isEmpty());
        const QString channelId = m_owner.store()->activeTextChannelId();
        QVERIFY(!channelId.isEmpty());
        const QString messageId =
            m_service->core.postMessage(channelId, m_member.userId(), QStringLiteral("before the rename"));
        QVERIFY(!messageId.isEmpty());
        await(m_owner.navigation()->selectChannel(channelId));
        QTRY_VERIFY(m_owner.messages()->find(channelId, messageId));
        QCOMPARE(m_owner.messages()->find(channelId, messageId)->authorDisplayName, QStringLiteral("member"));

        UserUpdate update;
        update.displayName = QStringLiteral("Renamed Member");
        QVERIFY(await(m_member.app->api()->users().updateMe(update)));
        QTRY_COMPARE(m_owner.messages()->find(channelId, messageId)->authorDisplayName,
                     QStringLiteral("Renamed Member"));
        QTRY_COMPARE(m_owner.member(serverId, m_member.userId())->displayName,
                     QStringLiteral("Renamed Member"));
        QTRY_COMPARE(m_member.app->session()->user()->displayName, QStringLiteral("Renamed Member"));
    }

    // Names and texts another user chose show as typed, never as markup: in the owner's
    // window every text item that shows one is plain (or escapes it), and each shows somewhere.
    void hostileTextStaysPlain()
    {
        const QString name = QStringLiteral("<font size=7 color=red>Mal</font>");
        const QString server = QStringLiteral("<i>Srv</i> <img src=x>");
        const QString category = QStringLiteral("<s>Cat</s>");
        const QString channel = QStringLiteral("<big>chan</big>");
        const QString topic = QStringLiteral("<h1>Topic</h1> <a href=x>here</a>");
        const QString body = QStringLiteral("<b>bold</b> &amp; <u>under</u>");

        UserUpdate update;
        update.displayName = name;
        QVERIFY(await(m_member.app->api()->users().updateMe(update)));
        const QString serverId = sharedServer(server);
        QVERIFY(!serverId.isEmpty());
        ServerApi &api = m_owner.app->api()->servers();
        const auto madeCategory = await(api.createCategory(serverId, category));
        QVERIFY(madeCategory);
        const auto made =
            await(api.createChannel(serverId, channel, topic, QStringLiteral("text"), madeCategory->id));
        QVERIFY(made);
        QTRY_VERIFY(m_owner.store()->channel(serverId, made->id));
        // What the service kept is what the others see.
        const QStringList channelTexts{made->name, made->topic.value_or(QString())};
        await(m_owner.navigation()->selectChannel(made->id));
        QTRY_COMPARE(m_owner.app->messaging()->timeline()->channelId(), made->id);
        QVERIFY(await(m_member.app->api()->messages().send(made->id, {body})));
        const QString mention = QStringLiteral("<@%1> %2").arg(m_owner.userId(), body);
        QVERIFY(await(m_member.app->api()->messages().send(made->id, {mention})));
        QTRY_COMPARE(m_owner.messages()->messages(made->id).size(), 2);
        QTRY_VERIFY(m_owner.member(serverId, m_member.userId()) &&
                    m_owner.member(serverId, m_member.userId())->displayName == name);
        await(m_member.navigation()->selectChannel(made->id));
        await(m_member.app->realtime()->sendTyping(made->id));
        QTRY_VERIFY(!m_owner.app->connection()->typing(made->id).isEmpty());

        const QStringList raw = QStringList{name, server, category, body} + channelTexts;
        QSet<QString> shown;
        QStringList styled;
        QQuickTest::qWaitForPolish(m_owner.window.get());
        readTexts(m_owner.window->contentItem(), raw, shown, styled);

        QVERIFY2(styled.isEmpty(), qPrintable(styled.join(u'\n')));
        for (const QString &one : raw)
            QVERIFY2(shown.contains(one), qPrintable(one));

        // The server's dock button names it in a tooltip, as typed too.
        const auto showing = [&] {
            int count = 0;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->isVisible() && item->inherits("QQuickText") &&
                    item->property("text").toString() == server)
                    ++count;
                const QList<QQuickItem *> children = item->childItems();
                for (QQuickItem *child : children)
                    walk(child);
            };
            walk(m_owner.window->contentItem());
            return count;
        };
        const int before = showing();
        QQuickItem *dockButton =
            findItem(m_owner.window->contentItem(), QStringLiteral("dockServer_") + serverId);
        QVERIFY(dockButton);
        QTest::mouseMove(
            m_owner.window.get(),
            dockButton->mapToScene(QPointF(dockButton->width() / 2, dockButton->height() / 2)).toPoint());
        QTRY_COMPARE(showing(), before + 1);
        shown.clear();
        readTexts(m_owner.window->contentItem(), raw, shown, styled);
        QVERIFY2(styled.isEmpty(), qPrintable(styled.join(u'\n')));
    }

    // Last: the member's session ends.
    void platformBanEndsTheSession()
    {
        QVERIFY(m_service->core.banUser(QStringLiteral("member")));
        QTRY_COMPARE(m_member.app->stage(), ClientApp::SignIn);
        QVERIFY(!m_member.app->session()->isAuthenticated());
        QCOMPARE(m_owner.app->stage(), ClientApp::Main);
        QCOMPARE(m_owner.app->connection()->status(), ConnectionStore::Connected);
        QTest::qWait(100);
        QCOMPARE(m_owner.app->connection()->status(), ConnectionStore::Connected);
    }
};

QTEST_MAIN(RealtimeEndToEndTest)
#include "tst_realtime_e2e.moc"
