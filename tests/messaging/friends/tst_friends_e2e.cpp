// Friends end to end: two signed-in clients in one process, each with its own window and the
// social panel of the friends workspace, against parlora-service on loopback. Alice finds
// Bob with the search field and sends a request from his result; Bob sees it arrive live and
// accepts it in his incoming list; both friends lists follow, and the new friend's
// conversation is asked for. The profile dialog's message button opens the existing direct
// conversation; its note reaches only its author. A block from the member menu ends the
// friendship on both sides and shows in the search; the settings screen lifts it. The
// direct-messages switch stores the setting.

#include "../../core/session/SessionFixture.h"
#include "../../shell/WindowedClient.h"
#include "api/UserApi.h"
#include "friends/FriendsModule.h"
#include "i18n/Localisation.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "shell/ClientApp.h"
#include "shell/ToastStore.h"
#include "shell/WorkspaceStore.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace {

struct Client : WindowedClient
{
    FriendsModule *friends() const { return app->friends(); }
    FriendsStore *store() const { return app->friends()->store(); }
    QString userId() const { return app->session()->user()->id; }
    QStringList opened;        // user ids the openDirectMessage hook was asked for
    QStringList conversations; // conversation ids shown through the hook

    // Keeps the shell's hooks and records what the conversations would be asked to open.
    void recordHooks()
    {
        FriendsHooks hooks = friends()->hooks();
        const auto open = hooks.openDirectMessage;
        hooks.openDirectMessage = [this, open](const DirectMessageTarget &target) {
            // A copy of its own: the text may come from the QML engine, which goes first.
            opened.append(QString(target.userId.constData(), target.userId.size()));
            if (open)
                open(target);
        };
        const auto show = hooks.showConversation;
        hooks.showConversation = [this, show](const Conversation &conversation) {
            conversations.append(QString(conversation.id.constData(), conversation.id.size()));
            if (show)
                show(conversation);
        };
        friends()->setHooks(hooks);
    }

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    // The visible item named `name` inside the item named `within`.
    QQuickItem *itemIn(const QString &within, const QString &name) const
    {
        QQuickItem *outer = item(within);
        return outer ? findItem(outer,
                                [&name](QQuickItem *i) { return i->objectName() == name && i->isVisible(); })
                     : nullptr;
    }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("(no %1)").arg(name);
    }
    // Scrolls the social panel so that the target shows, then clicks its middle.
    void click(QQuickItem *target) const
    {
        // A result row that just came is placed by the next polish.
        QQuickTest::qWaitForPolish(window.get());
        if (QQuickItem *panel = item(QStringLiteral("socialPanel")); panel && panel->isAncestorOf(target)) {
            auto *content = panel->property("contentItem").value<QQuickItem *>();
            const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
            const qreal maxY =
                std::max<qreal>(0, panel->property("contentHeight").toReal() - panel->height());
            panel->setProperty("contentY", std::clamp<qreal>(y - panel->height() / 3, 0, maxY));
        }
        WindowedClient::click(target);
    }
    // Types ASCII text into the search field, key by key.
    bool typeSearch(const QString &text) const
    {
        QQuickItem *field = item(QStringLiteral("friendSearchField"));
        if (!field)
            return false;
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        // The field may lie below the panel's visible part: focus it directly.
        field->forceActiveFocus();
        if (!QTest::qWaitFor([&] { return field->hasActiveFocus(); }))
            return false;
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_Backspace);
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
        return true;
    }
    QStringList toasts() const
    {
        QStringList out;
        for (const ToastStore::Toast &toast : app->toasts()->toasts())
            out << toast.message;
        return out;
    }
    bool hasFriend(const QString &id) const { return store()->findFriend(id) != nullptr; }
    QString searchState(const QString &id) const
    {
        return store()->searchModel()->get(id).value(QStringLiteral("relationshipState")).toString();
    }
};

} // namespace

class FriendsEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    Client m_alice, m_bob;
    QString m_conversationId;

