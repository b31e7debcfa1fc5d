// Friends, friend requests, blocks, the user search, profiles and private notes of
// parlora-service over real HTTP on loopback, with the hub events each change sends to whom.

#include "HubTestSupport.h"

#include "service/Communities.h"
#include "service/Database.h"
#include "service/Relationships.h"

#include <QJsonArray>

using namespace hubtest;

namespace {

// Registers a handler that appends the argument array of each `method` call on the connection to a
// shared list, in arrival order. The lambda holds the shared_ptr by value, so the list stays alive
// for as long as either the handler or the test holds it. Tests count events with size() and read
// the payload object as first() of an argument array.
std::shared_ptr<QList<QJsonArray>> record(HubConnection &connection, const QString &method)
{
    auto calls = std::make_shared<QList<QJsonArray>>();
    connection.on(method, [calls](const QJsonArray &arguments) { calls->append(arguments); });
    return calls;
}

} // namespace

// Each private slot runs as one Qt Test function against a fresh service. initTestCase skips every
// one of them when no test database is reachable.
class TstServiceFriends : public QObject
{
    Q_OBJECT

private:
    // One disposable test setup: a running Service, a second Database handle on the same database
    // for direct calls into relationships and communities, and three signed-up accounts. Each
    // helper sends the friends endpoints with the token of the account it is given.
    struct World
    {
        std::unique_ptr<Service> service;
        // Opened apart from the service so that tests can call relationships:: and communities::
        // functions directly and bypass HTTP.
        std::unique_ptr<Database> db;
        Account alice, bob, carol;

        // Requires `service` to be set, because it dereferences both the service and its client.
        ServiceClient &client() { return *service->client; }

        // As the tests below use it, this returns 201 when it creates a request, 200 when the same
        // request is already pending, and `relationshipState` "friends" when it meets a pending
        // request in the other direction.
        HttpResult request(const Account &from, const Account &to)
        {
            return client().post("/api/friends/requests", {{"targetUserId", to.id}}, from.token);
        }
        QJsonArray search(const Account &who, const QString &q)
        {
            // Percent-encodes the query so that spaces and accented letters reach the server
            // intact; for example, "  BO " is sent as "%20%20BO%20".
            return client().get("/api/friends/search?q=" + QUrl::toPercentEncoding(q), who.token).array();
        }
        // The relationship state `who` sees for `other` in the search, "" when not found.
        QString stateOf(const Account &who, const Account &other)
        {
            // Searches by the other user's full username and picks the hit by id, because a
            // username prefix can also match other users. It returns nothing when the other user
            // is missing from the results, for instance because they blocked `who`.
            const QJsonArray hits = search(who, other.username);
            for (const QJsonValue &hit : hits) {
                if (hit["userId"].toString() == other.id)
                    return hit["relationshipState"].toString();
            }
            return {};
        }
        QJsonObject overview(const Account &who) { return client().get("/api/friends", who.token).json; }
        // Takes the first entry of the incoming requests. It assumes there is at least one, and
        // with several it takes whichever the server lists first.
        QString incomingId(const Account &who)
        {
            return overview(who)["incomingRequests"].toArray().first()["friendshipId"].toString();
        }
        HttpResult block(const Account &from, const Account &to)
        {
            // The tests expect 201 for a new block and 200 when the block already exists.
            return client().post("/api/friends/blocks", {{"targetUserId", to.id}}, from.token);
        }
    };

