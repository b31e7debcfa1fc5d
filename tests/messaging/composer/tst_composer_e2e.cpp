// The composer end to end: two signed-in clients in one process, each with its own
// window, against parlora-service on loopback. Keys go to the real QML composer: the
// writer's typing shows on the reader's typing line and expires; a mention picked with
// the keyboard reaches the reader's timeline as a chip with the member's name; content
// the service refuses comes back into the field with the code's text as a toast; an own
// message is edited in place; a bot's slash command runs and its answer arrives; a
// command two bots answer is refused as ambiguous.

#include "../../core/session/SessionFixture.h"
#include "../../shell/WindowedClient.h"
#include "api/ServerApi.h"
#include "composer/Composer.h"
#include "composer/MessageEditor.h"
#include "i18n/LocaleFormat.h"
#include "i18n/Localisation.h"
#include "module/MessagingModule.h"
#include "realtime/ConnectionStore.h"
#include "servers/ServerActions.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "shell/ClientApp.h"
#include "shell/ToastStore.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineController.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

struct Client : WindowedClient
{
    ServersModule *servers() const { return app->servers(); }
    MessageStore *store() const { return app->messaging()->store(); }
    Composer *composer() const { return app->messaging()->composer(); }
    QString userId() const { return app->session()->user()->id; }

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("(no %1)").arg(name);
    }
    bool accessible(QAccessible::Role role, const QString &name) const
    {
        bool found = false;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface *iface) {
            found = found || (iface->role() == role && iface->text(QAccessible::Name) == name &&
                              !iface->state().invisible);
        });
        return found;
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) const
    {
        QTest::keyClick(window.get(), key, modifiers);
    }
    // Types ASCII text key by key into the focused item.
    void type(const QString &text) const
    {
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
    }
    QStringList toasts() const
    {
        QStringList out;
        for (const ToastStore::Toast &toast : app->toasts()->toasts())
            out << toast.message;
        return out;
    }
    // The loaded message of the channel with this content, if any.
    std::optional<Message> messageWith(const QString &channelId, const QString &content) const
    {
        for (int row = 0; row < store()->count(channelId); ++row) {
            if (std::optional<Message> message = store()->at(channelId, row); message->content == content)
                return message;
        }
        return std::nullopt;
    }
};

} // namespace

class ComposerEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    Client m_writer, m_reader;
    QString m_serverId;
    QString m_channelId;

    // The writer's composer field, focused and empty.
    QQuickItem *focusedField()
    {
        QQuickItem *field = m_writer.item(QStringLiteral("composerField"));
        if (!field) {
            qWarning() << "no composer field";
            return nullptr;
        }
        m_writer.window->requestActivate();
        if (!QTest::qWaitForWindowActive(m_writer.window.get()))
            qWarning() << "the writer's window is not active";
        if (!field->hasActiveFocus())
            m_writer.click(field);
        if (!QTest::qWaitFor([&] { return field->hasActiveFocus(); })) {
            qWarning() << "the composer field takes no focus" << field->isVisible() << field->isEnabled();
            return nullptr;
        }
        m_writer.key(Qt::Key_A, Qt::ControlModifier);
        m_writer.key(Qt::Key_Backspace);
        return field;
    }

    QString memberName(Client &viewer, const QString &userId)
    {
        for (const ServerMember &member : viewer.servers()->store()->members(m_serverId)) {
            if (member.userId == userId)
                return member.shownName();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QAccessible::setActive(true);
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        QVERIFY(m_writer.signIn(m_service->origin, QStringLiteral("writer")));
        QVERIFY(m_reader.signIn(m_service->origin, QStringLiteral("reader")));

        shareServer(m_writer, m_reader, QStringLiteral("Studio"), &m_serverId, &m_channelId);
    }

    void cleanupTestCase()
    {
        for (Client *client : {&m_writer, &m_reader})
            QVERIFY(client->close());
        m_service.reset();
    }

    // The writer types; the reader's typing line names them and empties 3 s after the
    // last signal.
    void typingReachesTheOtherClient()
    {
        QQuickItem *field = focusedField();
        QVERIFY(field);
        QCOMPARE(m_reader.text(QStringLiteral("typingText")), QString());
        m_writer.type(QStringLiteral("typing"));
        const QString line =
            i18n::translate(QStringLiteral("typing.one"),
                            {{QStringLiteral("name"), memberName(m_reader, m_writer.userId())}});
        QTRY_COMPARE(m_reader.text(QStringLiteral("typingText")), line);
        QVERIFY(m_reader.accessible(QAccessible::StaticText, line));
        // The writer's own line stays empty.
        QCOMPARE(m_writer.text(QStringLiteral("typingText")), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_reader.text(QStringLiteral("typingText")), QString(), 8000);
    }

    // "hello @rea", Enter picks the reader, Enter sends: the reader's row shows the chip.
    void mentionPickedWithTheKeyboard()
    {
        QQuickItem *field = focusedField();
        QVERIFY(field);
        const QString readerName = memberName(m_writer, m_reader.userId());
        QVERIFY(!readerName.isEmpty());
        m_writer.type(QStringLiteral("hello @") + readerName.left(2));
        QTRY_VERIFY(m_writer.composer()->mentionListOpen());
        // Escape closes the list; the next character opens it again.
        m_writer.key(Qt::Key_Escape);
        QVERIFY(!m_writer.composer()->mentionListOpen());
        QVERIFY(!m_writer.item(QStringLiteral("mentionPopover"))->isVisible());
        m_writer.type(readerName.mid(2, 1));
        QTRY_VERIFY(m_writer.composer()->mentionListOpen());
        QVERIFY(m_writer.item(QStringLiteral("mentionPopover"))->isVisible());
        QVERIFY(m_writer.accessible(QAccessible::List, QStringLiteral("Etiketleme önerileri")));
        QVERIFY(m_writer.accessible(QAccessible::Heading, i18n::upperText(i18n::translate(
                                                              QStringLiteral("mentions.section.users")))));
        m_writer.key(Qt::Key_Down); // one item: wraps onto itself
        m_writer.key(Qt::Key_Return);
        QCOMPARE(field->property("text").toString(), QStringLiteral("hello @") + readerName + u' ');
        QCOMPARE(field->property("cursorPosition").toInt(), 8 + readerName.size());
        QVERIFY(!m_writer.composer()->mentionListOpen());
        m_writer.key(Qt::Key_Return);

        const QString content = "hello <@" + m_reader.userId() + ">";
        std::optional<Message> sent;
        QTRY_VERIFY((sent = m_reader.messageWith(m_channelId, content)));
        QTRY_COMPARE(field->property("text").toString(), QString());
        QVERIFY(m_writer.messageWith(m_channelId, content));
        const QString author = memberName(m_reader, m_writer.userId());
        QTRY_VERIFY(m_reader.accessible(QAccessible::ListItem, author + ": hello @" + readerName));
        QTRY_VERIFY(m_reader.text(QStringLiteral("messageContent")).contains(u'@' + readerName));
    }

    // The reply bar shows the target; its close button clears it; a reply carries it.
    void repliesWithTheBar()
    {
        const QString readerName = memberName(m_writer, m_reader.userId());
        const std::optional<Message> target =
            m_writer.messageWith(m_channelId, "hello <@" + m_reader.userId() + ">");
        QVERIFY(target);
        const QString targetId = target->id;
        QQuickItem *field = focusedField();
        QVERIFY(field);
        QQuickItem *bar = m_writer.item(QStringLiteral("replyBar"));
        QVERIFY(bar && !bar->isVisible());
        m_writer.app->messaging()->timeline()->replyTo(targetId);
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(m_writer.text(QStringLiteral("replyPreviewText")), QStringLiteral("hello @") + readerName);
        m_writer.click(m_writer.item(QStringLiteral("clearReplyButton")));
        QTRY_VERIFY(!bar->isVisible());

        m_writer.app->messaging()->timeline()->replyTo(targetId);
        QTRY_VERIFY(bar->isVisible());
        m_writer.click(field);
        m_writer.type(QStringLiteral("a reply"));
        m_writer.key(Qt::Key_Return);
        std::optional<Message> reply;
        QTRY_VERIFY((reply = m_reader.messageWith(m_channelId, QStringLiteral("a reply"))));
        QVERIFY(reply->replyTo);
        QCOMPARE(reply->replyTo->content, "hello <@" + m_reader.userId() + ">");
        QTRY_VERIFY(!bar->isVisible());
    }

    // Over 4,000 characters: the service refuses, the text comes back, the code's text shows.
    void refusedSendRebuildsTheDraft()
    {
        QQuickItem *field = focusedField();
        QVERIFY(field);
        const QString longText = QString(4001, u'y');
        field->setProperty("text", longText); // as a paste would
        field->setProperty("cursorPosition", int(longText.size()));
        m_writer.key(Qt::Key_Return);
        const QString codeText = *i18n::apiErrorText(QStringLiteral("messages.content_invalid"),
                                                     QJsonObject{{QStringLiteral("maxLength"), 4000}});
        QTRY_VERIFY2(m_writer.toasts().contains(codeText), qPrintable(m_writer.toasts().join(u'|')));
        QTRY_COMPARE(m_writer.composer()->sendingCount(), 0);
        QCOMPARE(field->property("text").toString(), longText);
        QVERIFY(!m_writer.messageWith(m_channelId, longText));
        QVERIFY(field->isEnabled());
    }

    // A draft stays on another channel of the server and is gone after the friends view.
    void draftLifetime()
    {
        QQuickItem *field = focusedField();
        QVERIFY(field);
        m_writer.type(QStringLiteral("draft"));
        const QString other = m_service->core.createChannel(m_serverId, QStringLiteral("other"));
        QVERIFY(!other.isEmpty());
        await(m_writer.servers()->navigation()->reloadServer(m_serverId));
        QTRY_VERIFY(m_writer.servers()->store()->findChannel(other));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = m_writer.item(QStringLiteral("row_") + other)));
        m_writer.click(row);
        QTRY_COMPARE(m_writer.app->messaging()->timeline()->channelId(), other);
        QCOMPARE(field->property("text").toString(), QStringLiteral("draft"));
        m_writer.click(m_writer.item(QStringLiteral("row_") + m_channelId));
        QTRY_COMPARE(m_writer.app->messaging()->timeline()->channelId(), m_channelId);
        m_writer.app->workspace()->setActiveWorkspace(QStringLiteral("friends"));
        m_writer.app->workspace()->setActiveWorkspace(QStringLiteral("server"));
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(m_writer.composer()->channelId(), m_channelId);
    }

    // The own message in place: Escape, Enter without a change, then a saved change.
    void editsInPlace()
    {
        // The channel reloads after the last test's workspace switch; the reload replaces the
        // rows, and with them an editor opened before it ends.
        QTRY_VERIFY(!m_writer.store()->loading(m_channelId));
        const std::optional<Message> own =
            m_writer.messageWith(m_channelId, "hello <@" + m_reader.userId() + ">");
        QVERIFY(own);
        const QString messageId = own->id;
        MessageEditor *editor = m_writer.app->messaging()->editor();
        editor->start(m_channelId, messageId);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = m_writer.item(QStringLiteral("editField"))) && field->hasActiveFocus());
        QCOMPARE(field->property("text").toString(),
                 QStringLiteral("hello @") + memberName(m_writer, m_reader.userId()));
        m_writer.key(Qt::Key_End, Qt::ControlModifier);
        m_writer.type(QStringLiteral(" again"));
        m_writer.key(Qt::Key_Return);
        const QString edited = "hello <@" + m_reader.userId() + "> again";
        // The save and its hub event cross two clients and the service: slow under a loaded CI.
        const auto shown = [&] {
            QStringList contents;
            for (int row = 0; row < m_reader.store()->count(m_channelId); ++row)
                contents << m_reader.store()->at(m_channelId, row)->content;
            return contents.join(QStringLiteral(" | "));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(m_reader.messageWith(m_channelId, edited), qPrintable(shown()), 20000);
        QTRY_VERIFY(editor->messageId().isEmpty());
    }

    // The demo bots join: /ping picked from the command list runs and the bot's answer
    // reaches both timelines; a hand-typed /echo that two bots answer is refused.
    void botCommands()
    {
        QVERIFY(m_service->core.addDemoBots(m_serverId));
        await(m_writer.servers()->navigation()->reloadServer(m_serverId));
        QQuickItem *field = focusedField();
        QVERIFY(field);
        m_writer.type(QStringLiteral("/pi"));
        QTRY_VERIFY(m_writer.composer()->commandListOpen());
        m_writer.key(Qt::Key_Return);
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("/ping "));
        m_writer.key(Qt::Key_Return);
        QTRY_VERIFY(m_reader.messageWith(m_channelId, QStringLiteral("Pong!")));
        QTRY_VERIFY(m_writer.messageWith(m_channelId, QStringLiteral("Pong!")));
        QTRY_COMPARE(field->property("text").toString(), QString());

        field = focusedField();
        QVERIFY(field);
        m_writer.type(QStringLiteral("/echo hi"));
        QVERIFY(!m_writer.composer()->commandListOpen());
        m_writer.key(Qt::Key_Return);
        const QString ambiguous = i18n::translate(QStringLiteral("chat.command.ambiguous"));
        QTRY_VERIFY2(m_writer.toasts().contains(ambiguous), qPrintable(m_writer.toasts().join(u'|')));
        QCOMPARE(field->property("text").toString(), QStringLiteral("/echo hi"));
        QVERIFY(!m_reader.messageWith(m_channelId, QStringLiteral("hi")));
    }
};

QTEST_MAIN(ComposerEndToEndTest)
#include "tst_composer_e2e.moc"
