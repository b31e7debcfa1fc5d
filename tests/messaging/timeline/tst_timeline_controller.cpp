// The timeline's loading, paging, jump, highlight, read-state, delete and catch-up rules,
// and the hub events that change the store and the unread counts. The service calls are
// answered by hand (FakeMessageTransport) with the JSON the service sends.

#include "FakeMessageTransport.h"
#include "notifications/UnreadStore.h"
#include "realtime/RealtimeDispatch.h"
#include "support/Clock.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineEvents.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The two channel ids the tests use; lists, requests and unread counts are kept apart by these
// strings alone.
QString C1()
{
    return QStringLiteral("c1");
}
QString C2()
{
    return QStringLiteral("c2");
}

// Builds the body of a messages page as the service answers it. The list is oldest first, so
// `oldestId` is the id of its first entry. For messageRange(C1(), 51, 100), openLoadsLatestPage
// expects the store's oldestId to become "m51".
QJsonObject page(const QJsonArray &list, bool hasMore)
{
    QJsonObject body{{"messages", list}, {"hasMore", hasMore}};
    // An empty page sends an explicit null cursor rather than leaving the key out.
    body.insert("oldestId",
                list.isEmpty() ? QJsonValue(QJsonValue::Null) : list.first().toObject().value("id"));
    return body;
}

// A read-state answer with null first-unread fields. Answering with it clears the first-unread
// marker, as scrolledUpCountsThenBottomAcknowledges checks; `unread` defaults to 0, so the
// service's count replaces the local one.
QJsonObject readState(const QString &channelId, const QString &lastRead, int unread = 0)
{
    return QJsonObject{{"channelId", channelId},
                       {"unreadCount", unread},
                       {"firstUnreadAt", QJsonValue::Null},
                       {"firstUnreadMessageId", QJsonValue::Null},
                       {"lastReadAt", "2026-01-01T00:00:00Z"},
                       {"lastReadMessageId", lastRead}};
}

// Runs two passes of the event loop, so that work posted while the first pass runs, such as queued
// scroll or read-state steps, is handled before the test checks.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The message rows of the hub's dispatch table on the store, as the client wires them.
struct HubEvents
{
    // Wires one dispatch table to the store's timeline sink and to the unread store, so tests
    // drive hub events along the same path as the running client.
    HubEvents(MessageStore *store, UnreadStore *unread) : sink(store)
    {
        dispatch.attachMessages(&sink, &sink);
        dispatch.attachUnread(unread);
        // The current user is "me", so the "own message" row of newMessageUnreadRule expects no
        // unread count.
        dispatch.setCurrentUser([] { return QStringLiteral("me"); });
    }
    // Each handler forwards the argument array under the hub's event name; the dispatch table
    // decides what reaches the store and the unread counts.
    void onNewMessage(const QJsonArray &arguments) { dispatch.dispatch("NewMessage", arguments); }
    void onMessageUpdated(const QJsonArray &arguments) { dispatch.dispatch("MessageUpdated", arguments); }
    void onMessageDeleted(const QJsonArray &arguments) { dispatch.dispatch("MessageDeleted", arguments); }
    void onMessageReactionUpdated(const QJsonArray &arguments)
    {
        dispatch.dispatch("MessageReactionUpdated", arguments);
    }
    void onUserProfileUpdated(const QJsonArray &arguments)
    {
        dispatch.dispatch("UserProfileUpdated", arguments);
    }

    // Members are destroyed in reverse order, so `dispatch` goes before the `sink` it points to.
    TimelineEvents sink;
    RealtimeDispatch dispatch;
};

// Member order matters: the stores, transport and clock are built before `timeline` and `events`,
// which take their addresses, and are destroyed after them.
struct Fixture
{
    MessageStore store;
    UnreadStore unread;
    FakeMessageTransport transport;
    ManualClock clock;
    // The manual clock drives the highlight's lifetime. jumpShowsContextAndHighlightsForAWhile
    // advances it by 2599 and then by 1 to cross the end.
    TimelineController timeline{&store, &unread, &transport, nullptr, &clock};
    HubEvents events{&store, &unread};

