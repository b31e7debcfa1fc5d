// Conversations end to end: three signed-in clients in one process against parlora-service on
// loopback. A direct conversation started from a draft contact reaches both inboxes; messages
// flow both ways live and one's own send shows once; a group is created, renamed and grown
// and every member sees it; the inbox moves a conversation up when its newer last message
// arrives; a block refuses the send and the sender sees the code's text with the text put
// back. Friendships and blocks, whose endpoints belong elsewhere, are written into the
// service's database.

#include "../../core/session/SessionFixture.h"
#include "../../shell/WindowedClient.h"
#include "api/NotificationApi.h"
#include "conversations/ConversationCenter.h"
#include "conversations/ConversationStore.h"
#include "conversations/ConversationsModule.h"
#include "conversations/InboxModel.h"
#include "service/ChatHub.h"
#include "shell/ClientApp.h"
#include "shell/ToastStore.h"
#include "shell/WorkspaceStore.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineModel.h"

#include <QAccessible>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace {

struct Client : WindowedClient
{
    ConversationsModule *module() const { return app->conversations(); }
    ConversationStore *store() const { return module()->store(); }
    ConversationCenter *center() const { return module()->center(); }
    InboxModel *inbox() const { return module()->inbox(); }
    QString id() const { return app->session()->userId(); }
    QString name() const { return app->session()->user()->displayName; }
    QString username() const { return app->session()->user()->username; }

    // Writes and sends through the center as the composer does.
    void say(const QString &text)
    {
        center()->setText(text);
        center()->sendText();
    }
    QStringList messageIds(const QString &conversationId) const
    {
        QStringList ids;
        for (const Message &message : store()->messages(conversationId))
            ids.append(message.id);
        return ids;
    }
    QStringList contents(const QString &conversationId) const
    {
        QStringList list;
        for (const Message &message : store()->messages(conversationId))
            list.append(message.content);
        return list;
    }
    bool hasToast(const QString &text) const
    {
        for (const ToastStore::Toast &toast : app->toasts()->toasts()) {
            if (toast.message == text)
                return true;
        }
        return false;
    }
};

} // namespace