private slots:
    void initTestCase()
    {
        QAccessible::setActive(true);
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        QVERIFY(m_alice.signIn(m_service->origin, QStringLiteral("alice")));
        QVERIFY(m_bob.signIn(m_service->origin, QStringLiteral("bob")));
        for (Client *client : {&m_alice, &m_bob}) {
            client->recordHooks();
            client->app->workspace()->setActiveWorkspace(QStringLiteral("friends"));
            QTRY_VERIFY(client->item(QStringLiteral("socialPanel"))->isVisible());
            QTRY_VERIFY(client->store()->overviewLoaded());
        }
        // A direct conversation the two already have: the friendship names it.
        parlora::service::Database db;
        QVERIFY(db.open(m_service->dir.path() + QStringLiteral("/parlora.sqlite3")));
        m_conversationId =
            parlora::service::communities::createConversation(db, {m_alice.userId(), m_bob.userId()});
    }

    void cleanupTestCase()
    {
        for (Client *client : {&m_alice, &m_bob})
            QVERIFY(client->close());
        m_service.reset();
    }

    // One character asks for more; two search after the pause; the request is sent from
    // the result and arrives live on the other side, where it is accepted.
    void requestFoundSentAndAccepted()
    {
        QVERIFY(m_alice.typeSearch(QStringLiteral("b ")));
        QTRY_COMPARE(m_alice.text(QStringLiteral("searchStateText")),
                     i18n::translate(QStringLiteral("social.search.minChars")));
        QVERIFY(m_alice.typeSearch(QStringLiteral("bo")));
        QTRY_VERIFY(m_alice.item(QStringLiteral("searchResult_bob")));
        QCOMPARE(m_alice.searchState(m_bob.userId()), QStringLiteral("none"));

        QQuickItem *send = m_alice.itemIn(QStringLiteral("searchResult_bob"), QStringLiteral("sendRequest"));
        QVERIFY(send);
        m_alice.click(send);
        QTRY_VERIFY2(
            m_alice.toasts().contains(i18n::translate(QStringLiteral("social.toast.friendRequestSent"))),
            qPrintable(m_alice.toasts().join(QStringLiteral(" | "))));
        QTRY_COMPARE(m_alice.searchState(m_bob.userId()), QStringLiteral("outgoing"));
        QCOMPARE(m_alice.store()->outgoingModel()->count(), 1);
        QVERIFY(m_alice.itemIn(QStringLiteral("searchResult_bob"), QStringLiteral("withdrawResult")));

        // Bob's panel shows the request without any action of his.
        QTRY_VERIFY(m_bob.item(QStringLiteral("incoming_alice")));
        QTRY_VERIFY(m_bob.item(QStringLiteral("incomingRequests"))->isVisible());
        QQuickItem *accept = m_bob.itemIn(QStringLiteral("incoming_alice"), QStringLiteral("acceptRequest"));
        QVERIFY(accept);
        m_bob.click(accept);
        QTRY_VERIFY(m_bob.hasFriend(m_alice.userId()));
        QTRY_VERIFY(m_alice.hasFriend(m_bob.userId()));
        QTRY_VERIFY(
            m_bob.toasts().contains(i18n::translate(QStringLiteral("social.toast.friendRequestAccepted"))));
        QTRY_COMPARE(m_bob.opened, QStringList{m_alice.userId()});
        QCOMPARE(m_alice.store()->findFriend(m_bob.userId())->directConversationId.value_or(QString()),
                 m_conversationId);
        QTRY_COMPARE(m_alice.store()->outgoingModel()->count(), 0);
        QCOMPARE(m_bob.store()->incomingModel()->count(), 0);
        QTRY_COMPARE(m_alice.searchState(m_bob.userId()), QStringLiteral("friends"));
        QVERIFY(m_alice.itemIn(QStringLiteral("searchResult_bob"), QStringLiteral("openResult")));
    }

    // The profile dialog: the friend badge, the message button opening the existing direct
    // conversation, and a note kept for its author alone, saved when the dialog closes.
    void profileDialogMessageAndNote()
    {
        m_alice.app->openProfileDialog(m_bob.userId());
        ProfileDialogStore *profile = m_alice.friends()->profile();
        QTRY_VERIFY(profile->loaded());
        QTRY_VERIFY(!profile->noteLoading());
        QVERIFY(m_alice.item(QStringLiteral("profileDialog"))->isVisible());
        QVERIFY(profile->summary()->isFriend);
        QCOMPARE(profile->summary()->directConversationId.value_or(QString()), m_conversationId);

        profile->setNoteText(QStringLiteral("met at the meetup"));
        QQuickItem *close = m_alice.item(QStringLiteral("profileCloseButton"));
        QVERIFY(close);
        m_alice.click(close);
        QTRY_VERIFY(!profile->isOpen());
        QCOMPARE(await(m_alice.app->api()->users().getNote(m_bob.userId())).value(),
                 QStringLiteral("met at the meetup"));
        const ApiResult<QString> bobsOwn = await(m_bob.app->api()->users().getNote(m_bob.userId()));
        QVERIFY(bobsOwn && bobsOwn.value().isNull());
        const ApiResult<QString> bobsAboutAlice = await(m_bob.app->api()->users().getNote(m_alice.userId()));
        QVERIFY(bobsAboutAlice && bobsAboutAlice.value().isNull());

        // Opening again shows the saved note; the message button opens the conversation.
        m_alice.app->openProfileDialog(m_bob.userId());
        QTRY_COMPARE(profile->noteText(), QStringLiteral("met at the meetup"));
        QTRY_VERIFY(m_alice.item(QStringLiteral("profileMessageButton"))->isVisible());
        m_alice.click(m_alice.item(QStringLiteral("profileMessageButton")));
        QTRY_COMPARE(m_alice.conversations, QStringList{m_conversationId});
        QTRY_VERIFY(!profile->isOpen());
        QCOMPARE(m_alice.app->workspace()->activeWorkspace(), QStringLiteral("friends"));
    }

    // A block from the member menu ends the friendship on both sides; the blocked person no
    // longer finds the blocker, who sees them as blocked; the settings screen lifts it.
    void blockAndUnblock()
    {
        QVERIFY(m_bob.friends()->offersSocialEntries(m_alice.userId(), false));
        QVERIFY(!m_bob.friends()->offersSocialEntries(m_bob.userId(), false));
        QVERIFY(!m_bob.friends()->offersSocialEntries(m_alice.userId(), true));
        QVERIFY(await(m_bob.friends()->setBlocked(m_alice.userId(), QStringLiteral("alice"), true)));
        QTRY_VERIFY(m_bob.toasts().contains(i18n::translate(
            QStringLiteral("app.page.blocked"), {{QStringLiteral("name"), QStringLiteral("alice")}})));
        QVERIFY(!m_bob.hasFriend(m_alice.userId()));
        QTRY_VERIFY(!m_alice.hasFriend(m_bob.userId()));
        QCOMPARE(m_bob.store()->blockedModel()->count(), 1);
        QTRY_COMPARE(m_alice.store()->blockedByUsers().size(), 1);

        QVERIFY(m_bob.typeSearch(QStringLiteral("al")));
        QTRY_COMPARE(m_bob.searchState(m_alice.userId()), QStringLiteral("blocked"));
        QVERIFY(!m_bob.itemIn(QStringLiteral("searchResult_alice"), QStringLiteral("sendRequest")));
        QVERIFY(m_alice.typeSearch(QStringLiteral("bob")));
        QTRY_VERIFY(!m_alice.store()->searchLoading());
        QTRY_COMPARE(m_alice.text(QStringLiteral("searchStateText")),
                     i18n::translate(QStringLiteral("social.search.noResults")));

        m_bob.friends()->unblockFromSettings(m_alice.userId());
        QTRY_COMPARE(m_bob.store()->blockedModel()->count(), 0);
        QTRY_VERIFY(
            m_bob.toasts().contains(i18n::translate(QStringLiteral("settings.toast.unblockSuccess"))));
        QTRY_COMPARE(m_alice.store()->blockedByUsers().size(), 0);
    }

    // The switch sends the inverse of the stored value and takes the answer.
    void directMessagesSwitch()
    {
        QVERIFY(m_alice.app->session()->user()->allowDirectMessagesFromNonFriends);
        m_alice.friends()->toggleDirectMessages(true);
        QVERIFY(m_alice.friends()->directMessagesSaving());
        QTRY_VERIFY(!m_alice.app->session()->user()->allowDirectMessagesFromNonFriends);
        QTRY_VERIFY(m_alice.toasts().contains(
            i18n::translate(QStringLiteral("settings.toast.directMessagesDisabled"))));
        const ApiResult<User> me = await(m_alice.app->api()->users().getMe());
        QVERIFY(me && !me->allowDirectMessagesFromNonFriends);
    }
};

QTEST_MAIN(FriendsEndToEndTest)
#include "tst_friends_e2e.moc"