    // The order of steps matters. The Service must exist before sign-ups, and the separate
    // Database opens the URL the service's database reports for its temporary directory, so both
    // handles reach the same data. A failed open only logs a warning, so the test that needs `db`
    // fails later.
    static World makeWorld()
    {
        World w;
        w.service = std::make_unique<Service>();
        w.alice = w.service->signUp("alice");
        w.bob = w.service->signUp("bob");
        w.carol = w.service->signUp("carol");
        w.db = std::make_unique<Database>();
        if (!w.db->open(w.service->database.urlIn(w.service->tmp.path())))
            qWarning() << "cannot open the database" << w.db->errorString();
        return w;
    }

private slots:
    // A non-empty reason means the database is unavailable. QSKIP in initTestCase skips the whole
    // class instead of failing every test.
    void initTestCase()
    {
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Prefixes of usernames and display names, folded for case and accents; never the searcher,
    // never someone who blocked the searcher, at most 25.
    void searchRules()
    {
        // omer gets an accented display name for the folding cases and carol gets "Bobcat" for
        // display-name hits. The 30 zed accounts are more than the search returns at once.
        World w = makeWorld();
        const Account omer = w.service->signUp("omer");
        QCOMPARE(w.client().patch("/api/users/me", {{"displayName", "Ömer Çelik"}}, omer.token).status, 200);
        QCOMPARE(w.client().patch("/api/users/me", {{"displayName", "Bobcat"}}, w.carol.token).status, 200);
        // The padded number (e.g. 7 becomes "zed07") keeps alphabetical order equal to numeric
        // order, so the first hit can be predicted as "zed00".
        for (int i = 0; i < 30; ++i)
            w.service->signUp(QStringLiteral("zed%1").arg(i, 2, 10, QLatin1Char('0')));

        // Returns usernames in the order the server sends them, so each comparison below also
        // checks the ranking.
        const auto names = [&w](const QString &q) {
            QStringList list;
            const QJsonArray hits = w.search(w.alice, q);
            for (const QJsonValue &hit : hits)
                list.append(hit["username"].toString());
            return list;
        };
        struct Case
        {
            QString query;
            QStringList expected;
        };
        // "  BO " is trimmed and matched regardless of case. "öme" and "omer ç" both reach omer
        // through folding: the username "omer" or the display name "Ömer Çelik". "ÇEL" fails
        // because "Çelik" is only the second word. "al" would match the searcher herself.
        const QList<Case> cases{
            {"bo", {"bob", "carol"}}, // username first, then display name
            {"  BO ", {"bob", "carol"}},
            {"öme", {"omer"}},
            {"ÇEL", {}}, // prefixes of the whole name, not of its words
            {"omer ç", {"omer"}},
            {"ömer ç", {"omer"}},
            {"al", {}}, // never the searcher
            {"xy", {}},
        };
        // The failure message repeats the search and joins what came back, so a mismatch shows the
        // actual usernames and their order.
        for (const Case &c : cases)
            QVERIFY2(names(c.query) == c.expected, qPrintable(c.query + ": " + names(c.query).join(',')));
        // With 30 matching accounts, the size equals the limit exactly. "zed00" coming first shows
        // that the lowest username leads.
        QCOMPARE(names("zed").size(), relationships::searchLimit);
        QCOMPARE(names("zed").constFirst(), "zed00");

        // "b%20" decodes to "b ", which is a single character after trimming, so it is refused as
        // too short. Only the error code is checked here.
        QCOMPARE(w.client().get("/api/friends/search?q=b%20", w.alice.token).code(),
                 "messages.search_query_too_short");
        // No token is passed, so the search needs authentication.
        QCOMPARE(w.client().get("/api/friends/search?q=bo").status, 401);

        // bob blocks alice: alice no longer finds bob; bob still finds alice, as blocked.
        QCOMPARE(w.block(w.bob, w.alice).status, 201);
        // carol still shows up for alice through the display name "Bobcat", while bob's block
        // hides bob.
        QCOMPARE(names("bo"), QStringList{"carol"});
        QCOMPARE(w.stateOf(w.bob, w.alice), "blocked");
    }

    // The relationship state each side sees through a request's whole life, and the
    // friends overview that goes with it.
    void requestLifecycle()
    {
        World w = makeWorld();
        // A fresh pair starts as "none" on both sides.
        QCOMPARE(w.stateOf(w.alice, w.bob), "none");

        QCOMPARE(w.request(w.alice, w.bob).status, 201);
        QCOMPARE(w.stateOf(w.alice, w.bob), "outgoing");
        QCOMPARE(w.stateOf(w.bob, w.alice), "incoming");
        // The search hit carries the same friendshipId as the overview's incoming entry, so a
        // client can act on a request straight from search results.
        QCOMPARE(w.search(w.bob, "alice").first()["friendshipId"].toString(), w.incomingId(w.bob));
        // A repeat while the request is pending answers 200 instead of 201, and the next line
        // shows that no second request was created.
        QCOMPARE(w.request(w.alice, w.bob).status, 200); // asking twice changes nothing
        QCOMPARE(w.overview(w.alice)["outgoingRequests"].toArray().size(), 1);

        const QString first = w.incomingId(w.bob);
        // The requester cannot accept her own request. The service answers 404, as it does for an
        // unknown id, instead of revealing the request.
        QCOMPARE(w.client().post("/api/friends/requests/" + first + "/accept", {}, w.alice.token).status,
                 404);
        // Rejecting answers 204 with no body. Afterwards both sides see "rejected", not "none".
        QCOMPARE(w.client().post("/api/friends/requests/" + first + "/reject", {}, w.bob.token).status, 204);
        QCOMPARE(w.stateOf(w.alice, w.bob), "rejected");
        QCOMPARE(w.stateOf(w.bob, w.alice), "rejected");
        QCOMPARE(w.overview(w.bob)["incomingRequests"].toArray().size(), 0);

        // A rejected pair may ask again, either side.
        QCOMPARE(w.request(w.bob, w.alice).status, 201);
        // The roles are now swapped: bob is the requester, so alice sees "incoming".
        QCOMPARE(w.stateOf(w.alice, w.bob), "incoming");
        const QString second = w.incomingId(w.alice);
        QCOMPARE(w.client().del("/api/friends/requests/" + second, w.alice.token).status,
                 404); // not hers to withdraw
        // Only the requester withdraws. Withdrawing sets the pair back to "none", unlike
        // rejection.
        QCOMPARE(w.client().del("/api/friends/requests/" + second, w.bob.token).status, 204);
        QCOMPARE(w.stateOf(w.alice, w.bob), "none");

        QCOMPARE(w.request(w.bob, w.alice).status, 201);
        const QString third = w.incomingId(w.alice);
        const HttpResult accepted =
            w.client().post("/api/friends/requests/" + third + "/accept", {}, w.alice.token);
        QCOMPARE(accepted.status, 200);
        // No direct conversation between the two exists yet, so the accepted friendship names
        // none. eventsToBothSides covers the case where one exists.
        QVERIFY(accepted.json["directConversationId"].isNull());
        QCOMPARE(w.stateOf(w.alice, w.bob), "friends");
        QCOMPARE(w.stateOf(w.bob, w.alice), "friends");
        const QJsonObject friendOfBob = w.overview(w.bob)["friends"].toArray().first().toObject();
        QCOMPARE(friendOfBob["userId"].toString(), w.alice.id);
        // friendsSince is filled on acceptance, so it is never empty for a friend entry.
        QVERIFY(!friendOfBob["friendsSince"].toString().isEmpty());
        // Asking someone who is already a friend is refused with this code. The status is not
        // checked.
        QCOMPARE(w.request(w.alice, w.bob).code(), "messages.request_invalid");

        // Two people asking each other become friends.
        QCOMPARE(w.request(w.carol, w.alice).status, 201);
        // carol's request is still pending when alice asks carol back, so alice's request
        // completes the friendship at once instead of creating a second request.
        const HttpResult mutual = w.request(w.alice, w.carol);
        QCOMPARE(mutual.json["relationshipState"].toString(), "friends");
        // alice's two friends are bob and carol.
        QCOMPARE(w.overview(w.alice)["friends"].toArray().size(), 2);

        // Unfriending addresses the other user's id, not a friendship id. A second delete finds
        // nothing to remove and answers 404.
        QCOMPARE(w.client().del("/api/friends/" + w.bob.id, w.alice.token).status, 204);
        QCOMPARE(w.stateOf(w.bob, w.alice), "none");
        QCOMPARE(w.client().del("/api/friends/" + w.bob.id, w.alice.token).status, 404);
    }

    // Asking someone again after a refusal or a withdrawal waits out a cool-down per pair, so a
    // request and its notification cannot be repeated at will.
    void askingAgainCoolsDown()
    {
        // A fake clock in milliseconds. The service reads `now` through the lambda by reference,
        // so advancing it below moves the service's time without waiting.
        qint64 now = 1'000'000;
        ServiceOptions options = fastOptions();
        options.clock = [&now] { return now; };
        // The 429 with retry-after 3600 below, and the success after advancing 3 600 000 ms, show
        // this as one request per pair per 3600 s window.
        options.friendRequestPairLimit = {1, 3600s};
        Service service(options);
        ServiceClient &client = *service.client;
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        const auto ask = [&] {
            return client.post("/api/friends/requests", {{"targetUserId", bob.id}}, alice.token);
        };
        const auto notificationsOfBob = [&] {
            return client.get("/api/notifications", bob.token).array().size();
        };

        // The first request passes and creates bob's first notification.
        const QString first = ask().json["friendshipId"].toString();
        // A repeat while the request is pending answers 200, not 429, so repeating a pending
        // request does not run into the cool-down.
        QCOMPARE(ask().status, 200); // still pending: nothing new
        QCOMPARE(client.post("/api/friends/requests/" + first + "/reject", {}, bob.token).status, 204);
        const HttpResult again = ask();
        QCOMPARE(again.status, 429);
        QCOMPARE(again.code(), "request.rate_limited");
        // The clock has not moved since the first request, so the whole window of 3600 s remains.
        QCOMPARE(again.headers.value("retry-after"), "3600");
        // The refused attempt left no notification for bob.
        QCOMPARE(notificationsOfBob(), 1);
        // bob may still ask alice.
        QCOMPARE(client.post("/api/friends/requests", {{"targetUserId", alice.id}}, bob.token).status, 201);
        // bob withdraws his own request, found through his outgoing list. Otherwise alice's later
        // request would meet his pending one and make them friends instead of creating a new
        // request.
        QCOMPARE(client
                     .del("/api/friends/requests/" + client.get("/api/friends", bob.token)
                                                         .json["outgoingRequests"]
                                                         .toArray()
                                                         .first()["friendshipId"]
                                                         .toString(),
                          bob.token)
                     .status,
                 204);

        // 3 600 000 ms is exactly the 3600 s window, so `now` becomes 4 600 000 and the pair may
        // ask again.
        now += 3600'000;
        QCOMPARE(ask().status, 201);
        // The request after the cool-down notifies bob again, for two in all.
        QCOMPARE(notificationsOfBob(), 2);
    }

    // Each row is one request by alice that must fail with this status and error code. refusals()
    // runs each row in a world where bob has blocked alice.
    void refusals_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // "SELF", "BOB" and "GHOST" stand for alice's id, bob's id and an unknown id.
        QTest::newRow("request to self") << "POST"
                                         << "/api/friends/requests"
                                         << R"({"targetUserId":"SELF"})" << 400 << "request.invalid_field";
        // An empty object has no target, so it gets the same field error as targeting oneself.
        QTest::newRow("request without target") << "POST"
                                                << "/api/friends/requests"
                                                << "{}" << 400 << "request.invalid_field";
        QTest::newRow("request to nobody")
            << "POST"
            << "/api/friends/requests"
            << R"({"targetUserId":"GHOST"})" << 404 << "messages.user_unavailable";
        // bob's block stops alice's request with 403, and the error code is the same one used for
        // refused direct messages.
        QTest::newRow("request across a block")
            << "POST"
            << "/api/friends/requests"
            << R"({"targetUserId":"BOB"})" << 403 << "messages.direct_message_blocked";
        // An unknown friendship id answers request.not_found, while unknown users elsewhere answer
        // messages.user_unavailable.
        QTest::newRow("accept unknown") << "POST"
                                        << "/api/friends/requests/GHOST/accept"
                                        << "" << 404 << "request.not_found";
        QTest::newRow("block self") << "POST"
                                    << "/api/friends/blocks"
                                    << R"({"targetUserId":"SELF"})" << 400 << "request.invalid_field";
        QTest::newRow("unblock nobody") << "DELETE"
                                        << "/api/friends/blocks/GHOST"
                                        << "" << 404 << "messages.user_unavailable";
        QTest::newRow("profile of nobody") << "GET"
                                           << "/api/users/GHOST/profile"
                                           << "" << 404 << "messages.user_unavailable";
        // 513 characters refused here against 512 accepted in notesAndProfiles shows that the
        // bound counts characters. 512 'é' is 1024 UTF-8 bytes and still passes.
        QTest::newRow("note too long")
            << "PUT"
            << "/api/users/BOB/note" << QStringLiteral(R"({"content":"%1"})").arg(QString(513, u'é')) << 400
            << "request.invalid_field";
        // A number instead of text is refused by type, not by length.
        QTest::newRow("note not a text") << "PUT"
                                         << "/api/users/BOB/note"
                                         << R"({"content":5})" << 400 << "request.invalid_field";
    }

