// The channel list's drag controller on its own: the 6 px start distance, which rows are
// targets for a channel and for a category, the layout a drop produces, the ways a drag is
// cancelled, no drag while a save is in flight or without ManageChannelOrder, and the
// click swallowed after a drag.

#include "ChannelListFixture.h"
#include "servers/ChannelDragController.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(ChannelLayoutResult)

namespace {

// The top-level order and each category's channels of a layout, as text:
// "general | alpha: a-text a-voice | lounge | beta:".
QString describe(const ChannelLayoutResult &layout)
{
    const QList<LayoutItem> items = topLevelItems(layout.categories, layout.channels);
    QStringList parts;
    for (const LayoutItem &item : items) {
        if (item.kind == LayoutKind::Channel) {
            parts << item.id;
            continue;
        }
        QStringList inside{item.id + QLatin1Char(':')};
        const QList<Channel> channels = channelsOfCategory(layout.channels, item.id);
        for (const Channel &channel : channels)
            inside << channel.id;
        parts << inside.join(QLatin1Char(' '));
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class TstChannelDrag : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChannelListFixture> f;
    std::unique_ptr<ChannelDragController> drag;

    void build(QList<PermissionName> permissions = {PermissionName::ManageChannelOrder})
    {
        drag.reset();
        f = std::make_unique<ChannelListFixture>(std::move(permissions));
        f->voice.upsertChannelParticipant("lounge", ChannelListFixture::participant("u1"));
        drag = std::make_unique<ChannelDragController>();
        drag->setModel(&f->model);
    }
    int row(const QString &text) const { return text.isEmpty() ? -1 : f->row(text); }
    // Press on `from`, move 10 px down over it (the drag starts), then over `over`.
    void startOver(const QString &from, const QString &over)
    {
        drag->press(row(from), {50, 50}, true);
        drag->move({50, 60}, row(from), true);
        QVERIFY(drag->dragging());
        drag->move({50, 80}, row(over), true);
    }

private slots:
    void init() { build(); }
    void cleanup()
    {
        drag.reset();
        f.reset();
    }

    void startDistance_data()
    {
        QTest::addColumn<QPointF>("moved");
        QTest::addColumn<bool>("starts");
        QTest::newRow("5.9 px right") << QPointF(5.9, 0) << false;
        QTest::newRow("6 px right") << QPointF(6, 0) << true;
        QTest::newRow("6 px up") << QPointF(0, -6) << true;
        QTest::newRow("diagonal 5.94 px") << QPointF(4.2, 4.2) << false;
        QTest::newRow("diagonal 6.01 px") << QPointF(4.25, 4.25) << true;
    }

    void startDistance()
    {
        QFETCH(QPointF, moved);
        QFETCH(bool, starts);
        QSignalSpy started(drag.get(), &ChannelDragController::draggingChanged);
        const QPointF origin(100, 40);
        drag->press(row("channel general"), origin, true);
        drag->move(origin + moved, row("channel general"), true);
        QCOMPARE(drag->dragging(), starts);
        QCOMPARE(drag->swallowClick(), starts);
        QCOMPARE(started.size(), starts ? 1 : 0);
        if (starts) {
            QCOMPARE(drag->position(), origin + moved);
            QCOMPARE(drag->itemName(), QStringLiteral("general"));
            QCOMPARE(drag->previewKey(), QStringLiteral("channelSidebar.preview.moveTextChannel"));
        }
    }

    void noStart_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<bool>("permitted");
        QTest::newRow("secondary button") << "channel general" << false << false << true;
        QTest::newRow("while a layout save is in flight") << "channel general" << true << true << true;
        QTest::newRow("without ManageChannelOrder") << "channel general" << true << false << false;
        QTest::newRow("from a slot") << "slot top 1" << true << false << true;
        QTest::newRow("from a participant") << "participant lounge u1" << true << false << true;
    }

    void noStart()
    {
        QFETCH(QString, from);
        QFETCH(bool, primary);
        QFETCH(bool, saving);
        QFETCH(bool, permitted);
        if (!permitted)
            build({PermissionName::CreateChannels, PermissionName::EditChannels});
        drag->setSaving(saving);
        drag->press(row(from), {10, 10}, primary);
        drag->move({10, 40}, row(from), true);
        QVERIFY(!drag->dragging());
        QVERIFY(!drag->swallowClick());
    }

    void targets_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("showing"); // the row that shows the target; empty: none
        QTest::addColumn<QString>("preview");

        const QString text = "channelSidebar.preview.moveTextChannel";
        const QString voice = "channelSidebar.preview.moveVoiceChannel";
        const QString category = "channelSidebar.preview.moveCategory";
        QTest::newRow("channel over a slot") << "channel general"
                                             << "slot top 3"
                                             << "slot top 3" << text;
        QTest::newRow("channel over a channel row") << "channel general"
                                                    << "channel lounge"
                                                    << "slot top 2" << text;
        QTest::newRow("channel over a category row") << "channel lounge"
                                                     << "category alpha"
                                                     << "slot alpha 2" << voice;
        QTest::newRow("channel over a participant") << "channel a-text"
                                                    << "participant lounge u1"
                                                    << "slot top 2" << text;
        QTest::newRow("channel over nothing") << "channel general"
                                              << ""
                                              << "" << text;
        QTest::newRow("category over a top-level slot") << "category alpha"
                                                        << "slot top 4"
                                                        << "slot top 4" << category;
        QTest::newRow("category over a top-level channel") << "category beta"
                                                           << "channel general"
                                                           << "slot top 0" << category;
        QTest::newRow("category over a slot in a category") << "category beta"
                                                            << "slot alpha 1"
                                                            << "" << category;
        QTest::newRow("category over a channel in a category") << "category beta"
                                                               << "channel a-text"
                                                               << "" << category;
        QTest::newRow("category over a category row") << "category alpha"
                                                      << "category beta"
                                                      << "" << category;
    }

