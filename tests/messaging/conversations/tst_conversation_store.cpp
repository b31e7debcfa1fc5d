// The conversation store and the inbox model on their own: summaries replaced and upserted,
// the inbox's order, moves and filters under QAbstractItemModelTester, messages keyed by
// conversation with an echo that changes nothing, and profile changes reaching members,
// last messages and authors.

#include "conversations/ConversationStore.h"
#include "conversations/InboxModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds a summary whose members are the current user "me" and one other user "u-<id>". Given last
// text, it adds a last message from that other member, and lastMessageAt takes the same activity
// time.
Conversation conversation(const QString &id, const QString &activity,
                          ConversationType type = ConversationType::Direct, const QString &last = {})
{
    Conversation c;
    c.id = id;
    c.type = type;
    c.updatedAt = activity;
    ConversationMember me;
    me.userId = "me";
    me.displayName = "Me";
    ConversationMember other;
    other.userId = "u-" + id;
    other.displayName = "Person " + id;
    c.members = {me, other};
    if (!last.isEmpty()) {
        c.lastMessage = ConversationLastMessage{other.userId, other.displayName, last};
        c.lastMessageAt = activity;
    }
    return c;
}

// Every message shares one createdAt, so the tests compare ids and counts, not times.
Message message(const QString &id, const QString &conversationId, const QString &author = "u1")
{
    Message m;
    m.id = id;
    m.conversationId = conversationId;
    m.authorId = author;
    m.authorDisplayName = "Author";
    m.content = "text " + id;
    m.createdAt = "2026-01-01T10:00:00.000Z";
    return m;
}

// Collects the ids of the visible rows top to bottom, after filters and query.
QStringList rows(const InboxModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.idAt(row));
    return ids;
}

} // namespace

class TstConversationStore : public QObject
{
    Q_OBJECT

private slots:
    void inboxOrderAndMoves()
    {
        ConversationStore store;
        InboxModel inbox(&store);
        InboxContext context;
        context.currentUserId = [] { return QStringLiteral("me"); };
        inbox.setContext(context);
        // The tester checks each change signal of the inbox and fails the test through QtTest when
        // the model's state disagrees with it.
        QAbstractItemModelTester tester(&inbox, QAbstractItemModelTester::FailureReportingMode::QtTest);

        store.setConversationSummaries(
            {conversation("a", "2026-01-01T10:00:00.000Z"),
             conversation("b", "2026-01-03T10:00:00.000Z", ConversationType::Group),
             conversation("c", "2026-01-02T10:00:00.000Z", ConversationType::Direct, "hi")});
        // Rows run by activity, newest first: b (Jan 3), c (Jan 2), a (Jan 1).
        QCOMPARE(rows(inbox), (QStringList{"b", "c", "a"}));

        // A newer last message moves a row up as one move; nothing resets.
        QSignalSpy moved(&inbox, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&inbox, &QAbstractItemModel::modelReset);
        store.upsertConversationSummary(
            conversation("a", "2026-01-04T10:00:00.000Z", ConversationType::Direct, "new"));
        QCOMPARE(rows(inbox), (QStringList{"a", "b", "c"}));
        QCOMPARE(moved.size(), 1);
        // d at Jan 2 12:00 lands between b (Jan 3) and c (Jan 2 10:00).
        store.upsertConversationSummary(conversation("d", "2026-01-02T12:00:00.000Z"));
        QCOMPARE(rows(inbox), (QStringList{"a", "b", "d", "c"}));
        // b drops back to Jan 1 00:00, older than every other row, so it moves to the bottom.
        store.upsertConversationSummary(
            conversation("b", "2026-01-01T00:00:00.000Z", ConversationType::Group));
        QCOMPARE(rows(inbox), (QStringList{"a", "d", "c", "b"}));
        // None of the three upserts reset the model; each reached the view as a move or an insert.
        QCOMPARE(reset.size(), 0);
        QCOMPARE(inbox.sortedIds(), (QStringList{"a", "d", "c", "b"}));

        // Filters: type and query (title or last message).
        inbox.setFilter(conversations::Filter::Group);
        QCOMPARE(rows(inbox), QStringList{"b"});
        inbox.setFilter(conversations::Filter::All);
        // The query is trimmed and case-insensitive, so "  PERSON C " matches the title "Person
        // c".
        inbox.setQuery("  PERSON C ");
        QCOMPARE(rows(inbox), QStringList{"c"});
        // "new" matches only a's last message text, not any title.
        inbox.setQuery("new");
        QCOMPARE(rows(inbox), QStringList{"a"});
        // A summary that stops matching leaves as one removed row.
        store.upsertConversationSummary(
            conversation("a", "2026-01-05T10:00:00.000Z", ConversationType::Direct, "old"));
        QCOMPARE(rows(inbox), QStringList{});
        inbox.setQuery({});
        // With the query cleared, a is at row 0 as the newest (Jan 5). Its last line is prefixed
        // with the other member's display name.
        QCOMPARE(inbox.data(inbox.index(0), InboxModel::LastLineRole).toString(), "Person a: old");
        QCOMPARE(inbox.data(inbox.index(0), InboxModel::TitleRole).toString(), "Person a");

        inbox.setSelectedId("c");
        QCOMPARE(inbox.data(inbox.index(int(rows(inbox).indexOf("c"))), InboxModel::SelectedRole).toBool(),
                 true);
    }

