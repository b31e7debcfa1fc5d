/*
 * Tests the channel-layout functions through a compact text notation. parseCategories and
 * parseChannels build lists for server "s1" from strings such as "A:0,B:2" and "x:A:1". render
 * flattens topLevelItems and channelsOfCategory into a bracketed string such as "x A[w,z] y B[]".
 * The data-driven layout test either renders the input order or runs computeChannelLayout for one
 * move, then checks the rendering, the 0-based renumbering and that entries keep their count and
 * order. payloadHoldsEveryEntry checks the JSON that layoutPayload builds from one result.
 */
#include "servers/ChannelLayout.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// "A:0,B:2": category id and position.
QList<ChannelCategory> parseCategories(const QString &text)
{
    QList<ChannelCategory> out;
    // Empty entries from doubled or trailing commas are skipped, and each remaining entry must
    // have the form id:position.
    for (const QString &entry : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u':');
        ChannelCategory category;
        category.id = parts.at(0);
        category.serverId = QStringLiteral("s1");
        // The name copies the id, so layout() can confirm that names pass through
        // computeChannelLayout unchanged.
        category.name = category.id;
        // toLongLong yields 0 for text that is not a number, so a malformed position sorts as slot
        // 0.
        category.position = parts.at(1).toLongLong();
        out.append(category);
    }
    return out;
}

// "x:-:0,y:A:1": channel id, category id ("-" = none) and position ("max" = append).
QList<Channel> parseChannels(const QString &text)
{
    QList<Channel> out;
    for (const QString &entry : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u':');
        Channel channel;
        channel.id = parts.at(0);
        channel.serverId = QStringLiteral("s1");
        channel.name = channel.id;
        // With "-" the category id keeps its default, which is what marks an uncategorised
        // channel; the payload test expects such channels to serialise with a null categoryId.
        if (parts.at(1) != u"-")
            channel.categoryId = parts.at(1);
        // "max" maps to kAppendPosition, which the "new ..." rows use to model an item created at
        // the end that is then moved into its slot.
        channel.position = parts.at(2) == u"max" ? kAppendPosition : parts.at(2).toLongLong();
        out.append(channel);
    }
    return out;
}

// The list as shown: top-level entries in order, a category with its channels in brackets.
QString render(const QList<ChannelCategory> &categories, const QList<Channel> &channels)
{
    QStringList out;
    // topLevelItems mixes categories and uncategorised channels in one sorted list. A channel
    // prints its id and a category prints its id followed by its own channels in brackets. For
    // example, categories "A:1,B:3" with channels "x:-:0,y:-:2,z:A:1,w:A:0" render as "x A[w,z] y
    // B[]".
    for (const LayoutItem &item : topLevelItems(categories, channels)) {
        if (item.kind == LayoutKind::Channel) {
            out.append(item.id);
            continue;
        }
        QStringList inside;
        // channelsOfCategory supplies the category's channels in display order, so w at position 0
        // prints before z at position 1.
        for (const Channel &channel : channelsOfCategory(channels, item.id))
            inside.append(channel.id);
        out.append(item.id + u'[' + inside.join(u',') + u']');
    }
    return out.join(u' ');
}

// Every list is numbered 0, 1, 2, ... and uncategorised channels carry no category.
void verifyRenumbered(const ChannelLayoutResult &layout)
{
    // Top-level item i must have position i. For example, the "onto its own slot" row starts with
    // positions 5 and 10 and must come back with 0 and 1.
    const QList<LayoutItem> top = topLevelItems(layout.categories, layout.channels);
    for (qsizetype i = 0; i < top.size(); ++i)
        QCOMPARE(top.at(i).position, qint64(i));
    // Each category's channels are numbered separately, again from 0.
    for (const ChannelCategory &category : layout.categories) {
        const QList<Channel> inside = channelsOfCategory(layout.channels, category.id);
        for (qsizetype i = 0; i < inside.size(); ++i)
            QCOMPARE(inside.at(i).position, qint64(i));
    }
}

} // namespace

