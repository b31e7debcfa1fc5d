// The channel timeline end to end: two signed-in clients in one process, each with its
// own window, against parlora-service on loopback. The reader scrolls a 500-message
// history to its start in the real list view, jumps into the middle of it, reads live
// messages of the writer with the view scrolled up and then at the bottom (the service's
// read state follows), sees a message its author deletes go away, and gets the messages
// written while its hub connection was down without opening the channel again. A message's
// author opens their profile and their menu; the timeline works with the keyboard alone.

#include "../../core/session/SessionFixture.h"
#include "../../shell/WindowedClient.h"
#include "api/ConversationApi.h"
#include "api/MessageApi.h"
#include "api/ServerApi.h"
#include "composer/MessageEditor.h"
#include "conversations/ConversationCenter.h"
#include "conversations/ConversationsModule.h"
#include "friends/FriendsModule.h"
#include "i18n/I18n.h"
#include "module/MessagingModule.h"
#include "notifications/NotificationsModule.h"
#include "notifications/UnreadStore.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "servers/ServerActions.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "service/ChatHub.h"
#include "shell/ClientApp.h"
#include "shell/WorkspaceStore.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineModel.h"

#include <QAccessible>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

namespace {

// One page request of a channel's messages as the client sent it.
struct PageRequest
{
    std::optional<QString> before;
    int othersInFlight = 0; // requests of the same channel's messages unfinished at its end
};

struct Client : WindowedClient
{
    QList<PageRequest> pages; // page requests of `watchedChannel`, in the order they ended
    QString watchedChannel;

    ServersModule *servers() const { return app->servers(); }
    MessageStore *store() const { return app->messaging()->store(); }
    TimelineController *timeline() const { return app->messaging()->timeline(); }
    UnreadStore *unread() const { return app->notifications()->unread(); }
    QString userId() const { return app->session()->user()->id; }

    QQuickItem *item(const QString &name) const
    {
        return findItem(window->contentItem(), [&](QQuickItem *i) { return i->objectName() == name; });
    }
    QQuickItem *list() const { return item(QStringLiteral("timelineList")); }
    // The delegate showing a message, when the view has made one.
    QQuickItem *row(const QString &messageId) const
    {
        QQuickItem *view = list();
        QQuickItem *content = view ? view->property("contentItem").value<QQuickItem *>() : nullptr;
        return findItem(content, [&](QQuickItem *i) {
            return i->isVisible() && i->property("messageId").toString() == messageId;
        });
    }
    QStringList ids(const QString &channelId) const
    {
        QStringList out;
        for (int row = 0; row < store()->count(channelId); ++row)
            out << store()->at(channelId, row)->id;
        return out;
    }
    double contentY() const
    {
        return list()->property("contentY").toDouble() - list()->property("originY").toDouble();
    }
    double distanceToBottom() const
    {
        return list()->property("contentHeight").toDouble() - contentY() - list()->height();
    }
    // The view's geometry, for failure messages.
    QByteArray geometry() const
    {
        QQuickItem *view = list();
        if (!view)
            return "no list";
        return QStringLiteral("count %1 contentHeight %2 contentY %3 originY %4 height %5 visible %6")
            .arg(view->property("count").toInt())
            .arg(view->property("contentHeight").toDouble())
            .arg(view->property("contentY").toDouble())
            .arg(view->property("originY").toDouble())
            .arg(view->height())
            .arg(view->isVisible())
            .toUtf8();
    }
    // Scrolls as a flick does: the view's offset, from the top of its content.
    void scrollTo(double y) const
    {
        list()->setProperty("contentY", list()->property("originY").toDouble() + y);
    }
    void scrollToEnd() const { QMetaObject::invokeMethod(list(), "positionViewAtEnd"); }

    // Whether the window's accessibility tree shows an entry of `role` named `name`.
    bool accessible(QAccessible::Role role, const QString &name) const
    {
        bool found = false;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface *iface) {
            found = found || (iface->role() == role && iface->text(QAccessible::Name) == name &&
                              !iface->state().invisible);
        });
        return found;
    }
    // Runs the Press action of the visible entry of `role` named `name`; false when there is none.
    bool press(QAccessible::Role role, const QString &name) const
    {
        QAccessibleInterface *found = nullptr;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface *iface) {
            if (!found && iface->role() == role && iface->text(QAccessible::Name) == name &&
                !iface->state().invisible && iface->actionInterface())
                found = iface;
        });
        if (!found)
            return false;
        found->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    QString t(const char *key) const { return app->translate(QString::fromLatin1(key)); }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("(no %1)").arg(name);
    }

    // Records the page requests of a channel's messages as they end.
    void watchPages(const QString &channelId)
    {
        watchedChannel = channelId;
        pages.clear();
        const QString path = QStringLiteral("/channels/%1/messages").arg(channelId);
        QNetworkAccessManager *network = app->network();
        QObject::connect(
            network, &QNetworkAccessManager::finished, network, [this, network, path](QNetworkReply *reply) {
                const QByteArray verb =
                    reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
                if (!reply->url().path().endsWith(path) || verb != "GET")
                    return;
                PageRequest page;
                const QUrlQuery query(reply->url());
                if (query.hasQueryItem(QStringLiteral("before")))
                    page.before = query.queryItemValue(QStringLiteral("before"));
                const QList<QNetworkReply *> replies = network->findChildren<QNetworkReply *>();
                for (QNetworkReply *other : replies) {
                    if (other != reply && !other->isFinished() && other->url().path().endsWith(path))
                        ++page.othersInFlight;
                }
                pages << page;
            });
    }
};

} // namespace

class TimelineEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    Client m_writer, m_reader;
    QString m_serverId;
    QString m_generalId;
    QString m_historyId;
    QStringList m_history; // ids of the stored history, oldest first

    // Shows the server and clicks the channel in the channel list.
    bool openChannel(Client &client, const QString &channelId)
    {
        if (client.servers()->store()->activeServerId() != m_serverId)
            await(client.servers()->navigation()->selectServer(m_serverId));
        QQuickItem *row = nullptr;
        if (!QTest::qWaitFor([&] { return (row = client.item(QStringLiteral("row_") + channelId)); }))
            return false;
        client.click(row);
        return QTest::qWaitFor([&] {
            return client.timeline()->channelId() == channelId && !client.store()->loading(channelId);
        });
    }

    QString send(Client &client, const QString &content)
    {
        ChannelMessageDraft draft;
        draft.content = content;
        const ApiResult<Message> sent = await(client.app->api()->messages().send(m_historyId, draft));
        return sent ? sent->id : QString();
    }

    std::optional<QString> storedReadState(Client &client)
    {
        const ApiResult<ReadState> state = await(client.app->api()->messages().getReadState(m_historyId));
        return state ? state->lastReadMessageId : std::optional<QString>(QStringLiteral("request failed"));
    }

private slots:
    void initTestCase()
    {
        QAccessible::setActive(true);
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        QVERIFY(m_writer.signIn(m_service->origin, QStringLiteral("writer")));
        QVERIFY(m_reader.signIn(m_service->origin, QStringLiteral("reader")));

        const std::optional<QString> created =
            await(m_writer.servers()->actions()->createServer(QStringLiteral("Archive")));
        QVERIFY(!created);
        QTRY_COMPARE(m_writer.servers()->store()->servers().size(), 1);
        m_serverId = m_writer.servers()->store()->servers().constFirst().id;
        const auto invite =
            await(m_writer.app->api()->servers().createInvite(m_serverId, std::nullopt, false));
        QVERIFY(invite);
        QVERIFY(!await(m_reader.servers()->actions()->joinServer(invite->code)));

        // 500 stored messages of the writer in a channel of their own.
        parlora::service::ServiceCore &core = m_service->core;
        m_historyId = core.createChannel(m_serverId, QStringLiteral("history"));
        QVERIFY2(!m_historyId.isEmpty(), qPrintable(core.errorString()));
        for (int i = 0; i < 500; ++i) {
            const QString id =
                core.postMessage(m_historyId, m_writer.userId(), QStringLiteral("entry %1").arg(i));
            QVERIFY2(!id.isEmpty(), qPrintable(core.errorString()));
            m_history << id;
        }
        for (Client *client : {&m_writer, &m_reader}) {
            await(client->servers()->navigation()->reloadServer(m_serverId));
            QTRY_VERIFY(client->servers()->store()->findChannel(m_historyId));
        }
        for (const Channel &channel : m_writer.servers()->store()->channels(m_serverId)) {
            if (channel.id != m_historyId)
                m_generalId = channel.id;
        }
        QVERIFY(!m_generalId.isEmpty());
    }

    void cleanupTestCase()
    {
        for (Client *client : {&m_writer, &m_reader})
            QVERIFY(client->close());
        m_service.reset();
    }

    // The whole history by scrolling to the top, again and again, some scroll events
    // arriving while a page is on its way.
    void scrollsThroughTheHistory()
    {
        Client &reader = m_reader;
        reader.watchPages(m_historyId);
        QVERIFY(openChannel(reader, m_historyId));
        QCOMPARE(reader.ids(m_historyId), m_history.mid(450));
        QTRY_VERIFY2(reader.timeline()->atBottom(), reader.geometry());
        QTRY_VERIFY2(reader.distanceToBottom() < 120, reader.geometry());

        int rounds = 0;
        while (reader.store()->hasMore(m_historyId) && rounds++ < 40) {
            reader.scrollTo(0);
            // More scroll events near the top while the page runs send nothing more.
            for (int nudge = 0; nudge < 5 && reader.store()->loading(m_historyId); ++nudge) {
                reader.scrollTo(10 + nudge);
                QTest::qWait(1);
                reader.scrollTo(0);
            }
            QTRY_VERIFY(!reader.store()->loading(m_historyId));
            // The rows read before the page arrived stay on screen, away from the top.
            if (reader.store()->hasMore(m_historyId))
                QTRY_VERIFY(reader.contentY() > 100);
        }
        QTRY_COMPARE(reader.store()->count(m_historyId), 500);
        QCOMPARE(reader.ids(m_historyId), m_history);
        QCOMPARE(QSet<QString>(m_history.cbegin(), m_history.cend()).size(), 500);

        // The latest page and nine older ones, one at a time, each from the cursor the
        // page before it left.
        QCOMPARE(reader.pages.size(), 10);
        QCOMPARE(reader.pages.constFirst().before, std::nullopt);
        for (int page = 1; page < 10; ++page) {
            QCOMPARE(reader.pages.at(page).before, std::optional<QString>(m_history.at(500 - 50 * page)));
            QCOMPARE(reader.pages.at(page).othersInFlight, 0);
        }
    }

    void jumpsIntoTheMiddle()
    {
        Client &reader = m_reader;
        const QString target = m_history.at(250);
        reader.scrollToEnd();
        reader.timeline()->jumpTo(m_historyId, target);
        QTRY_COMPARE(reader.store()->highlightedMessageId(), target);
        QTRY_COMPARE(reader.ids(m_historyId), m_history.mid(225, 51));
        QTRY_VERIFY(!reader.store()->jumpLoading());

        // Centred and drawn highlighted, not scrolled to the bottom.
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = reader.row(target)));
        QVERIFY(row->property("highlighted").toBool());
        QQuickItem *list = reader.list();
        const auto centreOffset = [&] {
            const QPointF centre = row->mapToItem(list, QPointF(0, row->height() / 2));
            return std::abs(centre.y() - list->height() / 2);
        };
        QTRY_VERIFY2(centreOffset() <= row->height(), qPrintable(QString::number(centreOffset())));
        QTest::qWait(200);
        QVERIFY(centreOffset() <= row->height());
        QVERIFY(reader.distanceToBottom() > 120);
        QVERIFY(!reader.timeline()->atBottom());

        // The highlight ends by itself and the view stays where it is.
        QTRY_VERIFY_WITH_TIMEOUT(reader.store()->highlightedMessageId().isEmpty(), 5000);
        QTRY_VERIFY(!row->property("highlighted").toBool());
        QTest::qWait(100);
        QVERIFY(reader.distanceToBottom() > 120);
    }

    void liveMessagesWhileScrolledUp()
    {
        Client &reader = m_reader;
        // Opened again: the latest page, at the bottom, read up to its newest message.
        QVERIFY(openChannel(reader, m_generalId));
        QVERIFY(openChannel(reader, m_historyId));
        QCOMPARE(reader.ids(m_historyId), m_history.mid(450));
        QTRY_VERIFY(reader.timeline()->atBottom());
        QTRY_COMPARE(storedReadState(reader), std::optional<QString>(m_history.last()));
        QCOMPARE(reader.unread()->count(m_historyId), 0);

        // Scrolled up: the writer's messages raise the count, the read state stays.
        const double middle =
            (reader.list()->property("contentHeight").toDouble() - reader.list()->height()) / 2;
        QVERIFY2(middle > 150, reader.geometry());
        reader.scrollTo(middle);
        QTRY_VERIFY(!reader.unread()->viewportAtBottom());
        QCOMPARE(reader.unread()->viewportChannelId(), m_historyId);
        QStringList live;
        for (int i = 0; i < 3; ++i) {
            live << send(m_writer, QStringLiteral("live %1").arg(i));
            QVERIFY(!live.last().isEmpty());
        }
        QTRY_COMPARE(reader.ids(m_historyId).mid(50), live);
        QTRY_COMPARE(reader.unread()->count(m_historyId), 3);
        QCOMPARE(reader.unread()->firstUnreadMessageId(m_historyId), std::optional<QString>(live.first()));
        QTest::qWait(100);
        QCOMPARE(storedReadState(reader), std::optional<QString>(m_history.last()));
        QVERIFY(reader.distanceToBottom() > 120); // not pulled down
        // The writer's new rows carry the unread mark, the rows before them do not.
        const auto marks = [&] {
            TimelineModel *rows = reader.app->messaging()->rows();
            QList<bool> out;
            for (int row = rows->rowCount() - 4; row < rows->rowCount(); ++row)
                out << rows->data(rows->index(row), TimelineModel::UnreadRecentRole).toBool();
            return out;
        };
        QCOMPARE(marks(), (QList<bool>{false, true, true, true}));

        // At the bottom: the newest message is acknowledged and the service's count wins.
        reader.scrollToEnd();
        QTRY_VERIFY(reader.timeline()->atBottom());
        QTRY_COMPARE(storedReadState(reader), std::optional<QString>(live.last()));
        QTRY_COMPARE(reader.unread()->count(m_historyId), 0);
        // The service's read state has no first unread message any more: the marks go.
        QTRY_COMPARE(marks(), (QList<bool>{false, false, false, false}));

        // At the bottom a live message is not counted, is followed and read at once.
        const QString more = send(m_writer, QStringLiteral("while reading"));
        QTRY_COMPARE(reader.ids(m_historyId).constLast(), more);
        QTRY_COMPARE(storedReadState(reader), std::optional<QString>(more));
        QCOMPARE(reader.unread()->count(m_historyId), 0);
        QTRY_VERIFY(reader.distanceToBottom() < 120);
        m_history << live << more;
    }

    void deletedByItsAuthor()
    {
        Client &writer = m_writer;
        QVERIFY(openChannel(writer, m_historyId));
        const QString doomed = send(writer, QStringLiteral("a slip of the tongue"));
        QTRY_COMPARE(writer.ids(m_historyId).constLast(), doomed);
        QTRY_COMPARE(m_reader.ids(m_historyId).constLast(), doomed);

        // The author's delete button on the row, then the confirmation.
        writer.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(writer.window.get()));
        QTRY_VERIFY(writer.timeline()->atBottom());
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = writer.row(doomed)));
        // Hovered (the pointer comes in from elsewhere, as often as the view still moves).
        QQuickItem *button = nullptr;
        const auto shownButton = [&] {
            return findItem(row, [](QQuickItem *i) {
                return i->objectName() == QLatin1String("deleteButton") && i->isVisible();
            });
        };
        for (int attempt = 0; attempt < 20 && !(button = shownButton()); ++attempt) {
            QTest::mouseMove(writer.window.get(), QPoint(2, 2));
            QTest::mouseMove(writer.window.get(),
                             row->mapToScene({row->width() / 2, row->height() / 2}).toPoint());
            QTest::qWait(50);
        }
        QVERIFY(button);
        writer.click(button);
        QObject *dialog = writer.list()->parentItem()->findChild<QObject *>(QStringLiteral("deleteConfirm"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QMetaObject::invokeMethod(dialog, "accept");

        QTRY_VERIFY(!writer.ids(m_historyId).contains(doomed));
        QTRY_VERIFY(!m_reader.ids(m_historyId).contains(doomed));
        QCOMPARE(m_reader.ids(m_historyId).constLast(), m_history.constLast());
        const auto page = await(m_reader.app->api()->messages().getMessages(m_historyId));
        QVERIFY(page);
        QCOMPARE(page->messages.constLast().id, m_history.constLast());
    }

    // The reader's hub connection breaks; the writer's messages of the gap arrive after the
    // reconnect, behind the rows already shown, without opening the channel again.
    void reconnectMerge()
    {
        Client &reader = m_reader;
        QCOMPARE(reader.timeline()->channelId(), m_historyId);
        const QStringList before = reader.ids(m_historyId);
        int replaced = 0;
        const QMetaObject::Connection onReplaced =
            connect(reader.store(), &MessageStore::listReplaced, this, [&](const QString &channelId) {
                if (channelId == m_historyId)
                    ++replaced;
            });
        const auto stopCounting = qScopeGuard([&] { disconnect(onReplaced); });

        HubConnection *connection = reader.app->realtime()->connection();
        QVERIFY(connection);
        QWebSocket *socket = connection->findChild<QWebSocket *>();
        QVERIFY(socket);
        socket->abort();
        // Written before the client's event loop can notice and reconnect.
        QStringList gap;
        for (int i = 0; i < 3; ++i)
            gap << m_service->core.postMessage(m_historyId, m_writer.userId(),
                                               QStringLiteral("gap %1").arg(i));
        QVERIFY(!gap.contains(QString()));

        QTRY_COMPARE_WITH_TIMEOUT(reader.ids(m_historyId), before + gap, 10000);
        QCOMPARE(reader.app->connection()->status(), ConnectionStore::Connected);
        QCOMPARE(reader.timeline()->channelId(), m_historyId);
        QCOMPARE(replaced, 0);

        // Live messages reach the reconnected client again.
        const QString after = send(m_writer, QStringLiteral("after the gap"));
        QTRY_COMPARE(reader.ids(m_historyId), before + gap + QStringList{after});

        // Again, with a message written the moment the hub is back: its live event comes
        // before the catch-up page, which holds it too; the gap still goes in front of it.
        const QStringList shown = reader.ids(m_historyId);
        QString racing;
        const QMetaObject::Connection onResumed =
            connect(reader.app->realtime(), &RealtimeClient::resumed, this, [&] {
                if (racing.isEmpty())
                    racing =
                        m_service->core.postMessage(m_historyId, m_writer.userId(), QStringLiteral("racing"));
            });
        reader.app->realtime()->connection()->findChild<QWebSocket *>()->abort();
        QStringList second;
        for (int i = 0; i < 3; ++i)
            second << m_service->core.postMessage(m_historyId, m_writer.userId(),
                                                  QStringLiteral("gap again %1").arg(i));
        QTRY_VERIFY_WITH_TIMEOUT(!racing.isEmpty(), 10000);
        disconnect(onResumed);
        QTRY_COMPARE(reader.ids(m_historyId).size(), shown.size() + 4);
        QTest::qWait(100);
        QCOMPARE(reader.ids(m_historyId), shown + second + QStringList{racing});
        QCOMPARE(replaced, 0);
        // Still at the bottom: read up to the newest message.
        QTRY_VERIFY(reader.distanceToBottom() < 120);
        QTRY_COMPARE(storedReadState(reader), std::optional<QString>(racing));
    }

    // The friends workspace hides the chat panel and closes its channel: a message that
    // arrives there is unread (at the service and on the home badge) and not acknowledged,
    // until the server is shown again and the channel opens, loads and reads it.
    void hiddenPanelReadsNothing()
    {
        Client &reader = m_reader;
        QCOMPARE(reader.timeline()->channelId(), m_historyId);
        QTRY_VERIFY(reader.timeline()->atBottom());
        QTRY_COMPARE(storedReadState(reader), std::optional<QString>(reader.ids(m_historyId).constLast()));
        const std::optional<QString> readBefore = storedReadState(reader);
        parlora::service::ChatHub *hub = m_service->core.hub();
        const QString group = QStringLiteral("channel:") + m_historyId;
        const auto groups = [&] { return hub->groupsOf(hub->connectionIds(reader.userId()).value(0)); };
        QTRY_VERIFY(groups().contains(group));
        QQuickItem *home = reader.item(QStringLiteral("homeButton"));
        QVERIFY(home);
        QCOMPARE(home->property("badge").toString(), QString());

        reader.click(home);
        QTRY_COMPARE(reader.app->workspace()->activeWorkspace(), QStringLiteral("friends"));
        QTRY_VERIFY(!groups().contains(group));
        QCOMPARE(reader.unread()->viewportChannelId(), QString());
        const QString unseen = send(m_writer, QStringLiteral("while away"));
        QTRY_COMPARE(reader.unread()->count(m_historyId), 1);
        QTRY_COMPARE(home->property("badge").toString(), QStringLiteral("1"));
        QTest::qWait(200);
        QCOMPARE(storedReadState(reader), readBefore);
        const ApiResult<ReadState> away = await(reader.app->api()->messages().getReadState(m_historyId));
        QVERIFY(away);
        QCOMPARE(away->unreadCount, 1);

        // Back on the server: the channel's group is joined again, its page loaded and read.
        QSignalSpy replaced(reader.store(), &MessageStore::listReplaced);
        reader.app->workspace()->setActiveWorkspace(QStringLiteral("server"));
        QTRY_COMPARE(reader.app->workspace()->activeWorkspace(), QStringLiteral("server"));
        QCOMPARE(reader.timeline()->channelId(), m_historyId);
        QTRY_VERIFY(groups().contains(group));
        QTRY_VERIFY(!replaced.isEmpty());
        QCOMPARE(replaced.constFirst().constFirst().toString(), m_historyId);
        QTRY_COMPARE(storedReadState(reader), std::optional<QString>(unseen));
        QTRY_COMPARE(reader.unread()->count(m_historyId), 0);
        QTRY_COMPARE(home->property("badge").toString(), QString());
        m_history << unseen;
    }

    // An edit in progress keeps its field across a reload of the channel: every key typed
    // during the reload lands in it and the saved text is whole.
    void editOutlivesAReload()
    {
        Client &writer = m_writer;
        writer.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(writer.window.get()));
        QVERIFY(openChannel(writer, m_historyId));
        const QString target = writer.ids(m_historyId).constLast();
        const QString original = writer.store()->find(m_historyId, target)->content;
        MessageEditor *editor = writer.app->messaging()->editor();
        editor->start(m_historyId, target);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = writer.item(QStringLiteral("editField"))) && field->hasActiveFocus());
        QTest::keyClick(writer.window.get(), Qt::Key_End, Qt::ControlModifier);

        int replaced = 0;
        const QMetaObject::Connection onReplaced =
            connect(writer.store(), &MessageStore::listReplaced, this,
                    [&](const QString &channelId) { replaced += channelId == m_historyId ? 1 : 0; });
        const auto stopCounting = qScopeGuard([&] { disconnect(onReplaced); });
        const QString typed = QStringLiteral(" and more");
        writer.timeline()->load(m_historyId);
        for (const QChar c : typed) {
            QTest::keyClick(writer.window.get(), c.toLatin1());
            QTest::qWait(5);
        }
        QTRY_COMPARE(replaced, 1);
        QTRY_VERIFY(!writer.store()->loading(m_historyId));
        QCOMPARE(editor->messageId(), target);
        QCOMPARE(editor->text(), original + typed);
        QVERIFY(writer.item(QStringLiteral("editField")) == field);
        QVERIFY(field->hasActiveFocus());
        QTest::keyClick(writer.window.get(), Qt::Key_Return);
        QTRY_VERIFY(editor->messageId().isEmpty());
        QTRY_COMPARE(writer.store()->find(m_historyId, target)->content, original + typed);
    }

    // The chat header: the channel name, its topic or else the server's focus text or the
    // default text, and the number of the server's loaded members.
    void chatHeader()
    {
        Client &reader = m_reader;
        I18n *i18n = reader.app->i18n();
        QCOMPARE(reader.text(QStringLiteral("chatChannelName")), QStringLiteral("# history"));
        const QString fallback = i18n->t(QStringLiteral("app.page.serverFocusDefault"));
        QTRY_COMPARE(reader.text(QStringLiteral("chatChannelTopic")), fallback);
        const QString members =
            i18n->t(QStringLiteral("common.membersCount"), {{"count", i18n->formatNumber(2)}});
        QTRY_VERIFY(reader.accessible(QAccessible::StaticText, members));
        QVERIFY(reader.accessible(QAccessible::Heading, QStringLiteral("# history")));

        ServerActions *actions = m_writer.servers()->actions();
        QVERIFY(await(actions->updateChannel(m_serverId, m_generalId, QStringLiteral("general"),
                                             QStringLiteral("Weekly notes"))));
        QTRY_COMPARE(reader.text(QStringLiteral("chatChannelTopic")), QStringLiteral("Weekly notes"));
        QVERIFY(await(actions->updateChannel(m_serverId, m_historyId, QStringLiteral("history"),
                                             QStringLiteral("Old entries"))));
        QTRY_COMPARE(reader.text(QStringLiteral("chatChannelTopic")), QStringLiteral("Old entries"));
        QVERIFY(reader.accessible(QAccessible::StaticText, QStringLiteral("Old entries")));
    }

    // The service itself goes away and comes back on its port and data: the reader's
    // channel group is joined again and the messages written right after the restart show.
    void serviceRestart()
    {
        Client &reader = m_reader;
        const QStringList shown = reader.ids(m_historyId);
        const quint16 port = m_service->port;
        m_service->core.stop();
        QTRY_VERIFY(reader.app->connection()->status() != ConnectionStore::Connected);
        QCOMPARE(
            m_service->core.start(QHostAddress::LocalHost, port, m_service->dir.path(), fastServiceOptions()),
            port);
        QStringList gap;
        for (int i = 0; i < 2; ++i)
            gap << m_service->core.postMessage(m_historyId, m_writer.userId(),
                                               QStringLiteral("restart %1").arg(i));
        QVERIFY(!gap.contains(QString()));
        QTRY_COMPARE_WITH_TIMEOUT(reader.app->connection()->status(), ConnectionStore::Connected, 15000);
        QTRY_COMPARE(reader.ids(m_historyId), shown + gap);
        QTRY_COMPARE(m_writer.app->connection()->status(), ConnectionStore::Connected);
        const QString live = send(m_writer, QStringLiteral("after the restart"));
        QTRY_COMPARE(reader.ids(m_historyId), shown + gap + QStringList{live});
    }

    // A click on an author's name or avatar opens their profile; a right click their menu,
    // whose entries block, remove the block and open the direct conversation. One's own
    // messages have no such menu.
    void messageAuthor()
    {
        Client &reader = m_reader;
        reader.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(reader.window.get()));
        QVERIFY(openChannel(reader, m_historyId));
        const QString mine = send(reader, QStringLiteral("the reader asks"));
        const QString theirs = send(m_writer, QStringLiteral("the writer answers"));
        QTRY_COMPARE(reader.ids(m_historyId).constLast(), theirs);
        QTRY_VERIFY(reader.timeline()->atBottom());
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = reader.row(theirs)));
        QVERIFY(row->property("showHeader").toBool());

        // Each opening of a profile, as the dialog's store is told.
        ProfileDialogStore *profile = reader.app->friends()->profile();
        QSignalSpy profileChanges(profile, &ProfileDialogStore::profileChanged);
        // The author's name is a button on the accessibility tree; pressing it opens the profile.
        const QString author = row->property("authorName").toString();
        QVERIFY(reader.press(QAccessible::Button, author));
        QTRY_VERIFY(!profileChanges.isEmpty());
        QCOMPARE(profile->userId(), m_writer.userId());
        reader.app->closeProfileDialog();
        QTRY_VERIFY(reader.app->profileDialogUserId().isEmpty());

        QObject *menu = reader.app->rootItem()->findChild<QObject *>(QStringLiteral("messageAuthorMenu"));
        QVERIFY(menu);
        // With the mouse: a left click on the name or the avatar opens the profile, a right
        // click the menu.
        for (const QString &part : {QStringLiteral("authorName"), QStringLiteral("authorAvatar")}) {
            QTRY_VERIFY((row = reader.row(theirs)));
            QQuickItem *target = findItem(row, part);
            QVERIFY2(target && target->isVisible(), qPrintable(part));
            profileChanges.clear();
            reader.click(target);
            QTRY_VERIFY2(!profileChanges.isEmpty(), qPrintable(part));
            QCOMPARE(profile->userId(), m_writer.userId());
            reader.app->closeProfileDialog();
            QTRY_VERIFY(reader.app->profileDialogUserId().isEmpty());
            QTRY_VERIFY((row = reader.row(theirs)));
            reader.click(findItem(row, part), Qt::RightButton);
            QTRY_VERIFY2(menu->property("opened").toBool(), qPrintable(part));
            QCOMPARE(menu->property("displayName").toString(), author);
            QVERIFY(reader.app->profileDialogUserId().isEmpty());
            QTest::keyClick(reader.window.get(), Qt::Key_Escape);
            QTRY_VERIFY(!menu->property("opened").toBool());
        }
        FriendsModule *friends = reader.app->friends();
        // The menu key on the author's row opens the menu.
        QQuickItem *list = reader.list();
        const auto openMenu = [&] {
            reader.window->requestActivate();
            reader.list()->forceActiveFocus(Qt::TabFocusReason);
            for (int step = 0; step < 20 && reader.window->activeFocusItem() &&
                               reader.window->activeFocusItem()->property("messageId").toString() != theirs;
                 ++step)
                QTest::keyClick(reader.window.get(), Qt::Key_Up);
            QTest::keyClick(reader.window.get(), Qt::Key_Menu);
            return QTest::qWaitFor([&] { return menu->property("opened").toBool(); });
        };
        QVERIFY(list);
        QVERIFY(openMenu());
        QVERIFY(reader.accessible(QAccessible::Button, reader.t("moderation.menu.message")));
        QVERIFY(reader.accessible(QAccessible::Button, reader.t("moderation.menu.block")));
        QVERIFY(reader.press(QAccessible::Button, reader.t("moderation.menu.block")));
        QTRY_VERIFY(friends->store()->hasBlocked(m_writer.userId()));
        QTRY_VERIFY(!menu->property("opened").toBool());
        QVERIFY(openMenu());
        QVERIFY(reader.accessible(QAccessible::Button, reader.t("moderation.menu.unblock")));
        QVERIFY(reader.press(QAccessible::Button, reader.t("moderation.menu.unblock")));
        QTRY_VERIFY(!friends->store()->hasBlocked(m_writer.userId()));

        // The reader's own message offers no menu.
        reader.list()->forceActiveFocus(Qt::TabFocusReason);
        const QStringList shown = reader.ids(m_historyId);
        QVERIFY(shown.contains(mine));
        for (int step = 0; step < shown.size(); ++step) {
            const int at = shown.indexOf(reader.window->activeFocusItem()->property("messageId").toString());
            if (at == shown.indexOf(mine))
                break;
            QTest::keyClick(reader.window.get(), at > shown.indexOf(mine) ? Qt::Key_Up : Qt::Key_Down);
        }
        QCOMPARE(reader.window->activeFocusItem()->property("messageId").toString(), mine);
        QTest::keyClick(reader.window.get(), Qt::Key_Menu);
        QTest::qWait(200);
        QVERIFY(!menu->property("opened").toBool());

        // "Send message" opens the direct conversation with the author in the friends
        // workspace; the service has it afterwards. The menu's entry is pressed (in Turkish
        // the composer's send button bears the same name).
        const auto pressSendMessage = [&] {
            QQuickItem *entry = findItem(reader.window->contentItem(), QStringLiteral("menuSendMessage"));
            QAccessibleInterface *iface = entry ? QAccessible::queryAccessibleInterface(entry) : nullptr;
            if (!iface || !iface->actionInterface() ||
                iface->text(QAccessible::Name) != reader.t("moderation.menu.message"))
                return false;
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return true;
        };
        reader.scrollToEnd();
        QTRY_VERIFY((row = reader.row(theirs)));
        reader.click(findItem(row, QStringLiteral("authorName")), Qt::RightButton);
        QTRY_VERIFY(menu->property("opened").toBool());
        QVERIFY(pressSendMessage());
        QTRY_COMPARE(reader.app->workspace()->activeWorkspace(), QStringLiteral("friends"));
        QTRY_VERIFY(!reader.app->workspace()->selectedConversationId().isEmpty());
        const QString conversationId = reader.app->workspace()->selectedConversationId();
        QTRY_COMPARE(reader.app->conversations()->center()->conversationId(), conversationId);
        QVERIFY(!menu->property("opened").toBool());
        const ApiResult<QList<Conversation>> conversations =
            await(reader.app->api()->conversations().getAll());
        QVERIFY(conversations);
        const auto direct = std::find_if(conversations->cbegin(), conversations->cend(),
                                         [&](const Conversation &c) { return c.id == conversationId; });
        QVERIFY(direct != conversations->cend());
        QVERIFY(direct->type == ConversationType::Direct);
        QVERIFY(std::any_of(direct->members.cbegin(), direct->members.cend(),
                            [&](const ConversationMember &m) { return m.userId == m_writer.userId(); }));
        // Pressed once more, the entry opens the same conversation.
        reader.app->workspace()->setActiveWorkspace(QStringLiteral("server"));
        // The channel opens again and loads its latest page before the row is clicked.
        QTRY_COMPARE(reader.timeline()->channelId(), m_historyId);
        QTRY_VERIFY(!reader.store()->loading(m_historyId));
        reader.scrollToEnd();
        QQuickTest::qWaitForPolish(reader.window.get());
        QTRY_VERIFY((row = reader.row(theirs)));
        reader.click(findItem(row, QStringLiteral("authorName")), Qt::RightButton);
        QTRY_VERIFY(menu->property("opened").toBool());
        QVERIFY(pressSendMessage());
        QTRY_COMPARE(reader.app->workspace()->activeWorkspace(), QStringLiteral("friends"));
        QTRY_COMPARE(reader.app->workspace()->selectedConversationId(), conversationId);
        reader.app->workspace()->setActiveWorkspace(QStringLiteral("server"));
        QTRY_COMPARE(reader.timeline()->channelId(), m_historyId);
    }

    // With the keyboard alone: to a message of one's own, reply to it, edit it, delete it;
    // the row's actions on the accessibility tree while it has the focus.
    void keyboardOnly()
    {
        Client &writer = m_writer;
        writer.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(writer.window.get()));
        QVERIFY(openChannel(writer, m_historyId));
        const QString first = send(writer, QStringLiteral("first by keys"));
        const QString second = send(writer, QStringLiteral("second by keys"));
        QTRY_COMPARE(writer.ids(m_historyId).constLast(), second);
        QTRY_VERIFY(writer.timeline()->atBottom());
        QVERIFY(writer.accessible(QAccessible::List, QStringLiteral("#history")));

        // Tab reaches the list: the row at the bottom takes the keys, its actions show.
        QQuickItem *list = writer.list();
        QVERIFY(list->activeFocusOnTab());
        list->forceActiveFocus(Qt::TabFocusReason);
        const auto focusedMessage = [&] {
            QQuickItem *focused = writer.window->activeFocusItem();
            return focused ? focused->property("messageId").toString() : QString();
        };
        QTRY_VERIFY(!focusedMessage().isEmpty());
        // Down to the newest row (the focus goes to a row in view).
        for (int step = 0; step < 20 && focusedMessage() != second; ++step)
            QTest::keyClick(writer.window.get(), Qt::Key_Down);
        QCOMPARE(focusedMessage(), second);
        for (const char *action : {"chat.action.reply", "chat.action.edit", "chat.action.delete"})
            QTRY_VERIFY2(writer.accessible(QAccessible::Button, writer.t(action)), action);
        QTest::keyClick(writer.window.get(), Qt::Key_Up);
        QTRY_COMPARE(focusedMessage(), first);
        QTest::keyClick(writer.window.get(), Qt::Key_Down);
        QTRY_COMPARE(focusedMessage(), second);
        QTest::keyClick(writer.window.get(), Qt::Key_Up);
        QTRY_COMPARE(focusedMessage(), first);

        const auto focusedName = [&] {
            QQuickItem *focused = writer.window->activeFocusItem();
            return focused ? focused->objectName() : QString();
        };
        // Tab goes on to the row's actions, in their order; Space presses one.
        QTest::keyClick(writer.window.get(), Qt::Key_Tab);
        QTRY_COMPARE(focusedName(), QStringLiteral("replyButton"));
        QTest::keyClick(writer.window.get(), Qt::Key_Space);
        QTRY_VERIFY(writer.store()->replyTarget(m_historyId));
        QCOMPARE(writer.store()->replyTarget(m_historyId)->id, first);
        writer.timeline()->cancelReply();

        QTest::keyClick(writer.window.get(), Qt::Key_Tab);
        QTRY_COMPARE(focusedName(), QStringLiteral("editButton"));
        QTest::keyClick(writer.window.get(), Qt::Key_Space);
        QTRY_COMPARE(focusedName(), QStringLiteral("editField"));
        QTest::keyClick(writer.window.get(), Qt::Key_A, Qt::ControlModifier);
        for (const char key : std::string_view("edited by keys"))
            QTest::keyClick(writer.window.get(), key);
        QTest::keyClick(writer.window.get(), Qt::Key_Return);
        QTRY_COMPARE(writer.store()->at(m_historyId, writer.ids(m_historyId).indexOf(first))->content,
                     QStringLiteral("edited by keys"));
        // The keys come back to the row.
        QTRY_COMPARE(focusedMessage(), first);

        QTest::keyClick(writer.window.get(), Qt::Key_Tab);
        QTest::keyClick(writer.window.get(), Qt::Key_Tab);
        QTest::keyClick(writer.window.get(), Qt::Key_Tab);
        QTRY_COMPARE(focusedName(), QStringLiteral("deleteButton"));
        QTest::keyClick(writer.window.get(), Qt::Key_Space);
        QObject *dialog = writer.list()->parentItem()->findChild<QObject *>(QStringLiteral("deleteConfirm"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(writer.window.get(), Qt::Key_Return);
        QTRY_VERIFY(!writer.ids(m_historyId).contains(first));
        QTRY_VERIFY(!m_reader.ids(m_historyId).contains(first));
        QCOMPARE(writer.ids(m_historyId).constLast(), second);
    }
};

QTEST_MAIN(TimelineEndToEndTest)
#include "tst_timeline_e2e.moc"