    // Messages are kept per conversation and come back with their conversation id; the echo
    // of one's own send is skipped.
    void messagesPerConversation()
    {
        ConversationStore store;
        // true and "m1" record that older pages exist and where the next page starts.
        store.setMessages("c1", {message("m1", "c1"), message("m2", "c1")}, true, QString("m1"));
        QVERIFY(store.hasMore("c1"));
        QCOMPARE(store.oldestId("c1"), QString("m1"));
        QVERIFY(store.appendMessage(message("m3", "c1")));
        // A second append of m3 returns false, as the echo of one's own send would. A message
        // without a conversation id is refused.
        QVERIFY(!store.appendMessage(message("m3", "c1")));
        QVERIFY(!store.appendMessage(message("x", QString())));
        // m1 is already held, so only m0 is added, giving m0, m1, m2, m3.
        store.prependMessages("c1", {message("m0", "c1"), message("m1", "c1")}, false, QString("m0"));
        const QList<Message> list = store.messages("c1");
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.first().id, "m0");
        QCOMPARE(list.first().conversationId, "c1");
        QVERIFY(list.first().channelId.isEmpty());
        QVERIFY(store.deleteMessage("c1", "m2"));
        QCOMPARE(store.messages("c1").size(), 3);
        QCOMPARE(store.messages("c2").size(), 0);
    }

    // Opening a known conversation by its id alone ("Send message" in a menu or a profile)
    // leaves the stored summary, its inbox row and its place as they were.
    void openingByIdKeepsTheSummary()
    {
        ConversationStore store;
        InboxModel inbox(&store);
        InboxContext context;
        context.currentUserId = [] { return QStringLiteral("me"); };
        inbox.setContext(context);
        QAbstractItemModelTester tester(&inbox, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const Conversation known =
            conversation("a", "2026-01-01T10:00:00.000Z", ConversationType::Direct, "hi");
        store.setConversationSummaries({conversation("b", "2026-01-02T10:00:00.000Z"), known});
        QCOMPARE(rows(inbox), (QStringList{"b", "a"}));
        // Snapshots every role of a row by role name, so the whole row can be compared before and
        // after.
        const auto rowData = [&inbox](int row) {
            QVariantMap out;
            const QHash<int, QByteArray> names = inbox.roleNames();
            for (auto it = names.cbegin(); it != names.cend(); ++it)
                out.insert(QString::fromUtf8(it.value()), inbox.data(inbox.index(row), it.key()));
            return out;
        };
        const QVariantMap rowBefore = rowData(1);

        Conversation stub;
        stub.id = "a";
        stub.type = ConversationType::Direct;
        QSignalSpy upserted(&store, &ConversationStore::summaryUpserted);
        QSignalSpy changed(&inbox, &QAbstractItemModel::dataChanged);
        // A stub with only the id and type of a known conversation changes nothing and emits
        // neither summaryUpserted nor dataChanged.
        store.upsertConversationSummary(stub);
        QCOMPARE(*store.summary("a"), known);
        QCOMPARE(upserted.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rows(inbox), (QStringList{"b", "a"}));
        QCOMPARE(rowData(1), rowBefore);

        // Unknown until now: the id is enough to show it until its summary arrives.
        stub.id = "c";
        // An unknown id is stored from the stub alone, and the later full summary replaces it.
        store.upsertConversationSummary(stub);
        QVERIFY(store.summary("c"));
        const Conversation full = conversation("c", "2026-01-03T10:00:00.000Z");
        store.upsertConversationSummary(full);
        QCOMPARE(*store.summary("c"), full);
    }

    void profileChanges()
    {
        ConversationStore store;
        store.setConversationSummaries(
            {conversation("a", "2026-01-01T10:00:00.000Z", ConversationType::Direct, "hi")});
        store.setMessages("a", {message("m1", "a", "u-a"), message("m2", "a", "me")}, false, std::nullopt);
        AuthorProfilePatch patch;
        patch.displayName = QString("Renamed");
        patch.username = QString("renamed");
        // The patch for u-a reaches the member, the last message's author and u-a's message m1.
        // m2, written by "me", keeps "Author".
        store.updateUserProfile("u-a", patch);
        const Conversation *c = store.summary("a");
        QCOMPARE(c->members.at(1).displayName, "Renamed");
        QCOMPARE(c->members.at(1).username, "renamed");
        QCOMPARE(c->lastMessage->authorDisplayName, "Renamed");
        QCOMPARE(store.messages("a").at(0).authorDisplayName, "Renamed");
        QCOMPARE(store.messages("a").at(1).authorDisplayName, "Author");
    }
};

QTEST_GUILESS_MAIN(TstConversationStore)
#include "tst_conversation_store.moc"
