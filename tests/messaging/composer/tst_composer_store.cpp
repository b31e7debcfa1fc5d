// The composer store and the in-place editor on a scripted transport: the send with its
// sending count, the failure that rebuilds the draft and shows the code's text, the
// slash refusals, attachments, a send that keeps its channel and files while the user
// moves on, the typing throttle on a hand-driven clock, the draft's lifetime across
// channels and servers, the reply bar and the editor's save.

#include "ComposerFixture.h"
#include "composer/Composer.h"
#include "composer/MessageEditor.h"
#include "composer/TypingLine.h"
#include "i18n/Localisation.h"
#include "realtime/ConnectionStore.h"
#include "support/Clock.h"
#include "timeline/MessageStore.h"

#include <QAbstractItemModelTester>
#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTest>

namespace {

// The kind letter passed to testId stays the same for each kind of id in this file: u'a' for
// users, u'c' for channels, u'd' for servers and u'e' for messages. The number tells ids of one
// kind apart; Bob's id, for example, is testId(2, u'a').
const QString Alice = testId(1, u'a');
const QString ChannelA = testId(1, u'c');
const QString ChannelB = testId(2, u'c');
const QString ServerA = testId(1, u'd');
const QString ServerB = testId(2, u'd');

// Holds a call until released.
class Gate : public QObject
{
    Q_OBJECT
signals:
    // Emitted by the test to resume every coroutine then suspended on it through qCoro. The class
    // holds no state, so an emit with nobody waiting has no effect.
    void released();
};

// Records each call before deciding its outcome, so a test sees the attempt even when it fails or
// is held. The failure field applies to all three calls. The gate only affects send.
struct FakeTransport : ComposerTransport
{
    struct Sent
    {
        QString channelId;
        ChannelMessageDraft draft;
    };
    // Kept in call order. An entry appears as soon as send starts, before any wait on the gate.
    QList<Sent> sent;
    QList<QStringList> commands; // channel, command id, raw input
    QList<QStringList> edits;    // channel, message, content
    // While set, every call fails with this error; tests reset it before a retry.
    std::optional<ApiError> failure;
    // Null means send finishes without suspending. Otherwise send suspends after recording until
    // the gate emits released.
    Gate *gate = nullptr;

    // On success it returns a message with the fixed id testId(99, u'e') and the draft's content.
    ApiTask<Message> send(QString channelId, ChannelMessageDraft draft) override
    {
        sent.append({channelId, draft});
        if (gate)
            co_await qCoro(gate, &Gate::released);
        // The failure is checked after the wait, so a test can set it while a send is held and the
        // held send still fails.
        if (failure)
            co_return ApiResult<Message>::fail(*failure);
        Message message;
        message.id = testId(99, u'e');
        message.content = draft.content;
        co_return ApiResult<Message>::ok(message);
    }
    // Finishes at once and never waits on the gate.
    ApiTask<void> executeCommand(QString channelId, QString commandId, QString rawInput) override
    {
        commands.append({channelId, commandId, rawInput});
        co_return failure ? ApiResult<void>::fail(*failure) : ApiResult<void>::ok();
    }
    // Echoes id, channel and content back with editedAt filled in, which is what lets the editor's
    // success path write the saved content into the store.
    ApiTask<Message> edit(QString channelId, QString messageId, QString content) override
    {
        edits.append({channelId, messageId, content});
        if (failure)
            co_return ApiResult<Message>::fail(*failure);
        Message message;
        message.id = messageId;
        message.channelId = channelId;
        message.content = content;
        message.editedAt = QStringLiteral("2026-01-01T00:00:00Z");
        co_return ApiResult<Message>::ok(message);
    }
};

// Builds an ApiError as if the server answered with a JSON body holding only a code, with status
// 400 unless given.
ApiError codeError(const QString &code, int status = 400)
{
    return ApiError::fromResponse(status, QStringLiteral("{\"code\":\"%1\"}").arg(code).toUtf8());
}

// Every message is by Alice with the same creation time; only the number, content and channel
// vary.
Message message(int n, const QString &content, const QString &channelId = ChannelA)
{
    Message m;
    m.id = testId(n, u'e');
    m.channelId = channelId;
    m.authorId = Alice;
    m.authorDisplayName = QStringLiteral("Alice");
    m.content = content;
    m.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    return m;
}

// Shared fixture. The composer is declared last, so it is destroyed first, before the clock,
// store, transport and directory it uses.
struct Setup
{
    ManualClock clock;
    MessageStore store;
    FakeTransport transport;
    // Collects each error text the composer reports through toastError, in order.
    QStringList toasts;
    // One channel id per typing signal the composer sends.
    QStringList typing;
    // Two members, Alice as member 1 and Bob as member 2, with no roles. The same shared object is
    // handed to the composer and used by the resolver.
    std::shared_ptr<const MentionDirectory> directory = std::make_shared<const MentionDirectory>(
        QList<ServerMember>{testMember(1, QStringLiteral("Alice"), QStringLiteral("alice")),
                            testMember(2, QStringLiteral("Bob"), QStringLiteral("bob"))},
        QList<Role>{}, QString(), QStringLiteral("Role"), i18n::Language::En);
    std::unique_ptr<Composer> composer;