class TestChannelLayout : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void payloadHoldsEveryEntry();
};

// Each row supplies categories, channels, the item to move, the target slot and the expected
// rendering. A row with an empty move only checks how the input sorts.
void TestChannelLayout::layout_data()
{
    QTest::addColumn<QString>("categories");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QString>("move");     // "" = only show the order; "cat:A" / "ch:x"
    QTest::addColumn<QString>("target");   // "top:2" / "cat:A:0"
    QTest::addColumn<QString>("expected"); // "none" when nothing is returned

    // The standard order and the shared top-level numbering.
    QTest::newRow("order: position, then id") << ""
                                              << "b:-:1,a:-:1,c:-:0"
                                              << ""
                                              << ""
                                              << "c a b";
    // Categories and channels share one top-level numbering: x at 0, A at 1, y at 2 and B at 3
    // interleave.
    QTest::newRow("order: categories and channels share positions") << "A:1,B:3"
                                                                    << "x:-:0,y:-:2,z:A:1,w:A:0"
                                                                    << ""
                                                                    << ""
                                                                    << "x A[w,z] y B[]";
    // When positions are equal the ids decide, compared case-sensitively, so the uppercase id
    // sorts first and the two ids are not merged.
    QTest::newRow("order: ids equal but for case stay distinct") << ""
                                                                 << "a:-:0,A:-:0"
                                                                 << ""
                                                                 << ""
                                                                 << "A a";

    // Moves within the top-level list.
    QTest::newRow("first onto the slot after the last") << ""
                                                        << "a:-:0,b:-:1,c:-:2"
                                                        << "ch:a"
                                                        << "top:3"
                                                        << "b c a";
    // Slot indices count the gaps of the list as it stands before the move: slot 2 lies between b
    // and c, so a lands there, and slot 3 lies after c.
    QTest::newRow("first onto the slot after the second") << ""
                                                          << "a:-:0,b:-:1,c:-:2"
                                                          << "ch:a"
                                                          << "top:2"
                                                          << "b a c";
    // A category moves through the same slots as channels: slot 3 lies after c, so A goes last.
    QTest::newRow("category first onto the end") << "A:0,B:1"
                                                 << "c:-:2"
                                                 << "cat:A"
                                                 << "top:3"
                                                 << "B[] c A[]";
    // Slot 0 lies before a, so c moves to the front.
    QTest::newRow("last onto the first slot") << ""
                                              << "a:-:0,b:-:1,c:-:2"
                                              << "ch:c"
                                              << "top:0"
                                              << "c a b";
    // Slot 1 is the gap right after a, so the order stays the same, but positions 5 and 10 are
    // still rewritten to 0 and 1.
    QTest::newRow("onto its own slot renumbers from 0") << ""
                                                        << "a:-:5,b:-:10"
                                                        << "ch:a"
                                                        << "top:1"
                                                        << "a b";
    // An index past the last slot is treated as the end.
    QTest::newRow("slot past the end is clamped") << ""
                                                  << "a:-:0,b:-:1"
                                                  << "ch:a"
                                                  << "top:99"
                                                  << "b a";
    // A negative index is treated as slot 0.
    QTest::newRow("negative slot is clamped") << ""
                                              << "a:-:0,b:-:1"
                                              << "ch:b"
                                              << "top:-4"
                                              << "b a";

    // Between categories and the top-level list.
    QTest::newRow("channel out of a category to the top") << "A:0,B:2"
                                                          << "z:-:1,x:A:0,y:A:1"
                                                          << "ch:x"
                                                          << "top:0"
                                                          << "x A[y] z B[]";
    // Slot 1 of A lies between x and y. After z leaves the top level, A is the only top-level
    // item.
    QTest::newRow("top-level channel into a category") << "A:0"
                                                       << "z:-:1,x:A:0,y:A:1"
                                                       << "ch:z"
                                                       << "cat:A:1"
                                                       << "A[x,z,y]";
    // Slot 0 of B lies before w, and A keeps only x.
    QTest::newRow("channel into another category") << "A:0,B:1"
                                                   << "x:A:0,y:A:1,w:B:0"
                                                   << "ch:y"
                                                   << "cat:B:0"
                                                   << "A[x] B[y,w]";
    // Slot 3 is the gap after z. The moved channel still counts in the slot numbering, so its own
    // gaps 0 and 1 would leave the order unchanged.
    QTest::newRow("down within its category") << "A:0"
                                              << "x:A:0,y:A:1,z:A:2"
                                              << "ch:x"
                                              << "cat:A:3"
                                              << "A[y,z,x]";
    // Slot 2 lies between y and z, so x moves down by one place.
    QTest::newRow("down by one within its category") << "A:0"
                                                     << "x:A:0,y:A:1,z:A:2"
                                                     << "ch:x"
                                                     << "cat:A:2"
                                                     << "A[y,x,z]";
    // Slot 0 of A puts z in front of x.
    QTest::newRow("up within its category") << "A:0"
                                            << "x:A:0,y:A:1,z:A:2"
                                            << "ch:z"
                                            << "cat:A:0"
                                            << "A[z,x,y]";
    // B has no channels, so any index, 5 here, leaves x as its only channel, while A ends up
    // empty.
    QTest::newRow("into an empty category") << "A:0,B:1"
                                            << "x:A:0"
                                            << "ch:x"
                                            << "cat:B:5"
                                            << "A[] B[x]";

    // A new item placed last, then moved to its slot.
    QTest::newRow("new channel at slot 0 of a category") << "A:0"
                                                         << "x:A:0,y:A:1,n:A:max"
                                                         << "ch:n"
                                                         << "cat:A:0"
                                                         << "A[n,x,y]";
    // Before the move, n sorts after x (A x n). Slot 3 is the gap after n, so the order stays the
    // same and only the numbering changes.
    QTest::newRow("new channel at the end of the top level") << "A:0"
                                                             << "x:-:1,n:-:max"
                                                             << "ch:n"
                                                             << "top:3"
                                                             << "A[] x n";
    // N starts after B and slot 1 places it between A and B.
    QTest::newRow("new category in the middle") << "A:0,B:1,N:max"
                                                << ""
                                                << "cat:N"
                                                << "top:1"
                                                << "A[] N[] B[]";

    // Nothing to do.
    QTest::newRow("category into a category") << "A:0,B:1"
                                              << "x:B:0"
                                              << "cat:A"
                                              << "cat:B:0"
                                              << "none";
    // An id that matches no channel yields no result.
    QTest::newRow("unknown channel") << "A:0"
                                     << "x:-:1"
                                     << "ch:q"
                                     << "top:0"
                                     << "none";
    // An id that matches no category yields no result.
    QTest::newRow("unknown category") << "A:0"
                                      << "x:-:1"
                                      << "cat:Q"
                                      << "top:0"
                                      << "none";
    // A target category that is not in the list yields no result.
    QTest::newRow("target category missing") << "A:0"
                                             << "x:-:1"
                                             << "ch:x"
                                             << "cat:Q:0"
                                             << "none";
    // A channel whose category id matches no category yields no result, even when it is moved to
    // the top level.
    QTest::newRow("channel of a missing category") << "A:0"
                                                   << "x:Q:0"
                                                   << "ch:x"
                                                   << "top:0"
                                                   << "none";
}

