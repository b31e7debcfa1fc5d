// TimelineModel over one channel of MessageStore: fine-grained row signals (checked by
// QAbstractItemModelTester as well) and the roles a row draws.

#include "FakeMessageTransport.h"
#include "i18n/Localisation.h"
#include "i18n/TextDictionary.h"
#include "notifications/UnreadStore.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The channel id the Fixture model is bound to; a message carrying any other channel id stays out
// of its rows.
QString C1()
{
    return QStringLiteral("c1");
}
// One of only two ids the Fixture mention lookup resolves; any other id gets std::nullopt, so its
// mention has no label from the lookup.
QString uid()
{
    return QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
}
// Resolves to a label and colour holding markup characters, used by rolesOfARow to check that
// neither is passed through into the rich text.
QString oddUid()
{
    return QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000e");
}

// Members are built in declaration order, so the model gets its store and unread store before the
// tester attaches; the tester then checks every signal the model emits against the item-model
// rules and reports breaches as QtTest failures.
struct Fixture
{
    MessageStore store;
    UnreadStore unread;
    TimelineModel model{&store, &unread};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    Fixture()
    {
        // With currentUserId returning "me", OwnRole is true only for rows whose author id is
        // "me".
        TimelineRowContext context;
        context.currentUserId = [] { return QStringLiteral("me"); };
        context.mentions.userFallback = QStringLiteral("mention");
        // The MentionKind argument is ignored: both lookups are made by id alone.
        context.mentions.lookup = [](MentionKind, const QString &id) -> std::optional<MentionLabel> {
            if (id == uid())
                return MentionLabel{QStringLiteral("Alice"), QStringLiteral("#00ff00")};
            if (id == oddUid()) // a label and colour that must not pass as markup
                return MentionLabel{QStringLiteral("<i>Eve</i>"), QStringLiteral("#fff\"><u>x")};
            return std::nullopt;
        };
        model.setContext(context);
        // Set after the context, so the rows this model builds for c1 use the context above.
        model.setChannelId(C1());
    }
    // Reads one role of one row in the single column of this list model.
    QVariant at(int row, int role) const { return model.data(model.index(row), role); }
};

// Messages of one author `seconds` apart.
QJsonArray spaced(int first, int last, int seconds, const QString &author = QStringLiteral("bob"))
{
    // The loop is inclusive, so spaced(21, 21, 60) yields one message and first > last yields an
    // empty array.
    QJsonArray out;
    // Message i is stamped 2026-01-01 00:00 UTC plus i * seconds, so ids and times rise together:
    // spaced(11, 20, 60) gives m11 at 00:11:00 up to m20 at 00:20:00.
    for (int i = first; i <= last; ++i)
        out.append(messageJson(
            QStringLiteral("m%1").arg(i), C1(), author,
            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * seconds).toString(Qt::ISODate)));
    return out;
}

} // namespace

class TestTimelineModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("TZ", "UTC"); } // days are read on the local calendar

    void olderPageAtFrontLiveAtEnd()
    {
        Fixture f;
        // A page of m11..m20 with more to load and m11 as the oldest id; one author 60 s apart
        // makes a single group, so only row 0 shows a header.
        f.store.setMessages(C1(), messages(spaced(11, 20, 60)), true, QStringLiteral("m11"));
        QCOMPARE(f.model.rowCount(), 10);
        QCOMPARE(f.at(0, TimelineModel::ShowHeaderRole).toBool(), true);
        QCOMPARE(f.at(1, TimelineModel::ShowHeaderRole).toBool(), false);

        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);

        // Older page: rows 0..9 inserted at the front; the former first row now continues
        // the group of the page's last row, and only it is told.
        f.store.prependMessages(C1(), messages(spaced(1, 10, 60)), false, std::nullopt);
        // rowsInserted carries parent, first and last, so one signal covering 0..9 means the ten
        // older messages came in as one block.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 9);
        // m11, now at row 10, follows m10 of the same author 60 s earlier, so its header goes away
        // and a dataChanged for that one row is the only update sent.
        QCOMPARE(f.at(10, TimelineModel::ShowHeaderRole).toBool(), false);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 10);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 10);

        // Live message: one row at the end, nothing else touched, no reset.
        f.store.appendMessage(message(spaced(21, 21, 60).at(0).toObject()));
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.at(1).at(1).toInt(), 20);
        QCOMPARE(inserted.at(1).at(2).toInt(), 20);
        // Still one dataChanged: m21 continues the group of m20, so no existing row needed
        // telling.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(f.at(20, TimelineModel::IdRole).toString(), QStringLiteral("m21"));

        // Another channel's live message does not reach this model.
        f.store.appendMessage(message(messageJson("x", "c2", "bob", "2026-01-01T00:00:00Z")));
        // No new rowsInserted: the c2 message is filtered out by channel id.
        QCOMPARE(inserted.size(), 2);
    }

    void editAndReactionChangeOneRow()
    {
        Fixture f;
        f.store.setMessages(C1(), messages(spaced(1, 5, 60)), false, std::nullopt);
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        // m3, which sits at row 2 of the five rows.
        QJsonObject edited = spaced(3, 3, 60).at(0).toObject();
        edited["content"] = "new text";
        edited["editedAt"] = "2026-01-02T00:00:00Z";
        f.store.updateMessage(message(edited));
        // The row itself, and the next row's header (the author may have changed).
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 2);
        // The neighbour's update names only the header and separator roles, so its own content is
        // not marked as changed.
        QCOMPARE(changed.at(1).at(2).value<QList<int>>(),
                 (QList<int>{TimelineModel::ShowHeaderRole, TimelineModel::DaySeparatorRole}));
        QVERIFY(f.at(2, TimelineModel::EditedRole).toBool());
        QCOMPARE(f.at(2, TimelineModel::ContentRole).toString(), QStringLiteral("new text"));
    }

    void deleteUpdatesFollowingHeader()
    {
        Fixture f;
        QJsonArray list = spaced(1, 3, 60);
        QJsonObject other = list.at(1).toObject();
        // Rows become bob, carol, bob, so m3 opens a group of its own after carol's message.
        other["authorId"] = "carol";
        list[1] = other;
        f.store.setMessages(C1(), messages(list), false, std::nullopt);
        QCOMPARE(f.at(2, TimelineModel::ShowHeaderRole).toBool(), true);
        QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
        f.store.deleteMessage(C1(), QStringLiteral("m2"));
        QCOMPARE(removed.size(), 1);
        // After m2 goes, m3 moves to row 1 and follows m1 of bob 120 s earlier, so it joins that
        // group and its header goes away.
        QCOMPARE(f.at(1, TimelineModel::ShowHeaderRole).toBool(), false);
    }

    void rolesOfARow()
    {
        Fixture f;
        QJsonObject row =
            messageJson("r1", C1(), "me", "2026-01-01T10:00:00Z", "  hi <@" + uid() + "> there ");
        row["pinnedAt"] = "2026-01-01T11:00:00Z";
        row["authorDisplayName"] = "zoe";
        row["replyTo"] = QJsonObject{{"authorId", "bob"},
                                     {"authorDisplayName", "Bob"},
                                     {"content", "see   <@" + uid() + ">\n" + QString(100, u'x')},
                                     {"isDeleted", false}};
        // Content of blanks only, which HasTextRole treats as no text.
        QJsonObject deletedReply = messageJson("r2", C1(), "bob", "2026-01-01T10:01:00Z", "   ");
        deletedReply["replyTo"] = QJsonObject{
            {"authorId", "x"}, {"authorDisplayName", "X"}, {"content", "gone"}, {"isDeleted", true}};
        f.store.setMessages(C1(), messages(QJsonArray{row, deletedReply}), false, std::nullopt);

        QVERIFY(f.at(0, TimelineModel::OwnRole).toBool());
        QVERIFY(!f.at(1, TimelineModel::OwnRole).toBool());
        QVERIFY(f.at(0, TimelineModel::PinnedRole).toBool());
        // Taken from the display name "zoe" and upper-cased, not from the author id "me".
        QCOMPARE(f.at(0, TimelineModel::AvatarLetterRole).toString(), QStringLiteral("Z"));
        QVERIFY(f.at(0, TimelineModel::HasTextRole).toBool());
        QVERIFY(!f.at(1, TimelineModel::HasTextRole).toBool());
        const QVariantList segments = f.at(0, TimelineModel::SegmentsRole).toList();
        // The content splits into text, mention, text; the middle piece carries the resolved label
        // and colour.
        QCOMPARE(segments.size(), 3);
        QCOMPARE(segments.at(1).toMap().value("kind").toString(), QStringLiteral("mention"));
        QCOMPARE(segments.at(1).toMap().value("text").toString(), QStringLiteral("Alice"));
        QCOMPARE(segments.at(1).toMap().value("color").toString(), QStringLiteral("#00ff00"));
        // Rich text escapes what the user typed and colours the mention.
        QJsonObject markup =
            messageJson("r3", C1(), "bob", "2026-01-01T10:02:00Z", "<b>x</b> & <@" + uid() + ">\nnext");
        f.store.appendMessage(message(markup));
        // The typed tags and ampersand are escaped, the mention becomes a styled span with the
        // lookup's colour, and the line break becomes <br>.
        QCOMPARE(f.at(2, TimelineModel::ContentHtmlRole).toString(),
                 QStringLiteral(
                     "&lt;b&gt;x&lt;/b&gt; &amp; <span style=\"color:#00ff00; background-color:#2b2f4a; "
                     "font-weight:600\">@Alice</span><br>next"));
        // What the row's text item shows: StyledText only for rows with mentions or the edited
        // mark, with the user's text escaped, blanks and line breaks kept; plain text as it is.
        QVERIFY(f.at(2, TimelineModel::ContentStyledRole).toBool());
        QCOMPARE(f.at(2, TimelineModel::ContentTextRole).toString(),
                 QStringLiteral(
                     "&lt;b&gt;x&lt;/b&gt; &amp; <b><font color=\"#00ff00\">@Alice</font></b><br>next"));
        // The plain form keeps the typed characters and the line break as they are and writes the
        // mention as @ plus its label.
        QCOMPARE(f.at(2, TimelineModel::PlainContentRole).toString(),
                 QStringLiteral("<b>x</b> & @Alice\nnext"));
        QJsonObject plain = messageJson("r4", C1(), "bob", "2026-01-01T10:03:00Z", "a <b>  b</b>\n c");
        QJsonObject edited =
            messageJson("r5", C1(), "bob", "2026-01-01T10:04:00Z", "a \"q\"  b\n c <@" + oddUid() + ">");
        edited["editedAt"] = "2026-01-01T10:05:00Z";
        f.store.appendMessage(message(plain));
        f.store.appendMessage(message(edited));
        // Row 3 has neither mention nor edited mark, so it is not styled and its text is passed
        // through unchanged, tag-like text included.
        QVERIFY(!f.at(3, TimelineModel::ContentStyledRole).toBool());
        QCOMPARE(f.at(3, TimelineModel::ContentTextRole).toString(), QStringLiteral("a <b>  b</b>\n c"));
        QCOMPARE(f.at(3, TimelineModel::PlainContentRole).toString(), QStringLiteral("a <b>  b</b>\n c"));
        QVERIFY(f.at(4, TimelineModel::ContentStyledRole).toBool());
        // Quotes become &quot;, in a run of two blanks the second becomes &nbsp;, a blank opening
        // a line becomes &nbsp;, and the markup-laden label is escaped; the lookup's colour, which
        // holds a quote, is not used and #8c96ff appears instead.
        QCOMPARE(f.at(4, TimelineModel::ContentTextRole).toString(),
                 QStringLiteral("a &quot;q&quot; &nbsp;b<br>&nbsp;c <b><font "
                                "color=\"#8c96ff\">@&lt;i&gt;Eve&lt;/i&gt;</font></b>"));
        QVERIFY(f.at(0, TimelineModel::HasReplyRole).toBool());
        QCOMPARE(f.at(0, TimelineModel::ReplyAuthorRole).toString(), QStringLiteral("Bob"));
        const QString preview = f.at(0, TimelineModel::ReplyPreviewRole).toString();
        // The quoted content has its blanks collapsed, its mention resolved and its line break
        // turned into a blank, then is cut to 72 characters in all: "see @Alice " plus x's.
        QCOMPARE(preview.size(), 72);
        QVERIFY(preview.startsWith(QStringLiteral("see @Alice xxx")));
        QVERIFY(f.at(1, TimelineModel::ReplyDeletedRole).toBool());
        // A deleted reply shows no preview even though its content "gone" is still present.
        QVERIFY(f.at(1, TimelineModel::ReplyPreviewRole).toString().isEmpty());
    }

    // Which rows a day separator stands above, and how an older page, an edit and a delete
    // move it: each time the one row whose neighbour changed is told.
    void daySeparators()
    {
        Fixture f;
        const QJsonArray rows{
            messageJson("a", C1(), "bob", "2026-01-01T10:00:00Z"),    // first row: none
            messageJson("b", C1(), "bob", "2026-01-01T23:59:00Z"),    // same day, a new group (gap)
            messageJson("c", C1(), "bob", "2026-01-02T00:01:00Z"),    // after midnight: two minutes later
            messageJson("d", C1(), "carol", "2026-01-02T00:02:00Z"),  // same day, another author
            messageJson("d2", C1(), "carol", "2026-01-02T00:03:00Z"), // continues the group
            messageJson("e", C1(), "carol", "2026-01-05T12:00:00Z"),  // days later
            messageJson("f", C1(), "carol", "soon"),                  // no time: none
            messageJson("g", C1(), "carol", "2026-01-05T12:01:00Z"),  // after a row without time
        };
        f.store.setMessages(C1(), messages(rows), true, QStringLiteral("a"));
        // Indexed by row of the list above; only c (Jan 2) and e (Jan 5) open a new day, while f,
        // whose time cannot be read, and g after it carry none.
        const QList<bool> separators{false, false, true, false, false, true, false, false};
        // d2 is the only row without a header: it follows d of the same author one minute later on
        // the same day.
        const QList<bool> headers{true, true, true, true, false, true, true, true};
        for (int row = 0; row < rows.size(); ++row) {
            QCOMPARE(f.at(row, TimelineModel::DaySeparatorRole).toBool(), separators.at(row));
            // A group never crosses a separator, though "c" follows "b" of its author within minutes.
            QCOMPARE(f.at(row, TimelineModel::ShowHeaderRole).toBool(), headers.at(row));
        }

        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        // An older page from the day before: the former first row now opens a day.
        f.store.prependMessages(C1(),
                                messages(QJsonArray{messageJson("z", C1(), "bob", "2025-12-31T12:00:00Z")}),
                                false, std::nullopt);
        // a, now row 1, is the first message of 2026-01-01 after z of 2025-12-31, so it gains a
        // separator and is the one row told.
        QVERIFY(f.at(1, TimelineModel::DaySeparatorRole).toBool());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
        QVERIFY(changed.at(0).at(2).value<QList<int>>().contains(TimelineModel::DaySeparatorRole));

        // Deleting "c": "d" now follows "b" of the day before.
        changed.clear();
        f.store.deleteMessage(C1(), QStringLiteral("c"));
        // With c gone, rows are z, a, b, d, so d moves to row 3.
        QCOMPARE(f.at(3, TimelineModel::IdRole).toString(), QStringLiteral("d"));
        // d now follows b of Jan 1, so it opens Jan 2 itself; its header was already shown for the
        // change of author, so only the separator changes.
        QVERIFY(f.at(3, TimelineModel::DaySeparatorRole).toBool());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 3);
        QVERIFY(changed.at(0).at(2).value<QList<int>>().contains(TimelineModel::DaySeparatorRole));

        // A live message of the same day as the last row carries none.
        f.store.appendMessage(message(messageJson("h", C1(), "carol", "2026-01-05T18:00:00Z")));
        // h at 18:00 follows g at 12:01 on the same day.
        QVERIFY(!f.at(f.model.rowCount() - 1, TimelineModel::DaySeparatorRole).toBool());
    }

    // Conversations name an answered invite instead of quoting its code.
    void conversationReplyToInvite()
    {
        // The first text set gives the English strings and the second the Turkish ones, as the two
        // language checks below show.
        TextDictionary dictionary = TextDictionary::fromJson(R"({"inviteModal.kicker":"Server invite"})",
                                                             R"({"inviteModal.kicker":"Sunucu daveti"})");
        i18n::setDictionary(&dictionary);
        MessageStore store;
        // Built without an unread store, which this test does not need.
        TimelineModel model(&store);
        TimelineRowContext context;
        context.flavour = TimelineFlavour::conversation();
        model.setContext(context);
        model.setChannelId(C1());
        const auto replyTo = [](const QString &id, const QString &content) {
            QJsonObject row = messageJson(id, C1(), "bob", "2026-01-01T10:00:00Z", "ok");
            row["replyTo"] = QJsonObject{{"authorId", "ann"},
                                         {"authorDisplayName", "Ann"},
                                         {"content", content},
                                         {"isDeleted", false}};
            return row;
        };
        store.setMessages(
            C1(),
            messages(QJsonArray{replyTo("i", "  parlora-invite: AbC123 "), replyTo("t", "parlora-invite:   "),
                                replyTo("p", "plain   words")}),
            false, std::nullopt);
        const auto preview = [&](int row) {
            return model.data(model.index(row), TimelineModel::ReplyPreviewRole);
        };
        QString language = QStringLiteral("tr");
        // The source reads `language` by reference, so changing that variable alone switches the
        // language on the next data() call without touching the model.
        i18n::setPreferenceSource([&language] { return language; }, this);
        QCOMPARE(preview(0).toString(), QStringLiteral("Sunucu daveti"));
        language = QStringLiteral("en");
        QCOMPARE(preview(0).toString(), QStringLiteral("Server invite"));
        QCOMPARE(preview(1).toString(), QStringLiteral("parlora-invite:")); // a blank code is no invite
        QCOMPARE(preview(2).toString(), QStringLiteral("plain words"));
        i18n::clearPreferenceSource(this);
        // The dictionary is a local of this test, so its pointer and the preference source are
        // cleared before the test returns.
        i18n::setDictionary(nullptr);
    }

    void unreadMarksAndHighlightFollowStores()
    {
        Fixture f;
        f.store.setMessages(C1(), messages(spaced(1, 4, 60)), false, std::nullopt);
        QVERIFY(!f.at(2, TimelineModel::UnreadRecentRole).toBool());
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        ReadState state;
        state.channelId = C1();
        state.unreadCount = 2;
        state.firstUnreadMessageId = QStringLiteral("m3");
        // The first unread time is taken from the stored m3 at row 2, so it matches that row
        // exactly.
        state.firstUnreadAt = f.store.at(C1(), 2)->createdAt;
        f.unread.applySnapshot(state);
        // One dataChanged naming only UnreadRecentRole for the whole snapshot.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{TimelineModel::UnreadRecentRole});
        QVERIFY(!f.at(1, TimelineModel::UnreadRecentRole).toBool());
        QVERIFY(f.at(2, TimelineModel::UnreadRecentRole).toBool());
        // Rows from the first unread message on are marked; row 1 before it is not.
        QVERIFY(f.at(3, TimelineModel::UnreadRecentRole).toBool());

        changed.clear();
        f.store.setHighlightedMessageId(QStringLiteral("m2"));
        f.store.setHighlightedMessageId(QStringLiteral("m4"));
        // Moving the highlight sends the old row's off and the new row's on as separate signals.
        QCOMPARE(changed.size(), 3); // m2 on; m2 off and m4 on
        QVERIFY(f.at(3, TimelineModel::HighlightedRole).toBool());
        QVERIFY(!f.at(1, TimelineModel::HighlightedRole).toBool());
    }

    // The open channel loaded again: the rows the new list still holds stay (with their
    // delegates and persistent indexes), the rest leave and arrive row by row; a list that
    // shares nothing with the one shown resets the model.
    void reloadKeepsTheRowsItStillHolds_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("after");
        // 0 means no persistent index is taken for that row.
        QTest::addColumn<int>("followed"); // the message a persistent index follows
        QTest::addColumn<bool>("resets");
        QTest::newRow("same page") << QList<int>{1, 2, 3, 4} << QList<int>{1, 2, 3, 4} << 3 << false;
        // m4..m6 stay while m1..m3 leave and m7 arrives, so the index on m5 moves from row 4 to
        // row 1 without a reset.
        QTest::newRow("latest page after older ones")
            << QList<int>{1, 2, 3, 4, 5, 6} << QList<int>{4, 5, 6, 7} << 5 << false;
        // m3 leaves, m9 comes in its place and m6 is appended; m4 keeps its identity across the
        // change.
        QTest::newRow("deleted and new between")
            << QList<int>{1, 2, 3, 4, 5} << QList<int>{1, 2, 9, 4, 5, 6} << 4 << false;
        // A reordering of the same messages still keeps rows rather than resetting.
        QTest::newRow("out of order") << QList<int>{1, 2, 3} << QList<int>{3, 1, 2} << 2 << false;
        QTest::newRow("nothing shared") << QList<int>{1, 2, 3} << QList<int>{7, 8} << 0 << true;
    }
    void reloadKeepsTheRowsItStillHolds()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        QFETCH(int, followed);
        QFETCH(bool, resets);
        const auto list = [](const QList<int> &numbers) {
            QJsonArray json;
            for (int n : numbers)
                json.append(spaced(n, n, 60).at(0));
            return messages(json);
        };
        Fixture f;
        f.store.setMessages(C1(), list(before), false, std::nullopt);
        const QPersistentModelIndex kept =
            followed ? QPersistentModelIndex(f.model.index(int(before.indexOf(followed))))
                     : QPersistentModelIndex();
        QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);

        f.store.setMessages(C1(), list(after), false, std::nullopt);
        QCOMPARE(reset.size(), resets ? 1 : 0);
        QStringList shown, expected;
        for (int row = 0; row < f.model.rowCount(); ++row)
            shown << f.at(row, TimelineModel::IdRole).toString();
        for (int n : after)
            expected << QStringLiteral("m%1").arg(n);
        QCOMPARE(shown, expected);
        if (followed) {
            QVERIFY(kept.isValid());
            // The persistent index still points at the same message after the reload moved or kept
            // its row.
            QCOMPARE(kept.data(TimelineModel::IdRole).toString(), QStringLiteral("m%1").arg(followed));
        }
    }

    void switchingChannelAndSignOutReset()
    {
        Fixture f;
        // Loaded with more to fetch and m1 as the oldest id, which is what hasMore reports.
        f.store.setMessages(C1(), messages(spaced(1, 3, 60)), true, QStringLiteral("m1"));
        QVERIFY(f.model.hasMore());
        f.model.setChannelId(QStringLiteral("c2"));
        // c2 has no messages in the store, so the model shows none.
        QCOMPARE(f.model.rowCount(), 0);
        f.model.setChannelId(C1());
        // Switching back shows c1's three messages again, since the store kept them while c2 was
        // shown.
        QCOMPARE(f.model.rowCount(), 3);
        f.store.reset();
        QCOMPARE(f.model.rowCount(), 0);
        // After the store reset there are no rows and nothing more to load.
        QVERIFY(!f.model.hasMore());
    }
};

QTEST_GUILESS_MAIN(TestTimelineModel)
#include "tst_timeline_model.moc"