    // The service lambdas capture this, so a Setup must stay where it was built. No
    // uploadAttachments service is given here, which is why the attachment tests build their own
    // Composer.
    Setup()
    {
        ComposerServices services;
        services.toastError = [this](const QString &text) { toasts << text; };
        services.sendTyping = [this](const QString &channelId) { typing << channelId; };
        // Builds a fresh resolver from the directory on every call.
        services.resolver = [this] {
            return directory->resolver(QStringLiteral("mention"), QStringLiteral("role"));
        };
        services.clock = &clock;
        composer = std::make_unique<Composer>(&store, &transport, services);
        composer->setDirectory(directory);
        // Every test that uses Setup starts with channel A of server A open.
        composer->setChannel(ServerA, ChannelA, QStringLiteral("general"));
    }
    // Types the text as the field reports it, the caret at its end.
    void type(const QString &text) { composer->edit(text, int(text.size())); }
    // The handled flag that handleKey returns is dropped here.
    void key(int key, int modifiers = 0) { composer->handleKey(key, modifiers); }
};

} // namespace

class ComposerStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the locale so that texts such as "Ann is typing..." compare in English.
    void initTestCase() { i18n::setSystemLocale(QStringLiteral("en-US")); }

    // Type a mention, pick it with the keyboard, send: the content carries the token and the
    // reply target; afterwards the draft and the reply are gone.
    void sendsAndClears()
    {
        Setup s;
        // Loads message 1 into channel A so the reply target refers to a message the store holds.
        s.store.setMessages(ChannelA, {message(1, QStringLiteral("first"))}, false, std::nullopt);
        s.store.setReplyTarget(ChannelA, message(1, QStringLiteral("first")));
        // Checks that the mention model's signals and row counts stay consistent throughout the
        // test.
        QAbstractItemModelTester mentions(s.composer->mentions());
        QSignalSpy placed(s.composer.get(), &DraftField::caretPlaced);
        QSignalSpy focus(s.composer.get(), &DraftField::focusRequested);
        s.type(QStringLiteral("hello @al"));
        QVERIFY(s.composer->mentionListOpen());
        // Of the two members, only Alice matches "al".
        QCOMPARE(s.composer->mentions()->rowCount(), 1);
        // With the mention list open, Return picks the entry instead of sending.
        s.key(Qt::Key_Return);
        QCOMPARE(s.composer->text(), QStringLiteral("hello @Alice "));
        // 13 is the length of "hello @Alice ", so the caret sits after the added blank.
        QCOMPARE(s.composer->caret(), 13);
        QCOMPARE(placed.count(), 1);
        QVERIFY(s.composer->canSend());
        // The list closed after the pick, so this Return sends.
        s.key(Qt::Key_Return);
        QCOMPARE(s.transport.sent.size(), 1);
        // The display name typed in the field goes out as the member's <@id> token.
        QCOMPARE(s.transport.sent.at(0).draft.content, "hello <@" + Alice + ">");
        QCOMPARE(s.transport.sent.at(0).draft.replyToMessageId, std::optional<QString>(testId(1, u'e')));
        QCOMPARE(s.composer->text(), QString());
        QVERIFY(!s.composer->hasReply());
        QCOMPARE(s.composer->sendingCount(), 0);
        // Checked as at least one because focus may be requested more than once during a send.
        QVERIFY(focus.count() >= 1);
        QVERIFY(s.toasts.isEmpty());
        // Blank drafts send nothing.
        s.type(QStringLiteral("   "));
        // Three blanks and no files: send returns without calling the transport.
        s.composer->send();
        QCOMPARE(s.transport.sent.size(), 1);
    }

    void failureRebuildsTheDraft_data()
    {
        QTest::addColumn<ApiError>("error");
        QTest::addColumn<QString>("fallback");
        // The rows cover a coded JSON error, a transport failure and a 500 whose body is not JSON.
        // All three use the same fallback key.
        QTest::newRow("code") << codeError(QStringLiteral("messages.content_invalid")) << "chat.sendFailed";
        QTest::newRow("network") << ApiError::transportFailure() << "chat.sendFailed";
        QTest::newRow("no code") << ApiError::fromResponse(500, "x") << "chat.sendFailed";
    }
    void failureRebuildsTheDraft()
    {
        QFETCH(ApiError, error);
        QFETCH(QString, fallback);
        Setup s;
        s.store.setMessages(ChannelA, {message(1, QStringLiteral("first"))}, false, std::nullopt);
        s.store.setReplyTarget(ChannelA, message(1, QStringLiteral("first")));
        s.transport.failure = error;
        // The leading blank and the "@bo" prefix are typed; Tab then picks Bob.
        s.type(QStringLiteral(" hi @bo"));
        s.key(Qt::Key_Tab);
        // Appends to the completed text, giving " hi @Bob again " with blanks at both ends.
        s.type(s.composer->text() + QStringLiteral("again "));
        s.key(Qt::Key_Return);
        QCOMPARE(s.transport.sent.size(), 1);
        // The draft is rebuilt from the trimmed content that was sent, not from the typed text,
        // and the token is decoded back to @Bob.
        QCOMPARE(s.composer->text(), QStringLiteral("hi @Bob again"));
        QCOMPARE(s.composer->draft().encoded(), "hi <@" + testId(2, u'a') + "> again");
        QVERIFY(s.composer->hasReply());
        // Compared through errorText itself, so the check holds whether a row gets its code's own
        // text or the fallback.
        QCOMPARE(s.toasts, QStringList{i18n::errorText(error, fallback)});
        QCOMPARE(s.composer->sendingCount(), 0);
        // A retry sends the same content.
        s.transport.failure.reset();
        s.composer->send();
        // Equal content shows that rebuilding and re-encoding the draft loses nothing.
        QCOMPARE(s.transport.sent.at(1).draft.content, s.transport.sent.at(0).draft.content);
    }

    void codeTextIsShown()
    {
        Setup s;
        s.transport.failure = codeError(QStringLiteral("messages.content_invalid"));
        s.type(QStringLiteral("x"));
        s.composer->send();
        QCOMPARE(s.toasts.size(), 1);
        // The known code yields its own text rather than the generic send failure text.
        QVERIFY(s.toasts.at(0) != i18n::translate(QStringLiteral("chat.sendFailed")));
        // apiErrorText returns an optional; it is dereferenced because this code is expected to
        // have a text.
        QCOMPARE(s.toasts.at(0), *i18n::apiErrorText(QStringLiteral("messages.content_invalid")));
    }

    // A second Enter while a send runs does nothing; the field is disabled meanwhile.
    void oneSendAtATime()
    {
        Setup s;
        Gate gate;
        s.transport.gate = &gate;
        s.type(QStringLiteral("hello"));
        s.key(Qt::Key_Return);
        // The gate holds the send inside the transport, so the count stays at 1.
        QCOMPARE(s.composer->sendingCount(), 1);
        QVERIFY(s.composer->sending());
        QVERIFY(!s.composer->canSend());
        // Neither a second Return nor a direct send call reaches the transport while one is
        // running.
        s.key(Qt::Key_Return);
        s.composer->send();
        QCOMPARE(s.transport.sent.size(), 1);
        emit gate.released();
        // QTRY polls the event loop, so this passes whether the resumed send ends at once or from
        // a queued event.
        QTRY_COMPARE(s.composer->sendingCount(), 0);
        QCOMPARE(s.composer->text(), QString());
    }

    void slashCommands()
    {
        Setup s;
        QAbstractItemModelTester commands(s.composer->commandModel());
        // One weather command with a required city argument, plus two commands named roll from
        // different bots. The id and bot name given here are what selectedCommandId and
        // commandBotName report later.
        s.composer->setCommands({testCommand("1", "weather", "Sky", "Forecast", {{"city", true}}),
                                 testCommand("2", "roll", "Dice"), testCommand("3", "roll", "Bones")});
        // Typed by hand with two bots: the ambiguity toast, nothing sent, the draft stays.
        s.type(QStringLiteral("/roll 6"));
        // Once a blank follows the name the list stays closed, and a typed name is not treated as
        // picked.
        QVERIFY(!s.composer->commandListOpen());
        QVERIFY(!s.composer->hasCommand());
        s.key(Qt::Key_Return);
        // The typed name matches two commands, so nothing runs and the text is kept.
        QCOMPARE(s.toasts, QStringList{i18n::translate(QStringLiteral("chat.command.ambiguous"))});
        QVERIFY(s.transport.sent.isEmpty() && s.transport.commands.isEmpty());
        QCOMPARE(s.composer->text(), QStringLiteral("/roll 6"));

        // Picked from the list: resolved, the bar shows it, the command runs.
        s.type(QStringLiteral("/ro"));
        QVERIFY(s.composer->commandListOpen());
        // "/ro" matches both roll commands but not weather.
        QCOMPARE(s.composer->commandModel()->rowCount(), 2);
        s.key(Qt::Key_Down);
        QCOMPARE(s.composer->activeCommand(), 1);
        s.key(Qt::Key_Down);
        // Two rows: Down from 1 wraps to 0.
        QCOMPARE(s.composer->activeCommand(), 0); // wrapped
        // Up from 0 wraps back to row 1.
        s.key(Qt::Key_Up);
        s.key(Qt::Key_Tab); // the second: Dice (Bones sorts first)
        QCOMPARE(s.composer->text(), QStringLiteral("/roll "));
        // 6 is the length of "/roll ", so the caret sits after the added blank.
        QCOMPARE(s.composer->caret(), 6);
        QCOMPARE(s.composer->selectedCommandId(), QStringLiteral("2"));
        QVERIFY(s.composer->hasCommand());
        QCOMPARE(s.composer->commandBotName(), QStringLiteral("Dice"));
        // The name is unchanged, so typing arguments keeps the selection.
        s.type(QStringLiteral("/roll 6 "));
        s.key(Qt::Key_Return);
        // The raw input goes out trimmed: "/roll 6 " becomes "/roll 6".
        QCOMPARE(s.transport.commands, (QList<QStringList>{{ChannelA, "2", "/roll 6"}}));
        QCOMPARE(s.composer->text(), QString());
        QVERIFY(s.composer->selectedCommandId().isEmpty());

        // Applying in front of existing text adds one blank only when none follows.
        s.composer->edit(QStringLiteral("/we Paris"), 3);
        s.key(Qt::Key_Return);
        QCOMPARE(s.composer->text(), QStringLiteral("/weather Paris"));
        // 9 is the length of "/weather ", so the caret lands before Paris and the existing blank
        // is reused rather than doubled.
        QCOMPARE(s.composer->caret(), 9);
        // Required arguments are shown in angle brackets after the name.
        QCOMPARE(s.composer->commandSyntax(), QStringLiteral("/weather <city>"));
        // Typing another name clears the selection.
        s.type(QStringLiteral("/weathe Paris"));
        QVERIFY(s.composer->selectedCommandId().isEmpty());
        QVERIFY(!s.composer->hasCommand());

        // A resolved command with a reply target is refused.
        s.store.setMessages(ChannelA, {message(1, QStringLiteral("first"))}, false, std::nullopt);
        s.store.setReplyTarget(ChannelA, message(1, QStringLiteral("first")));
        s.toasts.clear();
        // Typed by hand, but only one command has this name, so it resolves; the reply target set
        // above makes the composer refuse it.
        s.type(QStringLiteral("/weather Paris"));
        s.composer->send();
        QCOMPARE(s.toasts,
                 QStringList{i18n::translate(QStringLiteral("chat.command.attachmentsUnsupported"))});
        // The count is still the 1 from the earlier roll, so nothing ran.
        QCOMPARE(s.transport.commands.size(), 1);

        // No command of that name: an ordinary message.
        s.type(QStringLiteral("/dance now"));
        // An unknown name goes through the ordinary send path with its text unchanged.
        s.composer->send();
        QCOMPARE(s.transport.sent.size(), 1);
        QCOMPARE(s.transport.sent.at(0).draft.content, QStringLiteral("/dance now"));
    }

    // Blanks with one file send empty content with the file; an upload failure keeps the
    // files uploaded before it, and a retry does not upload them again.
    void attachments()
    {
        Setup s;
        QStringList uploads;
        // While true, the upload of b.txt fails in the upload step below.
        bool failSecond = true;
        ComposerServices services;
        // This composer gets no typing, clock or resolver services.
        services.toastError = [&](const QString &text) { s.toasts << text; };
        // The upload step marks each entry as the real one does.
        services.uploadAttachments =
            [&](QString, AttachmentList *list) -> QCoro::Task<ApiResult<QList<OutgoingAttachment>>> {
            QList<OutgoingAttachment> out;
            for (const AttachmentDraft &entry : list->items()) {
                // Entries that already carry a key are reused without uploading again.
                if (entry.objectKey) {
                    out.append({*entry.objectKey, entry.file.fileName});
                    continue;
                }
                uploads << entry.file.fileName;
                // b.txt is marked as failed and the whole step fails, leaving a.txt with the key
                // it just got.
                if (failSecond && entry.file.fileName == QStringLiteral("b.txt")) {
                    list->patchAttachment(entry.id, [](AttachmentDraft &d) {
                        d.status = AttachmentStatus::Error;
                        d.error = QStringLiteral("failed");
                    });
                    co_return ApiResult<QList<OutgoingAttachment>>::fail(ApiError::transportFailure());
                }
                const QString key = QStringLiteral("key/") + entry.file.fileName;
                list->patchAttachment(entry.id, [&key](AttachmentDraft &d) { d.objectKey = key; });
                out.append({key, entry.file.fileName});
            }
            co_return ApiResult<QList<OutgoingAttachment>>::ok(out);
        };
        Composer composer(&s.store, &s.transport, services);
        composer.setChannel(ServerA, ChannelA, QStringLiteral("general"));
        composer.attachments()->addFiles({PickedFile{QStringLiteral("a.txt"), 1, {}, {}, "a"},
                                          PickedFile{QStringLiteral("b.txt"), 1, {}, {}, "b"}});
        // Two blanks with files attached still count as sendable.
        composer.edit(QStringLiteral("  "), 2);
        QVERIFY(composer.canSend());
        composer.send();
        // The upload failed, so no message goes out.
        QVERIFY(s.transport.sent.isEmpty());
        QCOMPARE(uploads, (QStringList{"a.txt", "b.txt"}));
        // The toast uses chat.uploadFailed as its fallback, not the send failure text.
        QCOMPARE(s.toasts, QStringList{i18n::errorText(ApiError::transportFailure(),
                                                       QStringLiteral("chat.uploadFailed"))});
        QCOMPARE(composer.attachments()->items().at(0).objectKey,
                 std::optional<QString>(QStringLiteral("key/a.txt")));
        // The error text comes from the patch the upload step applied to b.txt.
        QVERIFY(!composer.attachments()->items().at(1).error.isEmpty());
        failSecond = false;
        composer.send();
        // Only b.txt is uploaded again; a.txt keeps its stored key.
        QCOMPARE(uploads, (QStringList{"a.txt", "b.txt", "b.txt"}));
        QCOMPARE(s.transport.sent.size(), 1);
        // Blank text goes out as empty content next to the two files.
        QCOMPARE(s.transport.sent.at(0).draft.content, QString());
        QCOMPARE(s.transport.sent.at(0).draft.attachments.size(), 2);
        QCOMPARE(s.transport.sent.at(0).draft.attachments.at(1).objectKey, QStringLiteral("key/b.txt"));
        // A successful send empties the attachment list.
        QVERIFY(!composer.attachments()->hasAttachments());
    }

    // What the user does while a send uploads its first file, and what the send then
    // reaches: it goes to the channel it started in with every file it started with; its
    // success clears only its own files, draft and reply; its failure gives the draft, the
    // files (keeping their keys) and the reply back to that channel, not to the one shown.
    void sendKeepsItsChannelAndFiles_data()
    {
        QTest::addColumn<QString>("during");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("shownText"); // the composer when the send has ended
        QTest::addColumn<QStringList>("shownFiles");
        QTest::addColumn<QString>("textOnA"); // once channel A shows again
        QTest::addColumn<QStringList>("filesOnA");
        QTest::addColumn<bool>("replyOnA");
        const QStringList sent{"a.txt", "b.txt"};
        const QStringList withDrop{"a.txt", "b.txt", "c.txt"};
        const QString hello = QStringLiteral("hello");
        QTest::newRow("nothing, sent")
            << "nothing" << false << "" << QStringList() << "" << QStringList() << false;
        QTest::newRow("nothing, failed") << "nothing" << true << hello << sent << hello << sent << true;
        // A file dropped during the send is not part of it, so it stays in the composer after
        // success.
        QTest::newRow("drop, sent") << "drop" << false << "" << QStringList{"c.txt"} << ""
                                    << QStringList{"c.txt"} << false;
        QTest::newRow("drop, failed") << "drop" << true << hello << withDrop << hello << withDrop << true;
        QTest::newRow("other channel, sent")
            << "otherChannel" << false << "" << QStringList() << "" << QStringList() << false;
        // The composer shows B and stays empty; only A gets the draft, files and reply back.
        QTest::newRow("other channel, failed")
            << "otherChannel" << true << "" << QStringList() << hello << sent << true;
        QTest::newRow("other server, failed")
            << "otherServer" << true << "" << QStringList() << hello << sent << true;
        // The user is back on A before the send ends, so the failure restores straight into the
        // shown composer.
        QTest::newRow("away and back, failed")
            << "awayAndBack" << true << hello << sent << hello << sent << true;
    }
    void sendKeepsItsChannelAndFiles()
    {
        QFETCH(QString, during);
        QFETCH(bool, fails);
        QFETCH(QString, shownText);
        QFETCH(QStringList, shownFiles);
        QFETCH(QString, textOnA);
        QFETCH(QStringList, filesOnA);
        QFETCH(bool, replyOnA);
        Setup s;
        Gate gate;
        // Only the very first upload of the test waits; the retry never does.
        bool held = false;
        QStringList uploads;
        ComposerServices services;
        services.toastError = [&](const QString &text) { s.toasts << text; };
        services.resolver = [&s] {
            return s.directory->resolver(QStringLiteral("mention"), QStringLiteral("role"));
        };
        // The first upload waits for the test; each entry is marked as the real step does.
        services.uploadAttachments =
            [&](QString, AttachmentList *list) -> QCoro::Task<ApiResult<QList<OutgoingAttachment>>> {
            QList<OutgoingAttachment> out;
            // Works on a copy taken when the step starts. c.txt, dropped during the wait, is not
            // in it, which keeps uploads at a.txt and b.txt.
            const QList<AttachmentDraft> entries = list->items();
            for (const AttachmentDraft &entry : entries) {
                // Each entry is checked again because the list may change while the step is
                // suspended.
                if (!list->find(entry.id))
                    continue; // gone from the list meanwhile
                QString key = entry.objectKey.value_or(QString());
                if (key.isEmpty()) {
                    uploads << entry.file.fileName;
                    if (!held) {
                        held = true;
                        // Suspends on a.txt before it gets its key.
                        co_await qCoro(&gate, &Gate::released);
                    }
                    key = QStringLiteral("key/") + entry.file.fileName;
                    list->patchAttachment(entry.id, [&key](AttachmentDraft &d) {
                        d.objectKey = key;
                        d.status = AttachmentStatus::Uploaded;
                    });
                }
                out.append({key, entry.file.fileName});
            }
            co_return ApiResult<QList<OutgoingAttachment>>::ok(out);
        };
        Composer composer(&s.store, &s.transport, services);
        composer.setDirectory(s.directory);
        // The file names in the composer's current list, in list order.
        const auto names = [&composer] {
            QStringList out;
            for (const AttachmentDraft &entry : composer.attachments()->items())
                out << entry.file.fileName;
            return out;
        };
        // Leaving a channel clears its reply target, as the timeline does.
        const auto open = [&](const QString &serverId, const QString &channelId) {
            const QString left = composer.channelId();
            composer.setChannel(serverId, channelId, QStringLiteral("name"));
            // The reply target is cleared after the switch. The failure rows still expect A's
            // reply to come back, so the send must keep its own copy of it.
            s.store.clearReplyTarget(left);
        };
        composer.setChannel(ServerA, ChannelA, QStringLiteral("general"));
        const Message target = message(1, QStringLiteral("first"));
        s.store.setMessages(ChannelA, {target}, false, std::nullopt);
        s.store.setReplyTarget(ChannelA, target);
        // B gets a reply target so that a later check can show a send to A leaves it alone.
        s.store.setReplyTarget(ChannelB, message(2, QStringLiteral("elsewhere"), ChannelB));
        composer.attachments()->addFiles({PickedFile{QStringLiteral("a.txt"), 1, {}, {}, "a"},
                                          PickedFile{QStringLiteral("b.txt"), 1, {}, {}, "b"}});
        composer.edit(QStringLiteral("hello"), 5);
        composer.send();
        QCOMPARE(composer.sendingCount(), 1);
        // The send is suspended in the first upload, so only a.txt has started.
        QCOMPARE(uploads, QStringList{"a.txt"});

        if (during == QLatin1String("drop")) {
            composer.attachments()->addFiles({PickedFile{QStringLiteral("c.txt"), 1, {}, {}, "c"}});
        } else if (during == QLatin1String("otherChannel")) {
            open(ServerA, ChannelB);
        } else if (during == QLatin1String("otherServer")) {
            open(ServerB, testId(3, u'c'));
        } else if (during == QLatin1String("awayAndBack")) {
            open(ServerA, ChannelB);
            // While on B, A's draft is not shown there.
            QCOMPARE(composer.text(), QString());
            open(ServerA, ChannelA);
        }
        if (fails)
            s.transport.failure = codeError(QStringLiteral("messages.content_invalid"));
        emit gate.released();
        QTRY_COMPARE(composer.sendingCount(), 0);

        // c.txt is never uploaded, even in the drop rows.
        QCOMPARE(uploads, (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(s.transport.sent.size(), 1);
        const FakeTransport::Sent &first = s.transport.sent.at(0);
        QCOMPARE(first.channelId, ChannelA);
        QCOMPARE(first.draft.content, QStringLiteral("hello"));
        // Even after leaving A cleared its reply target in the store, the send still carries the
        // target it started with.
        QCOMPARE(first.draft.replyToMessageId, std::optional<QString>(target.id));
        QCOMPARE(first.draft.attachments.size(), 2);
        QCOMPARE(first.draft.attachments.at(1).objectKey, QStringLiteral("key/b.txt"));
        QCOMPARE(s.toasts.size(), fails ? 1 : 0);
        QCOMPARE(composer.text(), shownText);
        QCOMPARE(names(), shownFiles);
        // awayAndBack passes through B and leaves it, which clears B's target through open, so the
        // check is skipped there.
        if (during != QLatin1String("awayAndBack"))
            QVERIFY(s.store.replyTarget(ChannelB)); // never touched by a send to A

        // Rows that moved away return to A to check what A holds.
        if (composer.channelId() != ChannelA)
            open(ServerA, ChannelA);
        QCOMPARE(composer.text(), textOnA);
        QCOMPARE(names(), filesOnA);
        QCOMPARE(composer.hasReply(), replyOnA);
        if (!fails)
            return;
        // The retry sends the same message to A and uploads only what was never stored.
        s.transport.failure.reset();
        composer.send();
        // Polled because the retry runs through the upload coroutine.
        QTRY_COMPARE(s.transport.sent.size(), 2);
        QCOMPARE(s.transport.sent.at(1).channelId, ChannelA);
        QCOMPARE(s.transport.sent.at(1).draft.content, QStringLiteral("hello"));
        // In drop rows the retry carries c.txt as well, 3 files instead of 2.
        QCOMPARE(s.transport.sent.at(1).draft.attachments.size(), filesOnA.size());
        // For "drop, failed": a and b from the first try plus c now make 3. The other failed rows
        // reuse both keys and stay at 2.
        QCOMPARE(uploads.size(), filesOnA.size());
        QCOMPARE(composer.text(), QString());
        QVERIFY(!composer.hasReply());
    }

    // At most one signal per 2000 ms; clearing the text sends none.
    void typingThrottle()
    {
        Setup s;
        s.type(QStringLiteral("h"));
        // Typed at the same clock time as the first, so no signal is sent.
        s.type(QStringLiteral("he"));
        s.clock.advance(1999);
        s.type(QStringLiteral("hel"));
        // 1999 ms after the first signal is still inside the window.
        QCOMPARE(s.typing, QStringList{ChannelA});
        s.clock.advance(1);
        s.type(QStringLiteral("hell"));
        // At exactly 2000 ms a signal is allowed, so the window's end is inclusive.
        QCOMPARE(s.typing.size(), 2);
        s.clock.advance(5000);
        // 5000 ms have passed, yet empty text sends nothing, and neither does a caret move.
        s.type(QString());
        s.composer->moveCaret(0);
        QCOMPARE(s.typing.size(), 2);
        s.type(QStringLiteral("x"));
        // Non-empty text more than 2000 ms after the last signal sends again.
        QCOMPARE(s.typing.size(), 3);
    }

    void draftLifetime()
    {
        Setup s;
        s.type(QStringLiteral("kept"));
        // Another channel on the same server keeps the text.
        s.composer->setChannel(ServerA, ChannelB, QStringLiteral("random"));
        QCOMPARE(s.composer->text(), QStringLiteral("kept"));
        s.composer->setChannel(ServerB, testId(3, u'c'), QStringLiteral("other"));
        // A different server starts with an empty draft.
        QCOMPARE(s.composer->text(), QString());
        s.type(QStringLiteral("again"));
        // Closing the panel drops "again", so reopening the same channel shows nothing.
        s.composer->setChannel(QString(), QString(), QString()); // the panel closed
        s.composer->setChannel(ServerB, testId(3, u'c'), QStringLiteral("other"));
        QCOMPARE(s.composer->text(), QString());
    }

    void replyBar_data()
    {
        QTest::addColumn<Message>("target");
        QTest::addColumn<QString>("preview");
        // Mention tokens are decoded, runs of blanks and line breaks collapse to one blank, and
        // both ends are trimmed.
        Message mention = message(1, "  hi <@" + Alice + ">\n\n  there  ");
        QTest::newRow("mentions and blanks") << mention << "hi @Alice there";
        Message longText = message(2, QString(100, u'x'));
        // 100 characters are cut to 80, with nothing appended.
        QTest::newRow("cut to 80") << longText << QString(80, u'x');
        Message deleted = message(3, QStringLiteral("gone"));
        deleted.isDeleted = true;
        // A deleted message shows the translated deleted text, whatever its content.
        QTest::newRow("deleted") << deleted << i18n::translate(QStringLiteral("chat.deletedMessage"));
        Message oneFile = message(4, QString());
        oneFile.attachments = {Attachment{QStringLiteral("f"), QStringLiteral("photo.png"), 1, {}, true, {}}};
        // With empty content, a single file shows its name.
        QTest::newRow("one file") << oneFile << "photo.png";
        Message files = oneFile;
        files.attachments.append(oneFile.attachments.at(0));
        // With two or more files the preview is a translated count.
        QTest::newRow("files") << files
                               << i18n::translate(QStringLiteral("chat.replyAttachments"),
                                                  {{QStringLiteral("count"), 2}});
        // Blank content with no files gives an empty preview.
        QTest::newRow("nothing") << message(5, QStringLiteral("   ")) << "";
    }
    void replyBar()
    {
        QFETCH(Message, target);
        QFETCH(QString, preview);
        Setup s;
        s.store.setMessages(ChannelA, {target}, false, std::nullopt);
        // The spy is created after setMessages, so only the reply change below is counted.
        QSignalSpy changed(s.composer.get(), &Composer::replyChanged);
        s.store.setReplyTarget(ChannelA, target);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(s.composer->replyAuthor(), QStringLiteral("Alice"));
        QCOMPARE(s.composer->replyPreview(), preview);
        s.composer->clearReply();
        QVERIFY(!s.composer->hasReply());
    }

    // Nobody, one name, two names in list order, then a count; only the open channel counts.
    void typingLine()
    {
        ConnectionStore connection;
        TypingLine line(&connection);
        // Only typing events for channel A are shown.
        line.setScopeId(ChannelA);
        QSignalSpy changed(&line, &TypingLine::changed);
        const auto entry = [](int n, const QString &name) {
            return QJsonObject{{QStringLiteral("userId"), testId(n, u'a')},
                               {QStringLiteral("displayName"), name}};
        };
        QVERIFY(!line.active());
        connection.setTyping(ChannelB, entry(1, QStringLiteral("Ann")));
        // An event for another channel does not even emit changed.
        QCOMPARE(changed.count(), 0);
        connection.setTyping(ChannelA, entry(1, QStringLiteral("Ann")));
        QCOMPARE(line.text(), QStringLiteral("Ann is typing..."));
        connection.setTyping(ChannelA, entry(2, QStringLiteral("Ben")));
        QCOMPARE(line.text(), QStringLiteral("Ann and Ben are typing..."));
        // Typing again moves the person to the end of the list.
        connection.setTyping(ChannelA, entry(1, QStringLiteral("Ann"))); // moves to the end
        QCOMPARE(line.text(), QStringLiteral("Ben and Ann are typing..."));
        connection.setTyping(ChannelA, entry(3, QStringLiteral("Cem")));
        // From three people on, names give way to a count.
        QCOMPARE(line.text(), QStringLiteral("3 people are typing..."));
        // Clearing every person leaves the line inactive with empty text.
        for (int n = 1; n <= 3; ++n)
            connection.clearTyping(ChannelA, testId(n, u'a'));
        QVERIFY(!line.active());
        QCOMPARE(line.text(), QString());
    }

    void editor()
    {
        Setup s;
        QStringList toasts;
        // The editor gets the resolver and the toast callback directly, not through
        // ComposerServices.
        MessageEditor editor(
            &s.store, &s.transport,
            [&] { return s.directory->resolver(QStringLiteral("mention"), QStringLiteral("role")); },
            [&](const QString &text) { toasts << text; });
        editor.setDirectory(s.directory);
        s.store.setMessages(ChannelA, {message(1, "hi <@" + Alice + ">")}, false, std::nullopt);
        editor.start(ChannelA, testId(1, u'e'));
        QCOMPARE(editor.messageId(), testId(1, u'e'));
        // The stored token is shown as @Alice.
        QCOMPARE(editor.text(), QStringLiteral("hi @Alice"));
        // Saving without a change sends nothing and leaves edit mode.
        editor.edit(QStringLiteral("hi @Alice  "), 11);
        QVERIFY(editor.handleKey(Qt::Key_Return, 0));
        QVERIFY(s.transport.edits.isEmpty());
        QVERIFY(editor.messageId().isEmpty());

        // A failed save stays open with the user's text.
        editor.start(ChannelA, testId(1, u'e'));
        // 17 is the length of the text, so the caret sits after "@bo" and the mention list opens.
        editor.edit(QStringLiteral("hi @Alice and @bo"), 17);
        QVERIFY(editor.mentionListOpen());
        // Return picks Bob from the list rather than saving.
        editor.handleKey(Qt::Key_Return, 0);
        QCOMPARE(editor.text(), QStringLiteral("hi @Alice and @Bob "));
        s.transport.failure = codeError(QStringLiteral("messages.operation_forbidden"), 403);
        editor.handleKey(Qt::Key_Return, 0);
        // For this error the toast is the chat.editFailed text.
        QCOMPARE(toasts, QStringList{i18n::translate(QStringLiteral("chat.editFailed"))});
        QCOMPARE(editor.messageId(), testId(1, u'e'));
        QCOMPARE(editor.text(), QStringLiteral("hi @Alice and @Bob "));

        // A MessageUpdated meanwhile rebuilds the draft from the new content.
        s.store.updateMessage(message(1, QStringLiteral("changed elsewhere")));
        QCOMPARE(editor.text(), QStringLiteral("changed elsewhere"));

        // Escape cancels; a successful save updates the store and leaves.
        QVERIFY(editor.handleKey(Qt::Key_Escape, 0));
        QVERIFY(editor.messageId().isEmpty());
        s.transport.failure.reset();
        editor.start(ChannelA, testId(1, u'e'));
        editor.edit(QStringLiteral("new @al"), 7);
        editor.handleKey(Qt::Key_Tab, 0);
        editor.handleKey(Qt::Key_Return, 0);
        QCOMPARE(s.transport.edits.size(), 2);
        // Index 1 because the failed save above was recorded too.
        QCOMPARE(s.transport.edits.at(1).at(2), "new <@" + Alice + ">");
        QVERIFY(editor.messageId().isEmpty());
        // The editor writes the message echoed by the transport into the store.
        QCOMPARE(s.store.find(ChannelA, testId(1, u'e'))->content, "new <@" + Alice + ">");
    }
};

// Runs the tests on a QCoreApplication, whose event loop the QTRY checks and the coroutine
// resumptions rely on.
QTEST_GUILESS_MAIN(ComposerStoreTest)
#include "tst_composer_store.moc"