class TstConversationsE2e : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    Client m_alice, m_bob, m_carol;

    bool sql(const QString &statement, const QVariantList &values)
    {
        const QString connection = QStringLiteral("e2e-relationships");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_service->dir.filePath(QStringLiteral("parlora.sqlite3")));
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare(statement);
                for (const QVariant &value : values)
                    query.addBindValue(value);
                ok = query.exec();
                if (!ok)
                    qWarning() << query.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return ok;
    }
    bool befriend(const Client &a, const Client &b)
    {
        return sql(
            QStringLiteral("INSERT INTO friendships (id, requester_id, addressee_id, status, created_at)"
                           " VALUES (?, ?, ?, 'accepted', '2026-01-01T00:00:00Z')"),
            {QUuid::createUuid().toString(QUuid::WithoutBraces), a.id(), b.id()});
    }

    // The conversation of the two in the first one's store, or empty.
    static QString directWith(const Client &client, const Client &other)
    {
        for (const Conversation &c : client.store()->summaries()) {
            if (c.type != ConversationType::Direct)
                continue;
            for (const ConversationMember &member : c.members) {
                if (member.userId == other.id())
                    return c.id;
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        QVERIFY(m_alice.signIn(m_service->origin, QStringLiteral("alice")));
        QVERIFY(m_bob.signIn(m_service->origin, QStringLiteral("bob")));
        QVERIFY(m_carol.signIn(m_service->origin, QStringLiteral("carol")));
        for (Client *client : {&m_alice, &m_bob, &m_carol}) {
            client->module()->enterFriendsWorkspace();
            QCOMPARE(client->app->workspace()->activeWorkspace(), QStringLiteral("friends"));
        }
    }

    void cleanupTestCase()
    {
        QVERIFY(m_carol.close());
        QVERIFY(m_bob.close());
        QVERIFY(m_alice.close());
        m_service.reset();
        drainClientEvents();
    }

    // alice writes to bob, whom she has no conversation with: a draft first, then the first
    // message creates the conversation, selects it and shows up in both inboxes; the replies
    // flow both ways, each shown once.
    void directConversationFromDraft()
    {
        m_alice.module()->openDirectMessage(m_alice.module()->contactFor(
            m_bob.id(), m_bob.username(), m_bob.name(), std::nullopt, QString()));
        QVERIFY(m_alice.center()->isDraft());
        QCOMPARE(m_alice.center()->title(), m_bob.name());
        QCOMPARE(m_alice.center()->placeholder(),
                 m_alice.app->translate(QStringLiteral("social.conversationCenter.composer.new"),
                                        {{QStringLiteral("username"), m_bob.username()}}));
        QCOMPARE(m_alice.module()->draftRow().value(QStringLiteral("userId")).toString(), m_bob.id());

        m_alice.say(QStringLiteral("hello bob"));
        QTRY_VERIFY(!directWith(m_alice, m_bob).isEmpty());
        const QString id = directWith(m_alice, m_bob);
        QTRY_COMPARE(m_alice.center()->conversationId(), id);
        QCOMPARE(m_alice.app->workspace()->selectedConversationId(), id);
        QVERIFY(m_alice.module()->draftRow().isEmpty());
        QTRY_COMPARE(m_alice.contents(id), QStringList{QStringLiteral("hello bob")});
        QTRY_COMPARE(m_alice.inbox()->count(), 1);

        // bob had nothing selected: the new conversation comes in and is selected.
        QTRY_COMPARE(m_bob.inbox()->count(), 1);
        QTRY_COMPARE(m_bob.center()->conversationId(), id);
        QTRY_COMPARE(m_bob.contents(id), QStringList{QStringLiteral("hello bob")});
        QCOMPARE(m_bob.center()->title(), m_alice.name());

        m_bob.say(QStringLiteral("hi alice"));
        QTRY_COMPARE(m_alice.contents(id),
                     (QStringList{QStringLiteral("hello bob"), QStringLiteral("hi alice")}));
        m_alice.say(QStringLiteral("how are you?"));
        QTRY_COMPARE(m_bob.contents(id).size(), 3);
        // The echo of alice's own send found her message already there.
        QTest::qWait(200);
        const QStringList own = m_alice.messageIds(id);
        QCOMPARE(own.size(), 3);
        QCOMPARE(QSet<QString>(own.cbegin(), own.cend()).size(), 3);
        QCOMPARE(m_alice.center()->rows()->rowCount(), 3);
        // Both inboxes end with the latest line.
        QTRY_COMPARE(m_bob.inbox()->data(m_bob.inbox()->index(0), InboxModel::LastLineRole).toString(),
                     m_alice.name() + QStringLiteral(": how are you?"));
    }

    // In the composer's field Shift+Enter breaks the line and Enter sends.
    void composerKeys()
    {
        const QString id = directWith(m_alice, m_bob);
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE(m_alice.center()->conversationId(), id);
        QQuickItem *field = findItem(m_alice.window->contentItem(), QStringLiteral("conversationField"));
        QVERIFY(field);
        m_alice.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_alice.window.get()));
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        const auto type = [&](const QByteArray &text) {
            for (const char c : text)
                QTest::keyClick(m_alice.window.get(), c);
        };
        type("one");
        QTest::keyClick(m_alice.window.get(), Qt::Key_Return, Qt::ShiftModifier);
        type("two");
        QCOMPARE(m_alice.center()->text(), QStringLiteral("one\ntwo"));
        QTest::keyClick(m_alice.window.get(), Qt::Key_Return);
        QTRY_COMPARE(m_bob.contents(id).constLast(), QStringLiteral("one\ntwo"));
        QCOMPARE(field->property("text").toString(), QString());
    }

    // A newer last message brought by ConversationUpdated moves its conversation to the top.
    void inboxFollowsTheNewestMessage()
    {
        const QString withBob = directWith(m_alice, m_bob);
        QVERIFY(!withBob.isEmpty());
        m_carol.module()->openDirectMessage(m_carol.module()->contactFor(
            m_alice.id(), m_alice.username(), m_alice.name(), std::nullopt, QString()));
        m_carol.say(QStringLiteral("hey alice, carol here"));
        QTRY_COMPARE(m_alice.inbox()->count(), 2);
        const QString withCarol = directWith(m_alice, m_carol);
        QTRY_COMPARE(m_alice.inbox()->idAt(0), withCarol);
        QCOMPARE(m_alice.inbox()->idAt(1), withBob);
        // The conversation comes in before carol's message is stored: bob writes after it.
        QTRY_COMPARE(m_alice.inbox()->data(m_alice.inbox()->index(0), InboxModel::LastLineRole).toString(),
                     m_carol.name() + QStringLiteral(": hey alice, carol here"));

        // alice reads the conversation with bob, scrolled up: a new message takes her view
        // back to the bottom.
        QTRY_COMPARE(m_alice.center()->conversationId(), withBob);
        QQuickItem *list = findItem(m_alice.window->contentItem(), QStringLiteral("conversationList"));
        QVERIFY(list);
        list->setProperty("contentY", list->property("originY").toReal() - 400);
        QSignalSpy follow(m_alice.center(), &ConversationCenter::scrollToBottomRequested);
        m_bob.say(QStringLiteral("still there?"));
        QTRY_VERIFY(follow.size() > 0);
        QTRY_VERIFY(list->property("atYEnd").toBool());
        QTRY_COMPARE(m_alice.inbox()->idAt(0), withBob);
        QCOMPARE(m_alice.inbox()->idAt(1), withCarol);
    }

    // In a conversation the author's name is plain text: no button, no way to a profile.
    void conversationAuthorIsPlainText()
    {
        QTRY_COMPARE(m_alice.center()->conversationId(), directWith(m_alice, m_bob));
        QQuickItem *list = findItem(m_alice.window->contentItem(), QStringLiteral("conversationList"));
        QVERIFY(list);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = findItem(list, [&](QQuickItem *i) {
                         return i->isVisible() && i->property("authorId").toString() == m_bob.id() &&
                                i->property("showHeader").toBool();
                     })));
        QQuickItem *name = findItem(row, QStringLiteral("authorName"));
        QVERIFY(name);
        QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(name);
        QVERIFY(shown);
        QCOMPARE(shown->role(), QAccessible::StaticText);
        QCOMPARE(shown->text(QAccessible::Name), m_bob.name());
        QVERIFY(!name->activeFocusOnTab());
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton})
            m_alice.click(name, button);
        QTest::qWait(200);
        QVERIFY(m_alice.app->profileDialogUserId().isEmpty());
    }

    // alice makes a group with bob, renames it and adds carol: each member sees each step.
    void groupCreatedRenamedAndGrown()
    {
        QVERIFY(befriend(m_alice, m_bob));
        QVERIFY(befriend(m_carol, m_alice));
        QVERIFY(QCoro::waitFor(m_alice.module()->createGroup({m_bob.id()}, QStringLiteral("  Crew  "))));
        const QString groupId = m_alice.center()->conversationId();
        const Conversation *group = m_alice.store()->summary(groupId);
        QVERIFY(group && group->type == ConversationType::Group);
        QCOMPARE(m_alice.center()->title(), QStringLiteral("Crew"));
        QVERIFY(m_alice.center()->canRename());
        QVERIFY(m_alice.hasToast(m_alice.app->translate(QStringLiteral("app.page.groupCreated"))));
        QTRY_VERIFY(m_bob.store()->summary(groupId));

        QVERIFY(QCoro::waitFor(m_alice.module()->rename(QStringLiteral("Team"))));
        QTRY_COMPARE(m_bob.store()->summary(groupId)->name.value_or(QString()), QStringLiteral("Team"));

        QVERIFY(QCoro::waitFor(m_alice.module()->addMembers({m_carol.id()}, QString())));
        QTRY_VERIFY(m_carol.store()->summary(groupId));
        QTRY_COMPARE(m_bob.store()->summary(groupId)->members.size(), 3);
        QVERIFY(m_alice.hasToast(
            m_alice.app->translate(QStringLiteral("social.conversationCenter.membersAdded"))));

        // Messages of the group reach everyone who has it open.
        m_bob.module()->selectConversation(groupId);
        m_carol.module()->selectConversation(groupId);
        m_carol.say(QStringLiteral("thanks for adding me"));
        QTRY_COMPARE(m_bob.contents(groupId), QStringList{QStringLiteral("thanks for adding me")});
        QTRY_COMPARE(m_alice.contents(groupId), QStringList{QStringLiteral("thanks for adding me")});
    }

    // bob blocks alice: her send is refused, the toast shows the code's text and her text
    // comes back into the field.
    // Outside the friends workspace the center is closed: its conversation is not on screen
    // (no active conversation, hub group left, its notifications stay unread); back in the
    // friends workspace it opens again, loaded and read.
    void leavingFriendsClosesTheCenter()
    {
        Client &bob = m_bob;
        const QString withAlice = directWith(bob, m_alice);
        QVERIFY(!withAlice.isEmpty());
        bob.module()->selectConversation(withAlice);
        QTRY_COMPARE(bob.center()->conversationId(), withAlice);
        QTRY_VERIFY(!bob.center()->loading());
        parlora::service::ChatHub *hub = m_service->core.hub();
        const QString group = QStringLiteral("conversation:") + withAlice;
        const auto groups = [&] { return hub->groupsOf(hub->connectionIds(bob.id()).value(0)); };
        QTRY_VERIFY(groups().contains(group));
        const auto unreadAtService = [&] {
            const ApiResult<int> count = await(bob.app->api()->notifications().getUnreadCount());
            return count ? count.value() : -1;
        };
        const int unreadBefore = unreadAtService();

        bob.app->workspace()->setActiveWorkspace(QStringLiteral("server"));
        QCOMPARE(bob.store()->activeConversationId(), QString());
        QTRY_VERIFY(!groups().contains(group));
        QVERIFY(sql(QStringLiteral("INSERT INTO notifications (id, user_id, type, actor_id, conversation_id,"
                                   " is_read, created_at) VALUES (?, ?, 'conversation_message', ?, ?, 0,"
                                   " '2026-01-02T00:00:00Z')"),
                    {QUuid::createUuid().toString(QUuid::WithoutBraces), bob.id(), m_alice.id(), withAlice}));
        QCOMPARE(unreadAtService(), unreadBefore + 1);

        QSignalSpy replaced(bob.store()->messageStore(), &MessageStore::listReplaced);
        bob.module()->enterFriendsWorkspace();
        QCOMPARE(bob.store()->activeConversationId(), withAlice);
        QTRY_VERIFY(groups().contains(group));
        QTRY_VERIFY(!replaced.isEmpty());
        QCOMPARE(replaced.constFirst().constFirst().toString(), withAlice);
        QTRY_COMPARE(unreadAtService(), unreadBefore);
    }

    void blockRefusesTheSend()
    {
        const QString withBob = directWith(m_alice, m_bob);
        QVERIFY(sql(QStringLiteral("INSERT INTO user_blocks (blocker_id, blocked_id, created_at)"
                                   " VALUES (?, ?, '2026-01-01T00:00:00Z')"),
                    {m_bob.id(), m_alice.id()}));
        m_alice.module()->selectConversation(withBob);
        QTRY_COMPARE(m_alice.center()->conversationId(), withBob);
        QTRY_VERIFY(!m_alice.center()->loading());
        const int before = m_alice.store()->messages(withBob).size();
        m_alice.say(QStringLiteral("are you there?"));
        const QString refused =
            m_alice.app->translate(QStringLiteral("errors.api.messages.direct_message_blocked"));
        QTRY_VERIFY(m_alice.hasToast(refused));
        QTRY_COMPARE(m_alice.center()->text(), QStringLiteral("are you there?"));
        QVERIFY(!m_alice.center()->sending());
        QCOMPARE(m_alice.store()->messages(withBob).size(), before);
    }
};

QTEST_MAIN(TstConversationsE2e)
#include "tst_conversations_e2e.moc"