    // Calls a test leaves open end as failures, so that no coroutine stays suspended.
    ~Fixture()
    {
        // Fails the first waiting call until none is left, re-reading the list each time. A
        // failure can start a new call, such as the latest-page fallback after a failed jump, and
        // that call must be ended too.
        while (!transport.waiting().isEmpty())
            FakeMessageTransport::fail(transport.waiting().constFirst());
    }

    // Opens c1 and answers its latest page with m<first>..m<last>.
    void openWith(int first, int last, bool hasMore = true)
    {
        // Uses the newest waiting messages call, the one this open started, even if an earlier
        // call is still open. Then settles so the open's scroll requests have run.
        timeline.openChannel(C1());
        FakeMessageTransport::answer(transport.waiting("messages").constLast(),
                                     page(messageRange(C1(), first, last), hasMore));
        settle();
    }
    // Delivers one message as the single argument of a NewMessage hub event.
    void newMessage(const QJsonObject &json) { events.onNewMessage(QJsonArray{json}); }
};

} // namespace

// QTest runs each private slot as a test function. Each builds its own Fixture, so no state
// carries from one to the next.
class TestTimelineController : public QObject
{
    Q_OBJECT

private slots:
    void openLoadsLatestPage()
    {
        Fixture f;
        // Gives c1 an unread count of 1 and a first-unread marker before the channel opens.
        f.unread.incrementFromMessage(C1(), QStringLiteral("x"), QStringLiteral("2026-01-01T00:00:00Z"));
        QSignalSpy bottom(&f.timeline, &TimelineController::scrollToBottomRequested);
        f.timeline.openChannel(C1());
        // Opening clears the local count at once, before any request ends.
        QCOMPARE(f.unread.count(C1()), 0);
        QVERIFY(f.unread.firstUnreadMessageId(C1())); // markers stay until the service says so
        QVERIFY(f.store.loading(C1()));
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        // An empty argument means the call carries no `before` cursor, so it asks for the latest
        // page.
        QCOMPARE(f.transport.waiting("messages").at(0)->argument, QString()); // no `before`
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 51, 100), true));
        // The page fills the list oldest first: 50 rows, from m51 up to m100.
        QCOMPARE(idsOf(f.store.messages(C1())).constFirst(), QStringLiteral("m51"));
        QCOMPARE(f.store.count(C1()), 50);
        QVERIFY(!f.store.loading(C1()));
        QCOMPARE(f.store.oldestId(C1()), QStringLiteral("m51"));
        QCOMPARE(bottom.size(), 2); // on opening, and when the empty list filled
    }

    // Live messages of a channel not yet opened fill its list; the load on opening replaces
    // it and still ends at the bottom.
    void openAfterLiveMessagesEndsAtBottom()
    {
        Fixture f;
        Message live;
        live.id = QStringLiteral("m100");
        live.channelId = C1();
        // A live message makes c1's list non-empty before it is opened.
        f.store.appendMessage(live);
        QSignalSpy bottom(&f.timeline, &TimelineController::scrollToBottomRequested);
        f.timeline.openChannel(C1());
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 51, 100), true));
        // The page replaces the list, so m100, which is in both, appears once: 50 rows, not 51.
        QCOMPARE(f.store.count(C1()), 50);
        QCOMPARE(bottom.size(), 2);
    }

    void failedLoadKeepsListAndEmptyCountsAsBottom()
    {
        Fixture f;
        f.timeline.openChannel(C1());
        FakeMessageTransport::fail(f.transport.waiting("messages").at(0));
        // A failed first load clears the loading flag and leaves the empty list as it was.
        QVERIFY(!f.store.loading(C1()));
        QCOMPARE(f.store.count(C1()), 0);
        // An empty channel that is not loading is at the bottom, and there is nothing to send.
        f.timeline.reportViewport(false);
        QVERIFY(f.timeline.atBottom());
        QCOMPARE(f.unread.viewportChannelId(), C1());
        QVERIFY(f.unread.viewportAtBottom());
        // An empty list has no message to acknowledge, so no readState call goes out.
        QCOMPARE(f.transport.count("readState"), 0);
    }

    void resultsLandUnderTheirChannel()
    {
        Fixture f;
        f.timeline.openChannel(C1());
        f.timeline.openChannel(C2());
        QCOMPARE(f.transport.waiting("messages").size(), 2);
        // The answers arrive out of order: c2's, the second call, first. Each still lands under
        // the channel it was asked for.
        FakeMessageTransport::answer(f.transport.waiting("messages").at(1),
                                     page(messageRange(C2(), 1, 2), false));
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 1, 3), false));
        QCOMPARE(f.store.count(C1()), 3);
        QCOMPARE(f.store.count(C2()), 2);
        // Opening c2 did not drop c1's call; c1's rows still arrive, while c2 stays open.
        QCOMPARE(f.timeline.channelId(), C2());
    }

    void olderPagesOneAtATime()
    {
        Fixture f;
        f.openWith(51, 100);
        f.timeline.requestOlder();
        f.timeline.requestOlder(); // scrolled to the top again while the page runs
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        // The older page asks from the list's cursor, the oldest loaded id m51.
        QCOMPARE(f.transport.waiting("messages").at(0)->argument, QStringLiteral("m51"));

        // A failed page changes nothing; the next trigger asks again.
        FakeMessageTransport::fail(f.transport.waiting("messages").at(0));
        QCOMPARE(f.store.count(C1()), 50);
        QVERIFY(!f.store.loading(C1()));
        f.timeline.requestOlder();
        // After the failure one call is waiting again, so the failed one was not kept or retried
        // by itself.
        QCOMPARE(f.transport.waiting("messages").size(), 1);

        QJsonArray older = messageRange(C1(), 1, 50);
        // The page repeats m51, which is already loaded. Its 51 entries add only 50 rows: 50 + 50
        // = 100.
        older.append(messageRange(C1(), 51, 51).at(0)); // repeats a loaded message
        QJsonObject answer = page(older, false);
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0), answer);
        QCOMPARE(f.store.count(C1()), 100);
        QCOMPARE(f.store.at(C1(), 0)->id, QStringLiteral("m1"));
        // The last page said hasMore false, so the list is complete and no call is sent.
        f.timeline.requestOlder(); // no more history
        QCOMPARE(f.transport.waiting("messages").size(), 0);
    }

    void jumpShowsContextAndHighlightsForAWhile()
    {
        Fixture f;
        f.openWith(951, 1000);
        QSignalSpy bottom(&f.timeline, &TimelineController::scrollToBottomRequested);
        QSignalSpy centre(&f.timeline, &TimelineController::centreRowRequested);
        f.timeline.jumpTo(C1(), QStringLiteral("m100"));
        f.timeline.jumpTo(C1(), QStringLiteral("m100")); // the same target while it runs: once
        QVERIFY(f.store.jumpLoading());
        // The repeated jump to the same target while the first runs sends no second context call.
        QCOMPARE(f.transport.waiting("context").size(), 1);
        QCOMPARE(f.transport.waiting("context").at(0)->argument, QStringLiteral("m100"));

        FakeMessageTransport::answer(f.transport.waiting("context").at(0),
                                     QJsonObject{{"messages", messageRange(C1(), 75, 125)},
                                                 {"hasOlder", true},
                                                 {"messageId", "m100"}});
        // The context window of m75..m125, 51 messages, replaces the list, and its first id
        // becomes the cursor.
        QCOMPARE(f.store.count(C1()), 51);
        QCOMPARE(f.store.oldestId(C1()), QStringLiteral("m75"));
        QVERIFY(!f.store.pendingJumpTarget());
        QCOMPARE(f.store.highlightedMessageId(), QStringLiteral("m100"));
        settle();
        QCOMPARE(centre.size(), 1);
        // The view is asked to centre row 25, the index of m100 in a window starting at m75 (100 −
        // 75).
        QCOMPARE(centre.at(0).at(0).toInt(), 25);
        QVERIFY(!f.store.jumpLoading());
        // A jump centres its target and never asks for the bottom.
        QCOMPARE(bottom.size(), 0);

        // The highlight lasts 2600 on the manual clock: still set at 2599, gone at 2600.
        f.clock.advance(2599);
        QCOMPARE(f.store.highlightedMessageId(), QStringLiteral("m100"));
        f.clock.advance(1);
        QVERIFY(f.store.highlightedMessageId().isEmpty());
        // Clearing the jump does not load again: the window stays.
        QCOMPARE(f.transport.waiting().size(), 0);
    }

    void jumpQueuedBeforeOpeningUsesContext()
    {
        Fixture f;
        // A jump queued on the store before c1 opens, here from a notification.
        f.store.queueJumpTarget(
            JumpTarget{std::nullopt, C1(), QStringLiteral("m5"), JumpTarget::Source::Notification});
        QSignalSpy bottom(&f.timeline, &TimelineController::scrollToBottomRequested);
        f.timeline.openChannel(C1());
        QCOMPARE(f.transport.waiting("context").size(), 1);
        // Opening with a queued jump loads the jump's context instead of the latest page and does
        // not scroll to the bottom.
        QCOMPARE(f.transport.count("messages"), 0);
        QCOMPARE(bottom.size(), 0);
    }

    // An older page still on its way when a jump replaces the list is not put in front of
    // the jump's window.
    void olderPageOfAReplacedListIsDropped()
    {
        Fixture f;
        f.openWith(951, 1000);
        f.timeline.requestOlder();
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        f.timeline.jumpTo(C1(), QStringLiteral("m100"));
        FakeMessageTransport::answer(f.transport.waiting("context").at(0),
                                     QJsonObject{{"messages", messageRange(C1(), 75, 125)},
                                                 {"hasOlder", true},
                                                 {"messageId", "m100"}});
        // This older page of the replaced list, 901..950, answers after the jump's window. It is
        // not added: the list stays at 51 rows starting at m75.
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 901, 950), true));
        QCOMPARE(f.store.count(C1()), 51);
        QCOMPARE(f.store.at(C1(), 0)->id, QStringLiteral("m75"));
        QCOMPARE(f.store.oldestId(C1()), QStringLiteral("m75"));
        QVERIFY(!f.store.loading(C1()));
        // The window pages on from its own cursor.
        settle();
        f.timeline.requestOlder();
        // The next older page asks from the window's cursor m75, not the replaced list's m951.
        QCOMPARE(f.transport.waiting("messages").at(0)->argument, QStringLiteral("m75"));
    }

    void jumpQueuedOnTheStoreLoadsOpenChannel()
    {
        Fixture f;
        f.openWith(1, 10);
        // A notification click queues on the store directly.
        f.store.queueJumpTarget(
            JumpTarget{std::nullopt, C1(), QStringLiteral("m3"), JumpTarget::Source::Notification});
        // Queuing on the store alone starts the context call for the open channel; jumpTo is not
        // needed.
        QCOMPARE(f.transport.waiting("context").size(), 1);
        // Another channel's jump waits for that channel to open.
        FakeMessageTransport::fail(f.transport.waiting("context").at(0));
        // The failed jump falls back to a latest-page call. It is failed too, so no call is left
        // waiting.
        FakeMessageTransport::fail(f.transport.waiting("messages").at(0));
        f.store.queueJumpTarget(
            JumpTarget{std::nullopt, C2(), QStringLiteral("x"), JumpTarget::Source::Reply});
        // c2 is not open, so its jump waits and nothing is sent.
        QCOMPARE(f.transport.waiting().size(), 0);
        f.timeline.openChannel(C2());
        QCOMPARE(f.transport.waiting("context").size(), 1);
        // Opening c2 sends only the context call, without a latest page beside it.
        QCOMPARE(f.transport.waiting().size(), 1);
    }

    void failedJumpFallsBackToLatestPage()
    {
        Fixture f;
        f.openWith(1, 10);
        // A highlight left from before the jump.
        f.store.setHighlightedMessageId(QStringLiteral("m3"));
        f.timeline.jumpTo(C1(), QStringLiteral("m999"));
        FakeMessageTransport::fail(f.transport.waiting("context").at(0));
        // The failed jump clears both the old highlight and the pending target, and asks for the
        // latest page instead.
        QVERIFY(f.store.highlightedMessageId().isEmpty());
        QVERIFY(!f.store.pendingJumpTarget());
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 2, 11), false));
        settle();
        // The fallback page m2..m11 replaces the list; row 9 is m11 (11 − 2).
        QCOMPARE(f.store.at(C1(), 9)->id, QStringLiteral("m11"));
        QVERIFY(f.store.highlightedMessageId().isEmpty());
        QVERIFY(!f.store.jumpLoading());
        QVERIFY(!f.store.loading(C1()));
    }

    void readStateOneRequestPerCandidate()
    {
        Fixture f;
        f.openWith(1, 10);
        // Scrolled up: nothing is sent.
        f.timeline.reportViewport(false);
        // `count` includes calls already ended, `waiting` only open ones.
        QCOMPARE(f.transport.count("readState"), 0);

        f.timeline.reportViewport(true);
        // Two reports at the bottom send one call, for the newest loaded message m10.
        f.timeline.reportViewport(true);
        settle();
        QCOMPARE(f.transport.waiting("readState").size(), 1);
        QCOMPARE(f.transport.waiting("readState").at(0)->argument, QStringLiteral("m10"));

        // B arrives at the bottom while A's request runs: it waits for A to end.
        f.newMessage(messageRange(C1(), 11, 11).at(0).toObject());
        settle();
        // m11 arrives while m10's call runs. Its call waits for that one to end, so the total
        // stays 1.
        QCOMPARE(f.transport.count("readState"), 1);
        QCOMPARE(f.unread.count(C1()), 0); // on screen at the bottom: not counted
        FakeMessageTransport::answer(f.transport.waiting("readState").at(0),
                                     readState(C1(), QStringLiteral("m10")));
        // The answer sets the last-read marker, and then the waiting candidate m11 is sent.
        QCOMPARE(f.unread.lastReadMessageId(C1()), QStringLiteral("m10"));
        QCOMPARE(f.transport.waiting("readState").size(), 1);
        QCOMPARE(f.transport.waiting("readState").at(0)->argument, QStringLiteral("m11"));
        FakeMessageTransport::answer(f.transport.waiting("readState").at(0),
                                     readState(C1(), QStringLiteral("m11")));

        // Read to the end: further triggers send nothing.
        f.timeline.reportViewport(true);
        settle();
        QCOMPARE(f.transport.count("readState"), 2);
    }

    void scrolledUpCountsThenBottomAcknowledges()
    {
        Fixture f;
        f.openWith(1, 10);
        f.timeline.reportViewport(true);
        FakeMessageTransport::answer(f.transport.waiting("readState").at(0),
                                     readState(C1(), QStringLiteral("m10")));
        f.timeline.reportViewport(false);
        f.newMessage(messageRange(C1(), 11, 12).at(0).toObject());
        // Two messages arrive while scrolled up. Both are counted, and the first unread is the
        // earlier one, m11.
        f.newMessage(messageRange(C1(), 11, 12).at(1).toObject());
        settle();
        QCOMPARE(f.unread.count(C1()), 2);
        QCOMPARE(f.unread.firstUnreadMessageId(C1()), QStringLiteral("m11"));
        QCOMPARE(f.transport.count("readState"), 1);
        // Back at the bottom: the newest message is acknowledged and the service's state wins.
        f.timeline.reportViewport(true);
        // Only the newest message, m12, is acknowledged, not each unread one.
        QCOMPARE(f.transport.waiting("readState").at(0)->argument, QStringLiteral("m12"));
        FakeMessageTransport::answer(f.transport.waiting("readState").at(0),
                                     readState(C1(), QStringLiteral("m12")));
        // The service's answer, unread 0 with no first unread, replaces the local count and
        // marker.
        QCOMPARE(f.unread.count(C1()), 0);
        QVERIFY(!f.unread.firstUnreadMessageId(C1()));
        QCOMPARE(f.unread.lastReadMessageId(C1()), QStringLiteral("m12"));
    }

    void readStateFailureWaitsForNextTrigger()
    {
        Fixture f;
        f.openWith(1, 10);
        f.timeline.reportViewport(true);
        FakeMessageTransport::fail(f.transport.waiting("readState").at(0));
        settle();
        // A failed read-state call is not retried by itself.
        QCOMPARE(f.transport.count("readState"), 1);
        f.timeline.reportViewport(true);
        // The next report at the bottom sends it again, the second call in total.
        QCOMPARE(f.transport.count("readState"), 2);
    }

    void readStateAnswerWithOtherMarkerDoesNotLoop()
    {
        Fixture f;
        f.openWith(1, 10);
        f.timeline.reportViewport(true);
        // The service keeps a marker other than the one sent (say, a newer one read elsewhere).
        FakeMessageTransport::answer(f.transport.waiting("readState").at(0),
                                     readState(C1(), QStringLiteral("other")));
        settle();
        QCOMPARE(f.transport.count("readState"), 1);
        // The service's marker is stored even though it differs from the one sent.
        QCOMPARE(f.unread.lastReadMessageId(C1()), QStringLiteral("other"));
        // Nor does every later scroll at the bottom send it again.
        f.timeline.reportViewport(true);
        f.timeline.reportViewport(true);
        QCOMPARE(f.transport.count("readState"), 1);
    }

    void deleteRemovesAfterSuccessOnly()
    {
        Fixture f;
        f.openWith(1, 3);
        f.timeline.deleteMessage(QStringLiteral("m2"));
        // The row stays while the delete call runs; it is removed only on success.
        QCOMPARE(f.store.count(C1()), 3);
        FakeMessageTransport::fail(f.transport.waiting("delete").at(0));
        QCOMPARE(f.store.count(C1()), 3);
        f.timeline.deleteMessage(QStringLiteral("m2"));
        // The service answers a delete with an empty body.
        FakeMessageTransport::answer(f.transport.waiting("delete").at(0), QJsonValue());
        QCOMPARE(idsOf(f.store.messages(C1())), (QStringList{"m1", "m3"}));
        // The hub's echo finds nothing to remove.
        f.events.onMessageDeleted(QJsonArray{QJsonObject{{"channelId", C1()}, {"messageId", "m2"}}});
        QCOMPARE(f.store.count(C1()), 2);
    }

    void catchUpAfterReconnect()
    {
        Fixture f;
        f.openWith(51, 100);
        // Messages 101..110 were sent while the hub was away; 61..110 is the latest page.
        f.timeline.catchUp();
        f.timeline.catchUp(); // a second resume while the first runs sends nothing more
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        // A catch-up asks for the latest page, with no cursor.
        QCOMPARE(f.transport.waiting("messages").at(0)->argument, QString());
        // 61..110 overlaps the loaded 51..100 on 61..100, so it is merged: 51..110, 60 rows, and
        // the cursor stays m51.
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 61, 110), true));
        QCOMPARE(f.store.count(C1()), 60);
        QCOMPARE(f.store.at(C1(), 0)->id, QStringLiteral("m51"));
        QCOMPARE(f.store.at(C1(), 59)->id, QStringLiteral("m110"));
        QCOMPARE(f.store.oldestId(C1()), QStringLiteral("m51"));

        // After a gap longer than a page the list is replaced.
        f.timeline.catchUp();
        // 500..549 shares nothing with 51..110, so the list is replaced: 50 rows with cursor m500.
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 500, 549), true));
        QCOMPARE(f.store.count(C1()), 50);
        QCOMPARE(f.store.at(C1(), 0)->id, QStringLiteral("m500"));
        QCOMPARE(f.store.oldestId(C1()), QStringLiteral("m500"));

        // The hub comes back while an older page runs: the catch-up follows that page.
        f.timeline.requestOlder();
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        f.timeline.catchUp();
        // The catch-up waits while the older page runs, so still one call.
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 450, 499), true));
        // Once the older page 450..499 is in front (100 rows), the held catch-up is sent.
        QCOMPARE(f.transport.waiting("messages").size(), 1);
        QCOMPARE(f.transport.waiting("messages").at(0)->argument, QString());
        // 502..551 overlaps 450..549 and adds m550 and m551: 102 rows, m551 at row 101.
        FakeMessageTransport::answer(f.transport.waiting("messages").at(0),
                                     page(messageRange(C1(), 502, 551), true));
        QCOMPARE(f.store.count(C1()), 102);
        QCOMPARE(f.store.at(C1(), 101)->id, QStringLiteral("m551"));

        // Without an open channel nothing is fetched.
        f.timeline.closeChannel();
        f.timeline.catchUp();
        QCOMPARE(f.transport.waiting().size(), 0);
        // Closing the channel also clears the unread store's viewport channel, and a catch-up then
        // fetches nothing.
        QVERIFY(f.unread.viewportChannelId().isEmpty());
    }

    // Each row gives the viewport state, the author and the count expected after one new message
    // in c1. Only c1 on screen at the bottom, or an author of "me", leaves it uncounted.
    void newMessageUnreadRule_data()
    {
        QTest::addColumn<QString>("viewport");
        QTest::addColumn<bool>("atBottom");
        QTest::addColumn<QString>("author");
        QTest::addColumn<int>("count");
        QTest::newRow("other channel on screen") << C2() << true << "bob" << 1;
        QTest::newRow("scrolled up in that channel") << C1() << false << "bob" << 1;
        QTest::newRow("at the bottom of that channel") << C1() << true << "bob" << 0;
        QTest::newRow("no timeline on screen") << QString() << false << "bob" << 1;
        QTest::newRow("own message") << C2() << false << "me" << 0;
    }
    void newMessageUnreadRule()
    {
        QFETCH(QString, viewport);
        QFETCH(bool, atBottom);
        QFETCH(QString, author);
        QFETCH(int, count);
        Fixture f;
        // Sets the unread store's viewport directly, without a timeline open.
        f.unread.setViewportState(viewport, atBottom);
        const QJsonObject live = messageJson("n1", C1(), author, "2026-01-01T10:00:00Z");
        f.newMessage(live);
        f.newMessage(live); // a repeated delivery is neither listed nor counted again
        QCOMPARE(f.store.count(C1()), 1);
        QCOMPARE(f.unread.count(C1()), count);
        // A first-unread marker is set only when the message was counted.
        QCOMPARE(f.unread.firstUnreadMessageId(C1()), count ? std::optional<QString>("n1") : std::nullopt);
    }

    void updateAndReactionEvents()
    {
        Fixture f;
        f.openWith(1, 3);
        QJsonObject edited = messageRange(C1(), 2, 2).at(0).toObject();
        edited["content"] = "changed";
        f.events.onMessageUpdated(QJsonArray{edited});
        // Row 1 is m2, and its content follows the update.
        QCOMPARE(f.store.at(C1(), 1)->content, QStringLiteral("changed"));
        // Not loaded: nothing happens, no list is made.
        f.events.onMessageUpdated(
            QJsonArray{messageJson("z", QStringLiteral("c7"), "bob", "2026-01-01T00:00:00Z")});
        // An update for a channel with no loaded list does not create one.
        QVERIFY(!f.store.hasList(QStringLiteral("c7")));

        f.events.onMessageReactionUpdated(QJsonArray{QJsonObject{
            {"channelId", C1()},
            {"messageId", "m3"},
            {"reactions", QJsonArray{QJsonObject{
                              {"key", "🎉"}, {"kind", "unicode"}, {"unicodeEmoji", "🎉"}, {"count", 1}}}}}});
        // m3, row 2, carries exactly the one reaction sent.
        QCOMPARE(f.store.at(C1(), 2)->reactions.size(), 1);
        QCOMPARE(f.store.at(C1(), 2)->reactions.at(0).key, QStringLiteral("🎉"));

        // Malformed payloads are ignored.
        f.events.onNewMessage(QJsonArray{QJsonObject{{"id", "x"}}});
        f.events.onMessageDeleted(QJsonArray{QJsonObject{{"channelId", C1()}}});
        f.events.onNewMessage(QJsonArray{});
        // A message with only an id, a delete without a messageId, and an empty argument list all
        // leave the three rows as they were.
        QCOMPARE(f.store.count(C1()), 3);

        f.events.onUserProfileUpdated(QJsonArray{
            QJsonObject{{"userId", "bob"}, {"displayName", "Robert"}, {"avatarUrl", QJsonValue::Null}}});
        // The test expects row 0 to be by bob, so his new display name shows on the loaded row.
        QCOMPARE(f.store.at(C1(), 0)->authorDisplayName, QStringLiteral("Robert"));
    }
};

// Runs the tests without a GUI application; an event loop for `settle` is still present.
QTEST_GUILESS_MAIN(TestTimelineController)
#include "tst_timeline_controller.moc"