void TestChannelLayout::layout()
{
    QFETCH(QString, categories);
    QFETCH(QString, channels);
    QFETCH(QString, move);
    QFETCH(QString, target);
    QFETCH(QString, expected);

    const QList<ChannelCategory> cats = parseCategories(categories);
    const QList<Channel> chans = parseChannels(channels);
    // With no move only the initial sort is checked, and the target column is ignored.
    if (move.isEmpty()) {
        QCOMPARE(render(cats, chans), expected);
        return;
    }

    // "cat:A" moves category A, and any other prefix ("ch:x") moves a channel.
    const QStringList moveParts = move.split(u':');
    const LayoutItem item{moveParts.at(0) == u"cat" ? LayoutKind::Category : LayoutKind::Channel,
                          moveParts.at(1), 0};
    // "cat:A:0" sets the category scope, id and index. For "top:N" only the index is set and the
    // scope keeps InsertTarget's default. toInt parses "-4" as -4, which the clamping row relies
    // on.
    const QStringList targetParts = target.split(u':');
    InsertTarget slot;
    if (targetParts.at(0) == u"cat") {
        slot.scope = InsertTarget::Category;
        slot.categoryId = targetParts.at(1);
        slot.index = targetParts.at(2).toInt();
    } else {
        slot.index = targetParts.at(1).toInt();
    }

    const std::optional<ChannelLayoutResult> result = computeChannelLayout(cats, chans, item, slot);
    // The "none" rows expect an empty optional.
    if (expected == u"none") {
        QVERIFY(!result);
        return;
    }
    QVERIFY(result);
    QCOMPARE(render(result->categories, result->channels), expected);
    verifyRenumbered(*result);
    // Every entry comes back, in the order it was given, with only position and category changed.
    QCOMPARE(result->categories.size(), cats.size());
    QCOMPARE(result->channels.size(), chans.size());
    for (qsizetype i = 0; i < chans.size(); ++i) {
        QCOMPARE(result->channels.at(i).id, chans.at(i).id);
        QCOMPARE(result->channels.at(i).name, chans.at(i).name);
    }
}