    void refusals()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // A fresh world for each row, with bob blocking alice before the request is sent, as the
        // "across a block" row needs.
        World w = makeWorld();
        QCOMPARE(w.block(w.bob, w.alice).status, 201);
        const auto fill = [&w](QString text) {
            // Replaces the placeholders in a copy taken by value. Rows with an empty body send an
            // empty payload.
            return text.replace("SELF", w.alice.id).replace("BOB", w.bob.id).replace("GHOST", "no-such-id");
        };
        const HttpResult result =
            w.client().send(method.toUtf8(), fill(path), fill(body).toUtf8(), w.alice.token);
        QCOMPARE(result.status, status);
        QCOMPARE(result.code(), code);
    }

    // Each change reaches both sides live; requests and acceptances also leave a notification.
    void eventsToBothSides()
    {
        World w = makeWorld();
        // Each connect opens a live hub connection for that account. A null result fails the
        // QVERIFY below.
        auto aliceHub = w.service->connect(w.alice);
        auto bobHub = w.service->connect(w.bob);
        QVERIFY(aliceHub && bobHub);
        // All handlers are registered before the first change, so no event can arrive unrecorded.
        const auto aliceUpdated = record(*aliceHub, "FriendshipUpdated");
        const auto bobUpdated = record(*bobHub, "FriendshipUpdated");
        const auto aliceNotified = record(*aliceHub, "NotificationCreated");
        const auto bobNotified = record(*bobHub, "NotificationCreated");
        const auto aliceRemoved = record(*aliceHub, "FriendshipRemoved");
        const auto bobRemoved = record(*bobHub, "FriendshipRemoved");
        const auto aliceBlocks = record(*aliceHub, "UserBlockUpdated");
        const auto bobBlocks = record(*bobHub, "UserBlockUpdated");

        QCOMPARE(w.request(w.alice, w.bob).status, 201);
        // Hub events arrive over the socket after the HTTP reply, so QTRY_COMPARE waits for them
        // instead of checking once.
        QTRY_COMPARE(bobNotified->size(), 1);
        // The first call's first argument is the notification object.
        const QJsonObject item = bobNotified->first().first().toObject();
        QCOMPARE(item["type"].toString(), "friend_request_received");
        QCOMPARE(item["actor"]["userId"].toString(), w.alice.id);
        // The notification's friendshipId is the pending request's id, which links the item to the
        // request a client can act on.
        QCOMPARE(item["friendshipId"].toString(), w.incomingId(w.bob));
        QCOMPARE(item["isRead"].toBool(), false);
        // The request also updates both sides' friendship state, not only the addressee's.
        QTRY_COMPARE(aliceUpdated->size(), 1);
        QTRY_COMPARE(bobUpdated->size(), 1);

        // An existing direct conversation is named when the friendship begins.
        const QString conversationId = communities::createConversation(*w.db, {w.alice.id, w.bob.id});
        QCOMPARE(w.client()
                     .post("/api/friends/requests/" + w.incomingId(w.bob) + "/accept", {}, w.bob.token)
                     .status,
                 200);
        QTRY_COMPARE(aliceUpdated->size(), 2);
        QTRY_COMPARE(bobUpdated->size(), 2);
        // last() is the update sent for the acceptance. The earlier one was for the request.
        QCOMPARE(aliceUpdated->last().first()["directConversationId"].toString(), conversationId);
        QTRY_COMPARE(aliceNotified->size(), 1);
        QCOMPARE(aliceNotified->first().first()["type"].toString(), "friend_request_accepted");
        // The accepting side gets no new notification; bob still has only the one from the
        // request.
        QCOMPARE(bobNotified->size(), 1);
        QCOMPARE(w.overview(w.alice)["friends"][0]["directConversationId"].toString(), conversationId);

        // A block ends the friendship: both hear of the removal and of the block.
        QCOMPARE(w.block(w.bob, w.alice).status, 201);
        // Both removals are checked to name the other user, so each client knows which friend to
        // drop.
        QTRY_COMPARE(aliceRemoved->size(), 1);
        QTRY_COMPARE(bobRemoved->size(), 1);
        QCOMPARE(aliceRemoved->first().first()["userId"].toString(), w.bob.id);
        QCOMPARE(bobRemoved->first().first()["userId"].toString(), w.alice.id);
        QTRY_COMPARE(aliceBlocks->size(), 1);
        QTRY_COMPARE(bobBlocks->size(), 1);
        QCOMPARE(w.overview(w.alice)["friends"].toArray().size(), 0);
        // The blocked side lists the block under blockedByUsers, the blocker under blockedUsers.
        QCOMPARE(w.overview(w.alice)["blockedByUsers"][0]["userId"].toString(), w.bob.id);
        QCOMPARE(w.overview(w.bob)["blockedUsers"][0]["userId"].toString(), w.alice.id);
        QCOMPARE(w.stateOf(w.bob, w.alice), "blocked");

        // A repeated block answers 200 and, as the counts below show, sends no second
        // UserBlockUpdated.
        QCOMPARE(w.block(w.bob, w.alice).status, 200); // again: nothing new
        QCOMPARE(w.client().del("/api/friends/blocks/" + w.alice.id, w.bob.token).status, 204);
        // Unblocking sends alice a second block update.
        QTRY_COMPARE(aliceBlocks->size(), 2);
        // Lifting the block returns the pair to "none". The friendship the block ended is not
        // restored.
        QCOMPARE(w.stateOf(w.bob, w.alice), "none");
        QCOMPARE(bobBlocks->size(), 2);
    }

    // However a request ends, the addressee's item for it stops counting, and the addressee's
    // connections hear the new counts; the requester's own items stay as they are.
    void settledRequestsStopCounting_data()
    {
        // Each row names one way a pending request from alice to bob can end.
        QTest::addColumn<QString>("ending");
        QTest::newRow("accepted") << "accept";
        QTest::newRow("rejected") << "reject";
        QTest::newRow("withdrawn") << "withdraw";
        QTest::newRow("blocked by the addressee") << "block";
        // bob asks alice back while her request is pending, which makes them friends.
        QTest::newRow("asked back") << "ask back";
    }

    void settledRequestsStopCounting()
    {
        QFETCH(QString, ending);
        World w = makeWorld();
        auto bobHub = w.service->connect(w.bob);
        QVERIFY(bobHub);
        // Counts updates reach bob's connection live. The first comes with the request and the
        // second with its ending.
        const auto bobCounts = record(*bobHub, "NotificationCountsUpdated");
        const auto unread = [&w](const Account &who) {
            return w.client().get("/api/notifications/unread-count", who.token).json["unreadCount"].toInt();
        };

        QCOMPARE(w.request(w.alice, w.bob).status, 201);
        QTRY_COMPARE(bobCounts->size(), 1);
        QCOMPARE(bobCounts->last().first()["unreadCount"].toInt(), 1);
        QCOMPARE(unread(w.bob), 1);

        const QString id = w.incomingId(w.bob);
        const QString requests = "/api/friends/requests/";
        // Each ending is carried out by the side allowed to do it: bob accepts, rejects, blocks or
        // asks back, and alice withdraws.
        if (ending == "accept")
            QCOMPARE(w.client().post(requests + id + "/accept", {}, w.bob.token).status, 200);
        else if (ending == "reject")
            QCOMPARE(w.client().post(requests + id + "/reject", {}, w.bob.token).status, 204);
        else if (ending == "withdraw")
            QCOMPARE(w.client().del(requests + id, w.alice.token).status, 204);
        else if (ending == "block")
            QCOMPARE(w.block(w.bob, w.alice).status, 201);
        else
            QCOMPARE(w.request(w.bob, w.alice).json["relationshipState"].toString(), "friends");

        // Whatever the ending, exactly one more counts update arrives, and it carries zero unread.
        QTRY_COMPARE(bobCounts->size(), 2);
        QCOMPARE(bobCounts->last().first()["unreadCount"].toInt(), 0);
        QCOMPARE(unread(w.bob), 0);
        const QJsonArray items = w.client().get("/api/notifications", w.bob.token).array();
        // The notification is not deleted; it stays listed, marked as read.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first()["isRead"].toBool(), true);
        // An acceptance is news for the requester and waits to be read.
        QCOMPARE(unread(w.alice), ending == "accept" || ending == "ask back" ? 1 : 0);
    }

    // Blocks and the friends-only setting refuse new direct threads; friends and existing
    // conversations keep working under the setting, never under a block.
    void directMessageRules()
    {
        // Calls the rule directly on the database. `existing` says whether a conversation already
        // exists, and an empty optional means allowed, mapped to "allowed" so that every
        // comparison reads as a string.
        World w = makeWorld();
        const auto refusal = [&w](const Account &from, const Account &to, bool existing) {
            return relationships::directMessageRefusal(*w.db, from.id, to.id, existing).value_or("allowed");
        };
        QCOMPARE(refusal(w.alice, w.bob, false), "allowed");
        // The PATCH reply echoes the setting. toBool(true) makes a missing key read as true, so a
        // reply without the field fails the comparison with false.
        QCOMPARE(w.client()
                     .patch("/api/users/me", {{"allowDirectMessagesFromNonFriends", false}}, w.bob.token)
                     .json["allowDirectMessagesFromNonFriends"]
                     .toBool(true),
                 false);
        // alice is not bob's friend, so under bob's setting she cannot start a new thread.
        QCOMPARE(refusal(w.alice, w.bob, false), "messages.direct_message_blocked");
        // An existing conversation keeps working under the setting.
        QCOMPARE(refusal(w.alice, w.bob, true), "allowed");
        QCOMPARE(refusal(w.bob, w.alice, false), "allowed"); // the setting guards its owner only

        QCOMPARE(w.request(w.alice, w.bob).status, 201);
        QCOMPARE(w.client()
                     .post("/api/friends/requests/" + w.incomingId(w.bob) + "/accept", {}, w.bob.token)
                     .status,
                 200);
        // Once they are friends, the setting no longer stops alice from starting a thread.
        QCOMPARE(refusal(w.alice, w.bob, false), "allowed");

        QCOMPARE(w.block(w.alice, w.bob).status, 201);
        // A block refuses even an existing conversation, in both directions, whichever side made
        // it.
        QCOMPARE(refusal(w.alice, w.bob, true), "messages.direct_message_blocked");
        QCOMPARE(refusal(w.bob, w.alice, true), "messages.direct_message_blocked");
    }

    // Notes belong to their author alone; the profile counts only what both share.
    void notesAndProfiles()
    {
        World w = makeWorld();
        // Returns the raw content value so that "no note" (null) can be told apart from any text.
        const auto note = [&w](const Account &author, const Account &about) -> QJsonValue {
            return w.client().get("/api/users/" + about.id + "/note", author.token).json["content"];
        };
        QVERIFY(note(w.alice, w.bob).isNull());
        const HttpResult saved = w.client().put("/api/users/" + w.bob.id + "/note",
                                                {{"content", "  met at the meetup  "}}, w.alice.token);
        // The saved note is trimmed before it is stored and returned.
        QCOMPARE(saved.json["content"].toString(), "met at the meetup");
        QCOMPARE(note(w.alice, w.bob).toString(), "met at the meetup");
        // bob cannot read alice's note about him, and neither can carol.
        QVERIFY(note(w.bob, w.bob).isNull());
        QVERIFY(note(w.carol, w.bob).isNull());
        // Exactly 512 characters are accepted, one below the refused length in refusals_data.
        QCOMPARE(
            w.client()
                .put("/api/users/" + w.bob.id + "/note", {{"content", QString(512, u'é')}}, w.alice.token)
                .status,
            200);
        // Content that is only whitespace is accepted with 200 and, as the next check shows,
        // clears the note instead of saving an empty one.
        QCOMPARE(w.client().put("/api/users/" + w.bob.id + "/note", {{"content", " "}}, w.alice.token).status,
                 200);
        QVERIFY(note(w.alice, w.bob).isNull());

        // alice creates two servers. bob is added only to "Shared", directly in the database, so
        // "Alone" is alice's alone.
        const QString shared =
            w.client().post("/api/servers", {{"name", "Shared"}}, w.alice.token).json["id"].toString();
        w.client().post("/api/servers", {{"name", "Alone"}}, w.alice.token);
        communities::addMember(*w.db, shared, w.bob.id);
        // For each friend, the accepting account has just this one incoming request, so incomingId
        // picks alice's.
        for (const Account &other : {w.bob, w.carol}) {
            QCOMPARE(w.request(w.alice, other).status, 201);
            QCOMPARE(w.client()
                         .post("/api/friends/requests/" + w.incomingId(other) + "/accept", {}, other.token)
                         .status,
                     200);
        }
        // carol's earlier request from alice is already accepted, so her only incoming request is
        // bob's. bob and carol becoming friends makes carol a mutual friend of alice and bob.
        QCOMPARE(w.request(w.bob, w.carol).status, 201);
        QCOMPARE(w.client()
                     .post("/api/friends/requests/" + w.incomingId(w.carol) + "/accept", {}, w.carol.token)
                     .status,
                 200);

        const QJsonObject profile = w.client().get("/api/users/" + w.bob.id + "/profile", w.alice.token).json;
        QCOMPARE(profile["isCurrentUser"].toBool(), false);
        QCOMPARE(profile["isFriend"].toBool(), true);
        QVERIFY(!profile["friendsSince"].toString().isEmpty());
        // Only "Shared" has both alice and bob, so "Alone" does not appear.
        QCOMPARE(profile["mutualServers"].toArray().size(), 1);
        QCOMPARE(profile["mutualServers"][0]["name"].toString(), "Shared");
        // memberCount counts every member of the server: alice and bob.
        QCOMPARE(profile["mutualServers"][0]["memberCount"].toInt(), 2);
        QCOMPARE(profile["mutualFriends"].toArray().size(), 1);
        QCOMPARE(profile["mutualFriends"][0]["userId"].toString(), w.carol.id);

        // On her own profile alice is not her own friend, and the mutual lists hold all of her
        // servers (2) and all of her friends (bob and carol).
        const QJsonObject own = w.client().get("/api/users/" + w.alice.id + "/profile", w.alice.token).json;
        QCOMPARE(own["isCurrentUser"].toBool(), true);
        QCOMPARE(own["isFriend"].toBool(), false);
        QCOMPARE(own["mutualServers"].toArray().size(), 2);
        QCOMPARE(own["mutualFriends"].toArray().size(), 2);

        // Live presence does not show through the profile of someone who blocked the viewer.
        auto carolOnline = w.service->connect(w.carol);
        QVERIFY(carolOnline);
        // carol chooses "online" while she holds a live connection, so viewers can see it.
        QCOMPARE(w.client().patch("/api/users/me", {{"status", "online"}}, w.carol.token).status, 200);
        const auto carolsStatus = [&w] {
            return w.client()
                .get("/api/users/" + w.carol.id + "/profile", w.alice.token)
                .json["status"]
                .toString();
        };
        // Presence is applied asynchronously after the connection opens, so QTRY waits for it.
        QTRY_COMPARE(carolsStatus(), "online");
        QCOMPARE(w.block(w.carol, w.alice).status, 201);
        // QCOMPARE without retry: once the block request has returned, the profile already reads
        // "offline" for the blocked viewer.
        QCOMPARE(carolsStatus(), "offline");
    }
};

// A QCoreApplication without a GUI still provides the event loop that the sockets and QTRY waits
// need.
QTEST_GUILESS_MAIN(TstServiceFriends)
#include "tst_service_friends.moc"
