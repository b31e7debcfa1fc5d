// The channel list as one flat model: the rows of a small server with slots, targets and
// collapsed categories, the per-row facts, and store changes arriving as fine-grained row
// signals (never a reset) under QAbstractItemModelTester.

#include "ChannelListFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Counts the model's change signals between two checks.
struct ChangeLog
{
    // The spies start counting when the log is constructed, so it must be created before the
    // change under test.
    explicit ChangeLog(QAbstractItemModel *model)
        : reset(model, &QAbstractItemModel::modelReset), inserted(model, &QAbstractItemModel::rowsInserted),
          removed(model, &QAbstractItemModel::rowsRemoved), changed(model, &QAbstractItemModel::dataChanged)
    {
    }
    // "inserted 3-4", "removed 2-2", "changed 1-1", grouped by kind in order of arrival.
    static QStringList ranges(const QSignalSpy &spy, const char *what, bool indexes)
    {
        QStringList out;
        for (const QList<QVariant> &args : spy) {
            // rowsInserted and rowsRemoved carry (parent, first, last) as plain ints at 1 and 2.
            // dataChanged carries (topLeft, bottomRight, roles), so its rows come from the index
            // arguments at 0 and 1.
            const int first = indexes ? args.at(0).toModelIndex().row() : args.at(1).toInt();
            const int last = indexes ? args.at(1).toModelIndex().row() : args.at(2).toInt();
            out << QStringLiteral("%1 %2-%3").arg(QLatin1String(what)).arg(first).arg(last);
        }
        return out;
    }
    QStringList all()
    {
        // The result lists every insertion, then every removal, then every change, so it preserves
        // arrival order within a kind but not across kinds.
        return ranges(inserted, "inserted", false) + ranges(removed, "removed", false) +
               ranges(changed, "changed", true);
    }
    void clear()
    {
        // Clearing all four spies makes the next check see only the signals of the following step.
        reset.clear();
        inserted.clear();
        removed.clear();
        changed.clear();
    }
    QSignalSpy reset, inserted, removed, changed;
};

} // namespace

class TstChannelListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChannelListFixture> f;
    // The tester watches f->model throughout each test and reports model-contract violations as
    // QtTest failures.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Rows are addressed by labels such as "channel general" or "slot top 3", which the fixture's
    // row() turns into a row number.
    QVariant at(const QString &row, ChannelListModel::Roles role) const
    {
        return f->model.index(f->row(row)).data(role);
    }