    void targets()
    {
        QFETCH(QString, from);
        QFETCH(QString, over);
        QFETCH(QString, showing);
        QFETCH(QString, preview);
        startOver(from, over);
        QCOMPARE(drag->previewKey(), preview);
        QCOMPARE(drag->targetRow(), showing.isEmpty() ? -1 : f->row(showing));
        QCOMPARE(drag->target().has_value(), !showing.isEmpty());
    }

    void drops_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("layout"); // empty: nothing applied

        QTest::newRow("first onto the end") << "channel general"
                                            << "slot top 4"
                                            << "alpha: a-text a-voice | lounge | beta: | general";
        QTest::newRow("first onto the slot after the second")
            << "channel general"
            << "slot top 2"
            << "alpha: a-text a-voice | general | lounge | beta:";
        QTest::newRow("into a category at its start") << "channel lounge"
                                                      << "channel a-text"
                                                      << "general | alpha: lounge a-text a-voice | beta:";
        QTest::newRow("onto a category: appended") << "channel general"
                                                   << "category beta"
                                                   << "alpha: a-text a-voice | lounge | beta: general";
        QTest::newRow("out of a category") << "channel a-voice"
                                           << "slot top 0"
                                           << "a-voice | general | alpha: a-text | lounge | beta:";
        QTest::newRow("category to the top") << "category beta"
                                             << "slot top 0"
                                             << "beta: | general | alpha: a-text a-voice | lounge";
        QTest::newRow("category into a category: cancelled") << "category beta"
                                                             << "slot alpha 0"
                                                             << "";
        QTest::newRow("released over nothing: cancelled") << "channel general"
                                                          << ""
                                                          << "";
    }

    void drops()
    {
        QFETCH(QString, from);
        QFETCH(QString, over);
        QFETCH(QString, layout);
        QSignalSpy chosen(drag.get(), &ChannelDragController::layoutChosen);
        startOver(from, over);
        const bool applied = drag->release(row(over));
        QCOMPARE(applied, !layout.isEmpty());
        QVERIFY(!drag->dragging());
        QCOMPARE(chosen.size(), layout.isEmpty() ? 0 : 1);
        if (!layout.isEmpty()) {
            QCOMPARE(chosen.first().at(0).toString(), QStringLiteral("srv"));
            QCOMPARE(describe(chosen.first().at(1).value<ChannelLayoutResult>()), layout);
        }
    }

    void cancels_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("move with no button held") << "move";
        QTest::newRow("pointer cancel or blur") << "cancel";
        QTest::newRow("release while saving") << "saving";
        QTest::newRow("press again") << "press";
    }

    void cancels()
    {
        QFETCH(QString, how);
        QSignalSpy chosen(drag.get(), &ChannelDragController::layoutChosen);
        startOver("channel general", "slot top 4");
        QVERIFY(drag->target().has_value());
        if (how == "move")
            drag->move({60, 90}, row("slot top 4"), false);
        else if (how == "cancel")
            drag->cancel();
        else if (how == "press")
            drag->press(row("channel lounge"), {0, 0}, true);
        else
            drag->setSaving(true);
        if (how == "saving") {
            QVERIFY(drag->dragging());
            QVERIFY(!drag->release(row("slot top 4")));
        }
        QVERIFY(!drag->dragging());
        QCOMPARE(drag->targetRow(), -1);
        QVERIFY(!drag->release(row("slot top 4")));
        QCOMPARE(chosen.size(), 0);
    }

    void clickAfterDrag()
    {
        // A plain click is not swallowed.
        drag->press(row("channel general"), {10, 10}, true);
        QVERIFY(!drag->release(row("channel general")));
        QVERIFY(!drag->swallowClick());

        // After a drag the flag holds through the release and clears on the next turn.
        startOver("channel general", "slot top 4");
        QVERIFY(drag->release(row("slot top 4")));
        QVERIFY(drag->swallowClick());
        QTRY_VERIFY(!drag->swallowClick());

        // A new drag started before the deferred clear keeps the flag.
        startOver("channel general", "slot top 4");
        drag->cancel();
        startOver("channel lounge", "slot top 0");
        QCoreApplication::processEvents();
        QVERIFY(drag->swallowClick());
    }
};

QTEST_GUILESS_MAIN(TstChannelDrag)
#include "tst_channel_drag.moc"