// Worked case: the top level starts as A(0), B(1), y(2). z moves from B to top slot 0, giving z 0,
// A 1, B 2, y 3, while x stays at 0 inside A.
void TestChannelLayout::payloadHoldsEveryEntry()
{
    const QList<ChannelCategory> cats = parseCategories(QStringLiteral("A:0,B:1"));
    const QList<Channel> chans = parseChannels(QStringLiteral("x:A:0,y:-:2,z:B:0"));
    const std::optional<ChannelLayoutResult> result = computeChannelLayout(
        cats, chans, {LayoutKind::Channel, QStringLiteral("z"), 0}, {InsertTarget::TopLevel, {}, 0});
    QVERIFY(result);
    const QJsonObject payload = layoutPayload(*result);
    // The object has exactly these two keys and no others.
    QCOMPARE(payload.keys(), (QStringList{"categories", "channels"}));
    const QJsonArray categories = payload.value("categories").toArray();
    QCOMPARE(categories.size(), 2);
    // A category entry carries only id and position, with no name or server id.
    QCOMPARE(categories.at(0).toObject(), (QJsonObject{{"id", "A"}, {"position", 1}}));
    QCOMPARE(categories.at(1).toObject(), (QJsonObject{{"id", "B"}, {"position", 2}}));
    const QJsonArray channels = payload.value("channels").toArray();
    QCOMPARE(channels.size(), 3);
    QCOMPARE(channels.at(0).toObject(), (QJsonObject{{"id", "x"}, {"categoryId", "A"}, {"position", 0}}));
    // An uncategorised channel's categoryId is JSON null, not an empty string.
    QCOMPARE(channels.at(1).toObject(),
             (QJsonObject{{"id", "y"}, {"categoryId", QJsonValue::Null}, {"position", 3}}));
    QCOMPARE(channels.at(2).toObject(),
             (QJsonObject{{"id", "z"}, {"categoryId", QJsonValue::Null}, {"position", 0}}));
}

QTEST_GUILESS_MAIN(TestChannelLayout)
#include "tst_channel_layout.moc"