private slots:
    void init()
    {
        // Each test function gets a fresh fixture, so collapse state, participants and counts
        // never carry over from an earlier test.
        f = std::make_unique<ChannelListFixture>();
        tester = std::make_unique<QAbstractItemModelTester>(
            &f->model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    void cleanup()
    {
        // The tester holds a pointer to f->model, so it is destroyed before the fixture that owns
        // the model.
        tester.reset();
        f.reset();
    }

    void rows_data()
    {
        QTest::addColumn<QStringList>("collapsed");
        QTest::addColumn<QStringList>("expected");

        // Four top-level items, general, alpha, lounge and beta, give five top slots (0 to 4).
        // Alpha's two channels give alpha slots 0 to 2.
        const QStringList head{"slot top 0", "channel general", "slot top 1", "category alpha"};
        const QStringList alpha{"slot alpha 0", "channel a-text", "slot alpha 1", "channel a-voice",
                                "slot alpha 2"};
        const QStringList middle{"slot top 2", "channel lounge", "slot top 3", "category beta"};
        // An empty category still offers its slot 0.
        const QStringList beta{"slot beta 0"};
        const QStringList tail{"slot top 4"};

        QTest::newRow("all expanded") << QStringList() << head + alpha + middle + beta + tail;
        // Collapsing drops alpha's five inner rows but keeps its category row, and the top slots
        // keep their numbers.
        QTest::newRow("alpha collapsed") << QStringList{"alpha"} << head + middle + beta + tail;
        QTest::newRow("both collapsed") << QStringList{"alpha", "beta"} << head + middle + tail;
    }

    void rows()
    {
        QFETCH(QStringList, collapsed);
        QFETCH(QStringList, expected);
        for (const QString &id : collapsed)
            f->model.toggleCollapsed(id);
        QCOMPARE(f->rows(), expected);
        for (const QString &id : collapsed)
            QVERIFY(at(QStringLiteral("category ") + id, ChannelListModel::CollapsedRole).toBool());

        // Depth and the category a row lies in.
        QCOMPARE(at("channel general", ChannelListModel::DepthRole).toInt(), 0);
        QCOMPARE(at("category alpha", ChannelListModel::DepthRole).toInt(), 0);
        QCOMPARE(at("channel lounge", ChannelListModel::VoiceRole).toBool(), true);
        // a-voice and slot alpha 1 exist only while alpha is expanded.
        if (!collapsed.contains("alpha")) {
            QCOMPARE(at("channel a-voice", ChannelListModel::DepthRole).toInt(), 1);
            QCOMPARE(at("channel a-voice", ChannelListModel::CategoryIdRole).toString(), "alpha");
            QCOMPARE(at("slot alpha 1", ChannelListModel::TargetCategoryIdRole).toString(), "alpha");
        }
        // topLevelCount counts items, not slots, so it stays at 4 whichever categories are
        // collapsed.
        QCOMPARE(f->model.topLevelCount(), 4);
    }

    // A slot targets itself, a channel targets the slot just above it, a category targets the slot
    // after its last channel and a participant row targets its channel's slot. The "no row" case
    // expects nothing.
    void targets_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("target"); // empty: none

        QTest::newRow("slot: its own") << "slot top 3"
                                       << "top 3";
        QTest::newRow("slot in a category") << "slot alpha 1"
                                            << "alpha 1";
        QTest::newRow("top-level channel: the slot before it") << "channel lounge"
                                                               << "top 2";
        QTest::newRow("first channel of a category") << "channel a-text"
                                                     << "alpha 0";
        QTest::newRow("second channel of a category") << "channel a-voice"
                                                      << "alpha 1";
        QTest::newRow("category: the end of its channels") << "category alpha"
                                                           << "alpha 2";
        QTest::newRow("empty category") << "category beta"
                                        << "beta 0";
        QTest::newRow("participant: the slot before its channel") << "participant lounge u1"
                                                                  << "top 2";
        QTest::newRow("no row") << ""
                                << "";
    }

    void targets()
    {
        QFETCH(QString, row);
        QFETCH(QString, target);
        // The participant is added in every row so that "participant lounge u1" exists.
        // Participant rows are not slots, so slot indices stay the same.
        f->voice.upsertChannelParticipant("lounge", ChannelListFixture::participant("u1"));
        // The row number is looked up after the upsert, so it accounts for the added participant
        // row. An empty label passes -1.
        const std::optional<InsertTarget> found = f->model.targetAt(row.isEmpty() ? -1 : f->row(row));
        // The found target is formatted as "top N" or "<categoryId> N", matching the expected
        // column.
        const QString text = found ? QStringLiteral("%1 %2")
                                         .arg(found->scope == InsertTarget::TopLevel ? QStringLiteral("top")
                                                                                     : found->categoryId)
                                         .arg(found->index)
                                   : QString();
        QCOMPARE(text, target);
    }

    void channelFacts()
    {
        ChangeLog log(&f->model);
        const int general = f->row("channel general");

        // Unread: a count above 0 on a channel that is not the active one; one row changes.
        f->store.setActiveChannel("a-text");
        // This drops the signals caused by switching the active channel, so only the increment's
        // signals are compared.
        log.clear();
        f->unread.incrementFromMessage("general", "m1", "2026-01-01T00:00:00Z");
        // Exactly one dataChanged, covering only general's row.
        QCOMPARE(log.all(), QStringList{QStringLiteral("changed %1-%1").arg(general)});
        QVERIFY(at("channel general", ChannelListModel::UnreadRole).toBool());
        // The active channel reports no unread even though its count was not cleared.
        f->store.setActiveChannel("general");
        QVERIFY(!at("channel general", ChannelListModel::UnreadRole).toBool());
        QVERIFY(at("channel general", ChannelListModel::ActiveRole).toBool());
        // With the count cleared, general stays read after it stops being active.
        f->unread.clearCount("general");
        f->store.setActiveChannel("a-text");
        QVERIFY(!at("channel general", ChannelListModel::UnreadRole).toBool());

        // Mention badges from the notification center, "99+" above 99.
        log.clear();
        ChannelTagCounts counts;
        // 100 shows as "99+", 99 shows as "99", and a channel without a count shows an empty
        // badge.
        counts.counts = {{"general", 100}, {"a-text", 99}};
        f->notifications.applyCountsSnapshot(0, counts);
        QCOMPARE(at("channel general", ChannelListModel::MentionBadgeRole).toString(), "99+");
        QCOMPARE(at("channel a-text", ChannelListModel::MentionBadgeRole).toString(), "99");
        QCOMPARE(at("channel lounge", ChannelListModel::MentionBadgeRole).toString(), "");
        QCOMPARE(log.reset.size(), 0);
        QCOMPARE(log.inserted.size() + log.removed.size(), 0);
        // One dataChanged for each of the two channels in the snapshot. Lounge has no count and
        // gets no signal.
        QCOMPARE(log.changed.size(), 2);
        f->notifications.markChannelNotificationsAsRead("general");
        QCOMPARE(at("channel general", ChannelListModel::MentionBadgeRole).toString(), "");
        QCOMPARE(log.reset.size(), 0);
    }

    void participants()
    {
        ChangeLog log(&f->model);
        const int lounge = f->row("channel lounge");

        // A participant joins: one row under the channel, the channel's count changes.
        f->voice.upsertChannelParticipant("lounge", ChannelListFixture::participant("u1"));
        // The participant row is inserted directly under lounge, and lounge's own row changes for
        // its participant count.
        QCOMPARE(log.all(), (QStringList{QStringLiteral("inserted %1-%1").arg(lounge + 1),
                                         QStringLiteral("changed %1-%1").arg(lounge)}));
        QCOMPARE(at("channel lounge", ChannelListModel::ParticipantCountRole).toInt(), 1);

        // Speaking participants come first; muted or locally muted speakers do not.
        f->voice.upsertChannelParticipant("lounge", ChannelListFixture::participant("u2", false));
        f->voice.upsertChannelParticipant("lounge", ChannelListFixture::participant("u3", true, true));
        f->voice.upsertChannelParticipant("lounge", ChannelListFixture::participant("u4", true));
        f->voice.upsertChannelParticipant("lounge", ChannelListFixture::participant("u5", true));
        f->voice.setLocallyMuted("u5", true);
        // u4 leads and the others follow in the order they joined. Slot top 3 comes right after
        // the last participant row, because participants sit between a channel and its next slot.
        const QStringList expected{"channel lounge",
                                   "participant lounge u4",
                                   "participant lounge u1",
                                   "participant lounge u2",
                                   "participant lounge u3",
                                   "participant lounge u5",
                                   "slot top 3"};
        QCOMPARE(f->rows().mid(lounge, expected.size()), expected);
        // Not connected to this channel: no details.
        QVERIFY(!at("participant lounge u4", ChannelListModel::SpeakingRole).toBool());
        QVERIFY(!at("participant lounge u3", ChannelListModel::MicOffRole).toBool());

        // Leaving removes just that row.
        log.clear();
        // The row number is read before removal, because the label no longer resolves afterwards.
        const int u2 = f->row("participant lounge u2");
        f->voice.removeChannelParticipant("lounge", "u2");
        QCOMPARE(log.removed.size(), 1);
        // Argument 1 of rowsRemoved is the first removed row.
        QCOMPARE(log.removed.first().at(1).toInt(), u2);
        QCOMPARE(log.inserted.size(), 0);
        QCOMPARE(log.reset.size(), 0);
        // Five participants joined and u2 left, leaving 4.
        QCOMPARE(at("channel lounge", ChannelListModel::ParticipantCountRole).toInt(), 4);
    }

    void connectedChannel()
    {
        // The user's session is in Lounge: the live list, details and the "Connected" mark
        // while Lounge is not the active channel.
        ServerMember member;
        member.userId = "u2";
        member.displayName = "Member Two";
        member.isMuted = true;
        member.isBot = true;
        member.avatarUrl = "https://example.com/u2.png";
        // The member record supplies u2's mute, bot and avatar facts used by the participant rows
        // below.
        f->store.setMembers("srv", {member});
        // This URL is used for the session user's own participant row.
        f->model.setOwnAvatarUrl("https://example.com/me.png");
        f->voice.setActiveChannel("lounge");
        VoiceParticipantEntry own = ChannelListFixture::participant(ChannelListFixture::kUser);
        VoiceParticipantEntry other = ChannelListFixture::participant("u2", true);
        other.isScreenSharing = true;
        // These two entries form the live participant list of the connected channel.
        f->voice.setParticipants({own, other});
        f->voice.setDeafened(true);

        QVERIFY(at("channel lounge", ChannelListModel::ConnectedRole).toBool());
        const QString ownRow = QStringLiteral("participant lounge ") + ChannelListFixture::kUser;
        QCOMPARE(at(ownRow, ChannelListModel::AvatarUrlRole).toString(), "https://example.com/me.png");
        QVERIFY(at(ownRow, ChannelListModel::DeafenedRole).toBool());
        QVERIFY(at(ownRow, ChannelListModel::DetailsRole).toBool());
        // The server mute wins over the participant's own microphone state.
        QVERIFY(at("participant lounge u2", ChannelListModel::ServerMutedRole).toBool());
        QVERIFY(!at("participant lounge u2", ChannelListModel::MicOffRole).toBool());
        QVERIFY(at("participant lounge u2", ChannelListModel::IsBotRole).toBool());
        QCOMPARE(at("participant lounge u2", ChannelListModel::AvatarUrlRole).toString(),
                 "https://example.com/u2.png");
        // LIVE follows the participant's isScreenSharing flag.
        QVERIFY(at("participant lounge u2", ChannelListModel::LiveRole).toBool());

        // The LIVE badge makes the share the viewed one, and clears it again.
        f->model.toggleScreenShare("u2");
        // The model forwards the toggle to the voice store, which records u2 as the viewed share.
        // A second toggle clears it again.
        QCOMPARE(f->voice.activeScreenShareUserId(), "u2");
        QVERIFY(at("participant lounge u2", ChannelListModel::LiveViewedRole).toBool());
        f->model.toggleScreenShare("u2");
        QCOMPARE(f->voice.activeScreenShareUserId(), QString());

        f->store.setActiveChannel("lounge");
        // Once lounge is also the active channel, the Connected mark goes away.
        QVERIFY(!at("channel lounge", ChannelListModel::ConnectedRole).toBool());
    }

    void structureChanges()
    {
        ChangeLog log(&f->model);

        // Collapsing removes the category's block; expanding brings it back.
        const int alpha = f->row("category alpha");
        f->model.toggleCollapsed("alpha");
        // Alpha's block is five rows (three slots and two channels). If alpha sits at row 3, rows
        // 4 to 8 are removed, and then row 3 changes for its collapsed flag.
        QCOMPARE(log.all(), (QStringList{QStringLiteral("removed %1-%2").arg(alpha + 1).arg(alpha + 5),
                                         QStringLiteral("changed %1-%1").arg(alpha)}));
        log.clear();
        f->model.toggleCollapsed("alpha");
        QCOMPARE(log.all(), (QStringList{QStringLiteral("inserted %1-%2").arg(alpha + 1).arg(alpha + 5),
                                         QStringLiteral("changed %1-%1").arg(alpha)}));

        // A new channel in Beta: its row and the slot after it.
        log.clear();
        QList<Channel> channels = f->store.channels("srv");
        // The new channel is appended to the store's list for beta at position 0 and pushed back
        // with setChannels.
        channels << ChannelListFixture::channel("b-text", ChannelType::Text, QStringLiteral("beta"), 0);
        f->store.setChannels("srv", channels);
        const int added = f->row("channel b-text");
        // Before, beta held only slot beta 0. Now it holds that slot, b-text and a new slot beta
        // 1, so both new rows arrive in a single insertion signal.
        QCOMPARE(f->rows().mid(added - 2, 4),
                 (QStringList{"category beta", "slot beta 0", "channel b-text", "slot beta 1"}));
        QCOMPARE(log.inserted.size(), 1);
        QCOMPARE(log.removed.size(), 0);
        QCOMPARE(log.reset.size(), 0);

        // Another server selected: the rows follow it, the header too.
        Server other;
        other.id = "other";
        other.name = "Other place here";
        f->store.addServer(other);
        QSignalSpy header(&f->model, &ChannelListModel::headerChanged);
        f->store.setActiveServer("other");
        // The new server has no channels, so its list is just the one top-level slot.
        QCOMPARE(f->rows(), QStringList{"slot top 0"});
        QCOMPARE(f->model.serverInitials(), "OP");
        // Switching servers emits headerChanged once and updates rows without a model reset.
        QCOMPARE(header.size(), 1);
        QCOMPARE(log.reset.size(), 0);

        // The active server leaves the store: no rows at all.
        f->store.removeServer("other");
        // With no active server there are no rows at all, not even slot top 0.
        QCOMPARE(f->model.rowCount(), 0);
        QCOMPARE(f->model.serverId(), QString());
    }
};

QTEST_GUILESS_MAIN(TstChannelListModel)
#include "tst_channel_list_model.moc"
