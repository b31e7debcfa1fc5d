// MessageStore: its operations, the unique-id invariant, the order of lists and the row
// signals views follow.

#include "FakeMessageTransport.h"
#include "timeline/MessageStore.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

QString C1()
{
    return QStringLiteral("c1");
}

QStringList ids(const MessageStore &store, const QString &channelId = C1())
{
    return idsOf(store.messages(channelId));
}

QStringList range(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out.append(QStringLiteral("m%1").arg(i));
    return out;
}

// Checks that every id maps to its row (the index the store keeps beside the list).
void verifyIndex(const MessageStore &store, const QString &channelId = C1())
{
    for (int row = 0; row < store.count(channelId); ++row)
        QCOMPARE(store.rowOf(channelId, store.at(channelId, row)->id), row);
}

} // namespace

class TestMessageStore : public QObject
{
    Q_OBJECT

private slots:
    void setAndPrependKeepServerOrderAndSkipKnownIds()
    {
        MessageStore store;
        store.setMessages(C1(), messages(messageRange(C1(), 51, 100)), true, QStringLiteral("m51"));
        QCOMPARE(ids(store), range(51, 100));
        QVERIFY(store.hasMore(C1()));
        QCOMPARE(store.oldestId(C1()), QStringLiteral("m51"));

        QSignalSpy about(&store, &MessageStore::rowsAboutToBeInserted);
        QSignalSpy inserted(&store, &MessageStore::rowsInserted);
        // The older page repeats m51 and m52 (a live message that is also in a page) and
        // repeats one of its own ids.
        QJsonArray page = messageRange(C1(), 1, 52);
        page.append(messageRange(C1(), 10, 10).at(0));
        store.prependMessages(C1(), messages(page), false, std::nullopt);
        QCOMPARE(ids(store), range(1, 100));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0), (QVariantList{C1(), 0, 50}));
        QCOMPARE(about.at(0), inserted.at(0));
        QVERIFY(!store.hasMore(C1()));
        QCOMPARE(store.oldestId(C1()), std::nullopt);
        verifyIndex(store);

        // A page made only of known ids changes nothing but the cursors.
        store.prependMessages(C1(), messages(messageRange(C1(), 1, 5)), false, std::nullopt);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(store.count(C1()), 100);
    }

    void appendCreatesListAndIgnoresEcho()
    {
        MessageStore store;
        QSignalSpy inserted(&store, &MessageStore::rowsInserted);
        QVERIFY(store.appendMessage(message(messageRange(QStringLiteral("c2"), 1, 1).at(0))));
        QVERIFY(store.hasList(QStringLiteral("c2")));
        QVERIFY(!store.hasList(C1()));
        QVERIFY(!store.appendMessage(message(messageRange(QStringLiteral("c2"), 1, 1).at(0))));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0), (QVariantList{QStringLiteral("c2"), 0, 1}));

        store.setMessages(C1(), messages(messageRange(C1(), 1, 3)), false, std::nullopt);
        store.appendMessage(message(messageRange(C1(), 9, 9).at(0)));
        QCOMPARE(inserted.last(), (QVariantList{C1(), 3, 1}));
        QCOMPARE(ids(store), (QStringList{"m1", "m2", "m3", "m9"}));
    }

    // Rows read from the service each bring their own copies of the channel id and the
    // author's id and name; the store keeps one copy per value, whichever way rows arrive.
    void rowsShareRepeatedStrings()
    {
        MessageStore store;
        store.setMessages(C1(), messages(messageRange(C1(), 3, 4)), true, QStringLiteral("m3"));
        store.prependMessages(C1(), messages(messageRange(C1(), 1, 2)), false, std::nullopt);
        store.appendMessage(message(messageRange(C1(), 5, 5).at(0)));
        QJsonObject edited = messageRange(C1(), 4, 4).at(0).toObject();
        edited["content"] = "edited";
        QVERIFY(store.updateMessage(message(edited)));
        const Message *first = store.at(C1(), 0);
        for (int row = 1; row < store.count(C1()); ++row) {
            const Message *m = store.at(C1(), row);
            QVERIFY(m->channelId.isSharedWith(first->channelId));
            QVERIFY(m->authorId.isSharedWith(first->authorId));
            QVERIFY(m->authorDisplayName.isSharedWith(first->authorDisplayName));
            QCOMPARE(m->authorDisplayName, QStringLiteral("BOB"));
        }
        QCOMPARE(store.at(C1(), 3)->content, QStringLiteral("edited"));
    }

    void deleteRenumbersEitherSide()
    {
        MessageStore store;
        store.setMessages(C1(), messages(messageRange(C1(), 11, 20)), true, QStringLiteral("m11"));
        store.prependMessages(C1(), messages(messageRange(C1(), 1, 10)), false, std::nullopt);
        QSignalSpy removed(&store, &MessageStore::rowRemoved);
        // Front half, back half, first and last row; then an id that is not there.
        for (const char *id : {"m3", "m17", "m1", "m20"}) {
            QVERIFY(store.deleteMessage(C1(), QString::fromLatin1(id)));
            verifyIndex(store);
        }
        QVERIFY(!store.deleteMessage(C1(), QStringLiteral("m3")));
        QVERIFY(!store.deleteMessage(QStringLiteral("nowhere"), QStringLiteral("m4")));
        QCOMPARE(removed.size(), 4);
        QCOMPARE(removed.at(0), (QVariantList{C1(), 2}));
        QCOMPARE(removed.at(1), (QVariantList{C1(), 15}));
        QCOMPARE(ids(store), (QStringList{"m2", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12",
                                          "m13", "m14", "m15", "m16", "m18", "m19"}));
        // Rows keep arriving at both ends after removals.
        store.appendMessage(message(messageRange(C1(), 30, 30).at(0)));
        store.prependMessages(C1(), QList<Message>{message(messageRange(C1(), 0, 0).at(0))}, false,
                              std::nullopt);
        QCOMPARE(store.at(C1(), 0)->id, QStringLiteral("m0"));
        QCOMPARE(store.at(C1(), store.count(C1()) - 1)->id, QStringLiteral("m30"));
        verifyIndex(store);
    }

    void updatesReplaceOneRow()
    {
        MessageStore store;
        store.setMessages(C1(), messages(messageRange(C1(), 1, 3)), false, std::nullopt);
        QSignalSpy changed(&store, &MessageStore::rowChanged);

        QJsonObject edited = messageRange(C1(), 2, 2).at(0).toObject();
        edited["content"] = "edited";
        edited["editedAt"] = "2026-01-02T00:00:00Z";
        QVERIFY(store.updateMessage(message(edited)));
        QCOMPARE(store.at(C1(), 1)->content, QStringLiteral("edited"));
        QVERIFY(store.at(C1(), 1)->editedAt);
        QVERIFY(!store.updateMessage(message(messageRange(C1(), 7, 7).at(0))));
        QVERIFY(!store.hasList(QStringLiteral("c9")) || store.count(QStringLiteral("c9")) == 0);

        const QList<Reaction> reactions =
            readRecordList<Reaction>(QJsonArray{QJsonObject{{"key", "👍"},
                                                            {"kind", "unicode"},
                                                            {"unicodeEmoji", "👍"},
                                                            {"count", 2},
                                                            {"reactedByCurrentUser", true}}});
        QVERIFY(store.setMessageReactions(C1(), QStringLiteral("m3"), reactions));
        QCOMPARE(store.at(C1(), 2)->reactions, reactions);
        QVERIFY(!store.setMessageReactions(C1(), QStringLiteral("m9"), reactions));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0), (QVariantList{C1(), 1}));
        QCOMPARE(changed.at(1), (QVariantList{C1(), 2}));
    }

    void profileUpdateReachesRowsRepliesAndTargets()
    {
        MessageStore store;
        QJsonArray list = messageRange(C1(), 1, 3);
        QJsonObject byAlice = list.at(1).toObject();
        byAlice["authorId"] = "alice";
        list[1] = byAlice;
        QJsonObject reply = list.at(2).toObject();
        reply["replyTo"] = QJsonObject{
            {"authorId", "alice"}, {"authorDisplayName", "Al"}, {"content", "x"}, {"isDeleted", false}};
        list[2] = reply;
        store.setMessages(C1(), messages(list), false, std::nullopt);
        store.setReplyTarget(C1(), message(byAlice));
        QSignalSpy changed(&store, &MessageStore::rowChanged);
        QSignalSpy targets(&store, &MessageStore::replyTargetChanged);

        AuthorProfilePatch patch;
        patch.displayName = QStringLiteral("Alice B");
        patch.avatarUrl = std::optional<QString>(QStringLiteral("https://x/a.png"));
        store.updateAuthorProfile(QStringLiteral("alice"), patch);
        QCOMPARE(store.at(C1(), 1)->authorDisplayName, QStringLiteral("Alice B"));
        QCOMPARE(store.at(C1(), 1)->authorAvatarUrl, QStringLiteral("https://x/a.png"));
        QCOMPARE(store.at(C1(), 2)->replyTo->authorDisplayName, QStringLiteral("Alice B"));
        QCOMPARE(store.at(C1(), 2)->authorDisplayName, QStringLiteral("BOB"));
        QCOMPARE(store.replyTarget(C1())->authorDisplayName, QStringLiteral("Alice B"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(targets.size(), 1);
        // The same patch again changes nothing.
        store.updateAuthorProfile(QStringLiteral("alice"), patch);
        QCOMPARE(changed.size(), 2);
    }

    void mergeLatestPage()
    {
        MessageStore store;
        store.setMessages(C1(), messages(messageRange(C1(), 51, 100)), true, QStringLiteral("m51"));
        QSignalSpy replaced(&store, &MessageStore::listReplaced);
        QSignalSpy inserted(&store, &MessageStore::rowsInserted);

        // Overlapping page: only the new ones, appended in the page's order, cursors kept.
        QVERIFY(
            !store.mergeLatestPage(C1(), messages(messageRange(C1(), 61, 110)), true, QStringLiteral("m61")));
        QCOMPARE(ids(store), range(51, 110));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0), (QVariantList{C1(), 50, 10}));
        QCOMPARE(store.oldestId(C1()), QStringLiteral("m51"));
        QCOMPARE(replaced.size(), 0);

        // Nothing new: no signal at all.
        QVERIFY(
            !store.mergeLatestPage(C1(), messages(messageRange(C1(), 61, 110)), true, QStringLiteral("m61")));
        QCOMPARE(inserted.size(), 1);

        // A live message that came in before the page: the page's missing ones go in front
        // of it, the list keeps the service's order.
        store.appendMessage(messages(messageRange(C1(), 115, 115)).constFirst());
        QVERIFY(
            !store.mergeLatestPage(C1(), messages(messageRange(C1(), 66, 115)), true, QStringLiteral("m66")));
        QCOMPARE(ids(store), range(51, 115));
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(inserted.at(2), (QVariantList{C1(), 60, 4}));
        verifyIndex(store);

        // A page that shares nothing (a long gap) replaces the list as an opening would.
        QVERIFY(store.mergeLatestPage(C1(), messages(messageRange(C1(), 200, 249)), true,
                                      QStringLiteral("m200")));
        QCOMPARE(ids(store), range(200, 249));
        QCOMPARE(store.oldestId(C1()), QStringLiteral("m200"));
        QCOMPARE(replaced.size(), 1);
        verifyIndex(store);

        // A channel without a list takes the page.
        QVERIFY(store.mergeLatestPage(
            QStringLiteral("c3"), messages(messageRange(QStringLiteral("c3"), 1, 2)), false, std::nullopt));
        QCOMPARE(store.count(QStringLiteral("c3")), 2);
    }

    void flagsAndJumpTarget()
    {
        MessageStore store;
        QSignalSpy state(&store, &MessageStore::channelStateChanged);
        store.setLoading(C1(), false); // missing reads as false: no change
        QCOMPARE(state.size(), 0);
        store.setLoading(C1(), true);
        store.setLoading(C1(), true);
        QCOMPARE(state.size(), 1);
        QVERIFY(store.loading(C1()));

        QSignalSpy pending(&store, &MessageStore::pendingJumpTargetChanged);
        QSignalSpy jumpLoading(&store, &MessageStore::jumpLoadingChanged);
        const JumpTarget target{QStringLiteral("s1"), C1(), QStringLiteral("m5"),
                                JumpTarget::Source::Notification};
        store.queueJumpTarget(target);
        store.queueJumpTarget(target); // same target while the jump runs: nothing
        QCOMPARE(pending.size(), 1);
        QCOMPARE(jumpLoading.size(), 1);
        JumpTarget other = target;
        other.source = JumpTarget::Source::Reply;
        store.queueJumpTarget(other); // any field differing counts as another target
        QCOMPARE(pending.size(), 2);
        store.setJumpLoading(false);
        store.queueJumpTarget(other); // the same target again once the jump ended runs again
        QVERIFY(store.jumpLoading());

        store.setHighlightedMessageId(QStringLiteral("m5"));
        store.setReplyTarget(C1(), message(messageRange(C1(), 1, 1).at(0)));
        store.setMessages(C1(), messages(messageRange(C1(), 1, 1)), false, std::nullopt);
        QSignalSpy reset(&store, &MessageStore::storeReset);
        store.reset();
        QCOMPARE(reset.size(), 1);
        QVERIFY(!store.hasList(C1()));
        QVERIFY(!store.pendingJumpTarget());
        QVERIFY(!store.replyTarget(C1()));
        QVERIFY(store.highlightedMessageId().isEmpty());
        QVERIFY(!store.jumpLoading());
    }
};

QTEST_GUILESS_MAIN(TestMessageStore)
#include "tst_message_store.moc"
