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

// The ids of a channel in stored order, so a single comparison checks both which messages are
// present and their order.
QStringList ids(const MessageStore &store, const QString &channelId = C1())
{
    return idsOf(store.messages(channelId));
}

// Names ids the way messageRange does, e.g. range(1, 3) gives m1, m2, m3.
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
    // Walks the rows by position and looks each id up again, so a stale index left by an insert or
    // a removal at either end shows up as a row mismatch.
    for (int row = 0; row < store.count(channelId); ++row)
        QCOMPARE(store.rowOf(channelId, store.at(channelId, row)->id), row);
}

} // namespace

// Each slot builds its own MessageStore, so no state carries over between tests, and each signal
// spy is attached just before the step it checks.
class TestMessageStore : public QObject
{
    Q_OBJECT

private slots:
    void setAndPrependKeepServerOrderAndSkipKnownIds()
    {
        MessageStore store;
        // An opening page of m51..m100 with more to load, and its first id as the cursor for the
        // next older page.
        store.setMessages(C1(), messages(messageRange(C1(), 51, 100)), true, QStringLiteral("m51"));
        QCOMPARE(ids(store), range(51, 100));
        QVERIFY(store.hasMore(C1()));
        QCOMPARE(store.oldestId(C1()), QStringLiteral("m51"));

        QSignalSpy about(&store, &MessageStore::rowsAboutToBeInserted);
        QSignalSpy inserted(&store, &MessageStore::rowsInserted);
        // The older page repeats m51 and m52 (a live message that is also in a page) and
        // repeats one of its own ids.
        QJsonArray page = messageRange(C1(), 1, 52);
        // m10 is appended again at the end, so the page also holds a duplicate of one of its own
        // ids.
        page.append(messageRange(C1(), 10, 10).at(0));
        // Of the 53 incoming messages, m51, m52 and the second m10 are skipped, which leaves 50
        // new rows inserted as one block at row 0; the spy records channel, first row and count.
        store.prependMessages(C1(), messages(page), false, std::nullopt);
        QCOMPARE(ids(store), range(1, 100));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0), (QVariantList{C1(), 0, 50}));
        // The about-to signal carries the same arguments, so a view can prepare for exactly the
        // block that follows.
        QCOMPARE(about.at(0), inserted.at(0));
        QVERIFY(!store.hasMore(C1()));
        // With nothing more to load, the oldest-id cursor takes the empty value passed in.
        QCOMPARE(store.oldestId(C1()), std::nullopt);
        verifyIndex(store);

        // A page made only of known ids changes nothing but the cursors.
        store.prependMessages(C1(), messages(messageRange(C1(), 1, 5)), false, std::nullopt);
        // With no new rows no insert signal is sent at all, and the count stays at 100.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(store.count(C1()), 100);
    }

    void appendCreatesListAndIgnoresEcho()
    {
        MessageStore store;
        QSignalSpy inserted(&store, &MessageStore::rowsInserted);
        // Appending to a channel that has no list creates one, and true means a row was added.
        QVERIFY(store.appendMessage(message(messageRange(QStringLiteral("c2"), 1, 1).at(0))));
        QVERIFY(store.hasList(QStringLiteral("c2")));
        QVERIFY(!store.hasList(C1()));
        // The same id a second time returns false and emits nothing, so only one insert is
        // recorded.
        QVERIFY(!store.appendMessage(message(messageRange(QStringLiteral("c2"), 1, 1).at(0))));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0), (QVariantList{QStringLiteral("c2"), 0, 1}));

        store.setMessages(C1(), messages(messageRange(C1(), 1, 3)), false, std::nullopt);
        store.appendMessage(message(messageRange(C1(), 9, 9).at(0)));
        // An appended message goes after the last row whatever its id: m9 lands at row 3, after
        // m3, with a count of 1.
        QCOMPARE(inserted.last(), (QVariantList{C1(), 3, 1}));
        QCOMPARE(ids(store), (QStringList{"m1", "m2", "m3", "m9"}));
    }

    // Rows read from the service each bring their own copies of the channel id and the
    // author's id and name; the store keeps one copy per value, whichever way rows arrive.
    void rowsShareRepeatedStrings()
    {
        MessageStore store;
        // Rows reach this list in all four ways: an opening page, an older page, a live append and
        // an edit below.
        store.setMessages(C1(), messages(messageRange(C1(), 3, 4)), true, QStringLiteral("m3"));
        store.prependMessages(C1(), messages(messageRange(C1(), 1, 2)), false, std::nullopt);
        store.appendMessage(message(messageRange(C1(), 5, 5).at(0)));
        QJsonObject edited = messageRange(C1(), 4, 4).at(0).toObject();
        edited["content"] = "edited";
        QVERIFY(store.updateMessage(message(edited)));
        const std::optional<Message> first = store.at(C1(), 0);
        for (int row = 1; row < store.count(C1()); ++row) {
            const std::optional<Message> m = store.at(C1(), row);
            // isSharedWith holds only when two QStrings point at the same data, so equal but
            // separate copies would fail here.
            QVERIFY(m->channelId.isSharedWith(first->channelId));
            QVERIFY(m->authorId.isSharedWith(first->authorId));
            QVERIFY(m->authorDisplayName.isSharedWith(first->authorDisplayName));
            // Shared or not, each value still reads as messageJson made it: "bob" upper-cased.
            QCOMPARE(m->authorDisplayName, QStringLiteral("BOB"));
        }
        // Row 3 holds m4, since m1..m5 are in order, and it is the row the edit replaced.
        QCOMPARE(store.at(C1(), 3)->content, QStringLiteral("edited"));
    }

    // Rows are stored in a compact form (binary ids and times, UTF-8 text, shared authors and
    // reaction lists); every message reads back exactly as it came, whatever form its values
    // take, and stays findable by its id.
    void rowsReadBackAsStored_data()
    {
        QTest::addColumn<QJsonObject>("json");
        // Starts from one fixed message and overwrites only the listed fields, so each data row
        // varies one aspect of the message.
        const auto with = [](std::initializer_list<std::pair<const char *, QJsonValue>> fields) {
            QJsonObject m = messageJson(QStringLiteral("5a1d0000-0000-4000-8000-00000000abcd"), C1(),
                                        QStringLiteral("bob"), QStringLiteral("2026-01-01T10:00:00.123Z"));
            for (const auto &[key, value] : fields)
                m[QLatin1String(key)] = value;
            return m;
        };
        QTest::newRow("uuid id, time with ms") << with({});
        QTest::newRow("upper-case uuid") << with({{"id", "5A1D0000-0000-4000-8000-00000000ABCD"}});
        QTest::newRow("uuid in braces") << with({{"id", "{5a1d0000-0000-4000-8000-00000000abcd}"}});
        QTest::newRow("short id") << with({{"id", "m1"}});
        QTest::newRow("time in seconds") << with({{"createdAt", "2026-01-01T10:00:00Z"}});
        QTest::newRow("time before 1970") << with({{"createdAt", "1969-12-31T23:59:59.999Z"}});
        QTest::newRow("time with offset") << with({{"createdAt", "2026-01-01T10:00:00+02:00"}});
        QTest::newRow("time with microseconds") << with({{"createdAt", "2026-01-01T10:00:00.123456Z"}});
        QTest::newRow("time without zone") << with({{"createdAt", "2026-01-01T10:00:00"}});
        QTest::newRow("lower-case z") << with({{"createdAt", "2026-01-01t10:00:00z"}});
        // Values that are not times at all must also come back exactly as sent.
        QTest::newRow("not a time") << with({{"createdAt", "yesterday"}});
        QTest::newRow("empty time") << with({{"createdAt", ""}});
        QTest::newRow("edited, pinned, deleted") << with({{"editedAt", "2026-01-01T10:05:00.000Z"},
                                                          {"pinnedAt", "2026-01-02 11:00"},
                                                          {"isDeleted", true}});
        QTest::newRow("empty edit time") << with({{"editedAt", ""}});
        QTest::newRow("text beyond ASCII") << with({{"content", "çay ☕ 𝄞 <b>&amp;</b>\n  two  blanks"}});
        // A lone surrogate has no UTF-8 form, so this row checks text that cannot be converted to
        // UTF-8 as it stands.
        QTest::newRow("unpaired surrogate") << with({{"content", QString(QChar(0xd800)) + "x"}});
        QTest::newRow("empty content") << with({{"content", ""}});
        QTest::newRow("other channel") << with({{"channelId", "c9"}});
        QTest::newRow("avatar and username")
            << with({{"authorAvatarUrl", "https://x/b.png"}, {"authorUsername", "bobby"}});
        QTest::newRow("reply") << with({{"replyTo", QJsonObject{{"authorId", "al"},
                                                                {"authorDisplayName", "Al"},
                                                                {"authorAvatarUrl", "https://x/a.png"},
                                                                {"content", QString(QChar(0xdc00)) + " é"},
                                                                {"isDeleted", true}}}});
        QTest::newRow("preview, files, reactions")
            << with({{"linkPreview", QJsonObject{{"url", "https://example.com"}, {"title", "Example"}}},
                     {"attachments", QJsonArray{QJsonObject{{"id", "a1"},
                                                            {"fileName", "f.png"},
                                                            {"sizeBytes", 12},
                                                            {"contentType", "image/png"},
                                                            {"isImage", true},
                                                            {"url", "https://x/f.png"}}}},
                     {"reactions",
                      QJsonArray{QJsonObject{{"key", "👍"},
                                             {"kind", "unicode"},
                                             {"unicodeEmoji", "👍"},
                                             {"count", 2},
                                             {"reactedByCurrentUser", true}},
                                 QJsonObject{{"key", "e1"},
                                             {"kind", "custom"},
                                             {"customEmoji", QJsonObject{{"id", "e1"},
                                                                         {"name", "party"},
                                                                         {"imageUrl", "https://x/e1.png"},
                                                                         {"isAnimated", false}}},
                                             {"count", 1},
                                             {"reactedByCurrentUser", false}}}}});
    }
    void rowsReadBackAsStored()
    {
        QFETCH(QJsonObject, json);
        const Message sent = message(json);
        MessageStore store;
        // A neighbour by the same author with the same reactions shares their records.
        QJsonObject other = json;
        // The copy differs only in its id, so it shares author and reactions with the message
        // under test; the copy sits at row 0 and the message at row 1.
        other["id"] = "m0";
        store.setMessages(C1(), messages(QJsonArray{other, json}), false, std::nullopt);
        QCOMPARE(store.count(C1()), 2);
        // The stored row must compare equal to the Message read straight from the JSON, by
        // Message's own comparison.
        QCOMPARE(*store.at(C1(), 1), sent);
        QCOMPARE(store.rowOf(C1(), sent.id), 1);
        QCOMPARE(store.idAt(C1(), 1), sent.id);
        QCOMPARE(*store.find(C1(), sent.id), sent);
        // Put in front, appended and replaced, it still reads back the same.
        MessageStore again;
        again.appendMessage(message(other));
        // other was copied from json, so both lie in the same channel, even in the other-channel
        // row; the prepend therefore goes into the list that the append created.
        again.prependMessages(sent.channelId, {sent}, false, std::nullopt);
        QCOMPARE(*again.find(sent.channelId, sent.id), sent);
        QVERIFY(again.updateMessage(sent));
        QCOMPARE(*again.find(sent.channelId, sent.id), sent);
        QVERIFY(again.deleteMessage(sent.channelId, sent.id));
        // After a successful delete the id finds nothing.
        QVERIFY(!again.find(sent.channelId, sent.id));
    }

    // The rows' text lies in one arena per channel; once removed and replaced rows leave
    // enough of it unused it is packed again, and every row still reads its own text.
    void textSurvivesRepacking()
    {
        const auto text = [](int i, int version) {
            // Each text is 6000 copies of one letter plus its index and version, e.g. i = 27 and
            // version 2 gives a run of 'b' ending " 27 v2"; texts this large make the replacements
            // and removals below leave much of the arena unused.
            return QString(6000, QChar(u'a' + i % 26)) + QStringLiteral(" %1 v%2").arg(i).arg(version);
        };
        QJsonArray list = messageRange(C1(), 0, 299);
        for (int i = 0; i < list.size(); ++i) {
            QJsonObject m = list.at(i).toObject();
            m["content"] = text(i, 1);
            list[i] = m;
        }
        MessageStore store;
        store.setMessages(C1(), messages(list), false, std::nullopt);
        // Every sixth message (0, 6, 12, …) is replaced by version 2, which leaves its version 1
        // text unused.
        for (int i = 0; i < 300; i += 6) {
            QJsonObject m = list.at(i).toObject();
            m["content"] = text(i, 2);
            QVERIFY(store.updateMessage(message(m)));
        }
        // Two rows in three are removed, keeping the indexes divisible by 3, so 300 rows become
        // 100.
        for (int i = 0; i < 300; ++i) {
            if (i % 3 != 0)
                QVERIFY(store.deleteMessage(C1(), QStringLiteral("m%1").arg(i)));
        }
        QCOMPARE(store.count(C1()), 100);
        for (int row = 0; row < 100; ++row)
            QCOMPARE(store.at(C1(), row)->content, text(row * 3, row % 2 == 0 ? 2 : 1));
        verifyIndex(store);
    }

    void deleteRenumbersEitherSide()
    {
        MessageStore store;
        store.setMessages(C1(), messages(messageRange(C1(), 11, 20)), true, QStringLiteral("m11"));
        // m1..m20 are built from an opening page and an older page, so the list has already grown
        // at its front.
        store.prependMessages(C1(), messages(messageRange(C1(), 1, 10)), false, std::nullopt);
        QSignalSpy removed(&store, &MessageStore::rowRemoved);
        // Front half, back half, first and last row; then an id that is not there.
        for (const char *id : {"m3", "m17", "m1", "m20"}) {
            QVERIFY(store.deleteMessage(C1(), QString::fromLatin1(id)));
            verifyIndex(store);
        }
        // m3 is already gone and the channel named "nowhere" has no list; both deletes return
        // false and emit nothing.
        QVERIFY(!store.deleteMessage(C1(), QStringLiteral("m3")));
        QVERIFY(!store.deleteMessage(QStringLiteral("nowhere"), QStringLiteral("m4")));
        QCOMPARE(removed.size(), 4);
        // Each removal reports the row as it was at that moment: m3 was row 2, and once m3 was
        // gone m17 had moved from row 16 to row 15.
        QCOMPARE(removed.at(0), (QVariantList{C1(), 2}));
        QCOMPARE(removed.at(1), (QVariantList{C1(), 15}));
        QCOMPARE(ids(store), (QStringList{"m2", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12",
                                          "m13", "m14", "m15", "m16", "m18", "m19"}));
        // Rows keep arriving at both ends after removals.
        store.appendMessage(message(messageRange(C1(), 30, 30).at(0)));
        store.prependMessages(C1(), QList<Message>{message(messageRange(C1(), 0, 0).at(0))}, false,
                              std::nullopt);
        // After removals at both ends, a prepended m0 still becomes row 0 and an appended m30 the
        // last row.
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
        // An update for an id that is not in the list (m7) returns false and adds no row.
        QVERIFY(!store.updateMessage(message(messageRange(C1(), 7, 7).at(0))));
        QVERIFY(!store.hasList(QStringLiteral("c9")) || store.count(QStringLiteral("c9")) == 0);

        const QList<Reaction> reactions =
            readRecordList<Reaction>(QJsonArray{QJsonObject{{"key", "👍"},
                                                            {"kind", "unicode"},
                                                            {"unicodeEmoji", "👍"},
                                                            {"count", 2},
                                                            {"reactedByCurrentUser", true}}});
        // Replaces the whole reaction list of one row; an unknown id (m9 below) returns false.
        QVERIFY(store.setMessageReactions(C1(), QStringLiteral("m3"), reactions));
        QCOMPARE(store.at(C1(), 2)->reactions, reactions);
        QVERIFY(!store.setMessageReactions(C1(), QStringLiteral("m9"), reactions));
        // Only the two successful changes are reported: the edit at row 1 (m2) and the reactions
        // at row 2 (m3).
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
        // The reply target is a separate copy of m2 held outside the list, so the patch has to
        // reach it as well.
        store.setReplyTarget(C1(), message(byAlice));
        QSignalSpy changed(&store, &MessageStore::rowChanged);
        QSignalSpy targets(&store, &MessageStore::replyTargetChanged);

        AuthorProfilePatch patch;
        patch.displayName = QStringLiteral("Alice B");
        patch.avatarUrl = std::optional<QString>(QStringLiteral("https://x/a.png"));
        // One author id is patched everywhere it appears: row 1 (alice's own message) and row 2
        // (bob's reply quoting alice) each change once, and so does the reply target.
        store.updateAuthorProfile(QStringLiteral("alice"), patch);
        QCOMPARE(store.at(C1(), 1)->authorDisplayName, QStringLiteral("Alice B"));
        QCOMPARE(store.at(C1(), 1)->authorAvatarUrl, QStringLiteral("https://x/a.png"));
        QCOMPARE(store.at(C1(), 2)->replyTo->authorDisplayName, QStringLiteral("Alice B"));
        // Row 2's own author stays bob; only the author of its quoted message changes.
        QCOMPARE(store.at(C1(), 2)->authorDisplayName, QStringLiteral("BOB"));
        QCOMPARE(store.replyTarget(C1())->authorDisplayName, QStringLiteral("Alice B"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(targets.size(), 1);
        // The same patch again changes nothing.
        store.updateAuthorProfile(QStringLiteral("alice"), patch);
        // A patch whose values the rows already hold emits no rowChanged.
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
        // m61..m100 are known, so the 10 new rows m101..m110 go in at row 50, after the 50
        // existing rows.
        QCOMPARE(inserted.at(0), (QVariantList{C1(), 50, 10}));
        // The cursors of the existing list are kept, since its older history still reaches back to
        // m51.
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
        // The live m115 sat at row 60. The page brings m111..m114, which are inserted at row 60
        // with a count of 4, pushing m115 to row 64; the spy grew by two, once for the append and
        // once for the merge.
        QCOMPARE(inserted.at(2), (QVariantList{C1(), 60, 4}));
        verifyIndex(store);

        // Away meanwhile: m90 and m91 were deleted, m100 edited, m116 came in live after the
        // page was read. The deleted ones go, the edit shows, the live one stays.
        store.appendMessage(messages(messageRange(C1(), 116, 116)).constFirst());
        QList<Message> page = messages(messageRange(C1(), 66, 115));
        page.removeIf([](const Message &m) { return m.id == u"m90" || m.id == u"m91"; });
        for (Message &m : page) {
            if (m.id == u"m100") {
                m.content = QStringLiteral("edited while away");
                m.editedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
            }
        }
        QSignalSpy removed(&store, &MessageStore::rowRemoved);
        QSignalSpy changed(&store, &MessageStore::rowChanged);
        // Within the page's span, m90 and m91 are absent from the page and so are removed, m100
        // differs and is replaced, and m116, being newer than the page, stays.
        QVERIFY(!store.mergeLatestPage(C1(), page, true, QStringLiteral("m66")));
        QStringList expected = range(51, 116);
        expected.removeAll(QStringLiteral("m90"));
        expected.removeAll(QStringLiteral("m91"));
        QCOMPARE(ids(store), expected);
        QCOMPARE(removed.size(), 2);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(store.find(C1(), QStringLiteral("m100"))->content, QStringLiteral("edited while away"));
        // The page brought no new rows, so the fourth insert is the live append of m116.
        QCOMPARE(inserted.size(), 4);
        verifyIndex(store);

        // A page that shares nothing (a long gap) replaces the list as an opening would.
        QVERIFY(store.mergeLatestPage(C1(), messages(messageRange(C1(), 200, 249)), true,
                                      QStringLiteral("m200")));
        QCOMPARE(ids(store), range(200, 249));
        QCOMPARE(store.oldestId(C1()), QStringLiteral("m200"));
        // With no id in common the page replaces the whole list: listReplaced fires once, and the
        // cursors come from the page.
        QCOMPARE(replaced.size(), 1);
        verifyIndex(store);

        // A channel without a list takes the page.
        QVERIFY(store.mergeLatestPage(
            QStringLiteral("c3"), messages(messageRange(QStringLiteral("c3"), 1, 2)), false, std::nullopt));
        // c3 had no list, so the page becomes its list and the call returns true.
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
        // Setting the same value twice signals only once.
        QCOMPARE(state.size(), 1);
        QVERIFY(store.loading(C1()));

        QSignalSpy pending(&store, &MessageStore::pendingJumpTargetChanged);
        QSignalSpy jumpLoading(&store, &MessageStore::jumpLoadingChanged);
        const JumpTarget target{QStringLiteral("s1"), C1(), QStringLiteral("m5"),
                                JumpTarget::Source::Notification};
        store.queueJumpTarget(target);
        store.queueJumpTarget(target); // same target while the jump runs: nothing
        QCOMPARE(pending.size(), 1);
        // The first queued target also turns jump loading on, once.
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
        // Clears lists, reply targets, the pending jump, the highlight and jump loading, and emits
        // storeReset once.
        store.reset();
        QCOMPARE(reset.size(), 1);
        QVERIFY(!store.hasList(C1()));
        QVERIFY(!store.pendingJumpTarget());
        QVERIFY(!store.replyTarget(C1()));
        QVERIFY(store.highlightedMessageId().isEmpty());
        QVERIFY(!store.jumpLoading());
    }
};

// The store needs no window, so the test runs under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestMessageStore)
#include "tst_message_store.moc"
