// Conversations of parlora-service over real HTTP on loopback: the list, opening a direct
// conversation (blocks and the privacy setting refuse it), groups with their owner, adding
// members (to a direct conversation: a new group), renaming, messages with paging and
// context, sending with its refusals, and the hub events each change sends to whom.
// Friendships and blocks, whose endpoints live elsewhere, are set up in the database on a
// second connection.

#include "HubTestSupport.h"

#include "service/Database.h"
#include "service/Statements.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace hubtest;

namespace {

// Collects the "id" string of each object in a JSON array, keeping the array's order, which the
// paging test relies on. A non-array value gives an empty list, and an element without "id" adds
// an empty string.
QStringList ids(const QJsonValue &array)
{
    QStringList list;
    const QJsonArray items = array.toArray();
    for (const QJsonValue &value : items)
        list.append(value.toObject().value("id").toString());
    return list;
}

// Takes the list by value so a braced list of ids can be passed straight in and compared with
// memberIds, which also sorts. The server's member order then never affects a comparison.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Reads "userId" from each entry of the conversation's "members" array and sorts the result, so
// tests compare member sets rather than the order the server lists them in.
QStringList memberIds(const QJsonObject &conversation)
{
    QStringList list;
    const QJsonArray members = conversation.value("members").toArray();
    for (const QJsonValue &value : members)
        list.append(value.toObject().value("userId").toString());
    list.sort();
    return list;
}

// Registers a handler for the hub method that appends each call's argument array to a shared list.
// The test keeps the same list, so it can count and inspect calls (for example with QTRY_COMPARE)
// as events arrive.
std::shared_ptr<QList<QJsonArray>> record(HubConnection &connection, const QString &method)
{
    // Shared ownership lets the list outlive this function while the lambda and the caller both
    // refer to it.
    auto calls = std::make_shared<QList<QJsonArray>>();
    connection.on(method, [calls](const QJsonArray &arguments) { calls->append(arguments); });
    return calls;
}

} // namespace

class TstServiceConversations : public QObject
{
    Q_OBJECT

private:
    // Bundles a running service, a second database connection to the same database, and four
    // signed-up accounts. The helpers write friendships, blocks and the privacy flag straight into
    // tables, and the tests then observe the effect over HTTP.
    struct World
    {
        std::unique_ptr<Service> service;
        // Separate connection opened on the service's database URL, used only for setup writes and
        // the block reset in addingAcrossBlocksIsRefused.
        std::unique_ptr<Database> db;
        // Each Account's id goes into paths and bodies, and its token authenticates the request it
        // is passed to.
        Account alice, bob, carol, dave;

        ServiceClient &client() { return *service->client; }
        // Inserts an already accepted friendship with a fresh id, a as requester and b as
        // addressee. The tests call it in both orders (carol then alice in groupsAndMembers) and
        // still expect the pair to count as friends.
        void befriend(const Account &a, const Account &b)
        {
            statements::run(*db,
                            "INSERT INTO friendships (id, requester_id, addressee_id, status, created_at)"
                            " VALUES (?, ?, ?, 'accepted', ?)",
                            statements::newId(), a.id, b.id, statements::now());
        }
        // One-directional block row; the tests insert each direction separately to show that a
        // refusal applies whichever side blocked.
        void block(const Account &blocker, const Account &blocked)
        {
            statements::run(*db,
                            "INSERT INTO user_blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)",
                            blocker.id, blocked.id, statements::now());
        }
        // Clears allow_dm_non_friends for who, so, as blocksAndPrivacyRefuse checks, strangers are
        // refused but friends are not.
        void onlyFriends(const Account &who)
        {
            statements::run(*db, "UPDATE users SET allow_dm_non_friends = 0 WHERE id = ?", who.id);
        }
        // Posts an empty body; opening an already existing pair returns that conversation again,
        // which several tests use to fetch or recheck its id.
        HttpResult direct(const Account &from, const Account &to)
        {
            return client().post("/api/conversations/direct/" + to.id, {}, from.token);
        }
        // Content goes in the JSON body; success is 201 and the response carries the message,
        // including its "id".
        HttpResult send(const Account &from, const QString &conversationId, const QString &content)
        {
            return client().post("/api/conversations/" + conversationId + "/messages", {{"content", content}},
                                 from.token);
        }
    };

    // The service must exist before accounts are signed up through it, and the second connection
    // is opened on the URL the service's database reports for its temporary directory. A failed
    // open only warns; the test then carries on with that connection for its setup writes.
    static World makeWorld()
    {
        World w;
        w.service = std::make_unique<Service>();
        w.alice = w.service->signUp("alice");
        w.bob = w.service->signUp("bob");
        w.carol = w.service->signUp("carol");
        w.dave = w.service->signUp("dave");
        w.db = std::make_unique<Database>();
        if (!w.db->open(w.service->database.urlIn(w.service->tmp.path())))
            qWarning() << "cannot open the database" << w.db->errorString();
        return w;
    }

private slots:
    // Skips the whole suite when TestDatabase::unavailable returns a reason; an empty reason means
    // a database is available.
    void initTestCase()
    {
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Opening a direct conversation twice (from either side) gives the same one; both see it
    // in their list with both members, and nobody else sees or reads it.
    void directConversationIsOnePerPair()
    {
        World w = makeWorld();
        const HttpResult first = w.direct(w.alice, w.bob);
        QCOMPARE(first.status, 200);
        QCOMPARE(first.json.value("type").toString(), "direct");
        QCOMPARE(memberIds(first.json), sorted({w.alice.id, w.bob.id}));
        // A fresh conversation has no messages, so its summary's lastMessage is null.
        QVERIFY(first.json.value("lastMessage").isNull());
        const QString id = first.json.value("id").toString();
        // The reversed pair returns the same id, so there is one direct conversation per pair
        // whoever opens it.
        QCOMPARE(w.direct(w.bob, w.alice).json.value("id").toString(), id);
        QCOMPARE(ids(w.client().get("/api/conversations", w.bob.token).array()), QStringList{id});
        QCOMPARE(w.client().get("/api/conversations", w.carol.token).array(), QJsonArray());

        // Carol, not a member, gets 404 with voice.conversation_not_found for both the
        // conversation and its messages. Sending to it also gives 404.
        for (const QString &path : {"/api/conversations/" + id, "/api/conversations/" + id + "/messages"}) {
            const HttpResult outsider = w.client().get(path, w.carol.token);
            QCOMPARE(outsider.status, 404);
            QCOMPARE(outsider.code(), "voice.conversation_not_found");
        }
        QCOMPARE(w.send(w.carol, id, "hi").status, 404);
        // Without a token the request is refused with 401 before any membership check.
        QCOMPARE(w.client().get("/api/conversations/" + id).status, 401);
        // Opening a conversation with oneself is refused with messages.request_invalid, and an
        // unknown user id in the path gives 404.
        QCOMPARE(w.direct(w.alice, w.alice).code(), "messages.request_invalid");
        QCOMPARE(w.client().post("/api/conversations/direct/nobody", {}, w.alice.token).status, 404);
    }

    // A block in either direction refuses opening and sending; a target who takes messages
    // only from friends refuses strangers but not friends.
    void blocksAndPrivacyRefuse_data()
    {
        // The setup tag is decoded in blocksAndPrivacyRefuse by equality, prefix and suffix, and
        // opens tells whether opening and sending succeed.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("opens");
        QTest::newRow("nothing") << "" << true;
        // With alice as sender and bob as target, "blockedBySender" makes bob block alice, and
        // "blockedByTarget" makes alice block bob.
        QTest::newRow("target blocked sender") << "blockedBySender" << false;
        QTest::newRow("sender blocked target") << "blockedByTarget" << false;
        QTest::newRow("friends only, strangers") << "onlyFriends" << false;
        // "onlyFriends+friends" matches both startsWith("onlyFriends") and endsWith("friends").
        // Plain "onlyFriends" ends in "Friends" with a capital F, and the case-sensitive endsWith
        // is false for it, so no friendship is made.
        QTest::newRow("friends only, friends") << "onlyFriends+friends" << true;
    }
    void blocksAndPrivacyRefuse()
    {
        QFETCH(QString, setup);
        QFETCH(bool, opens);
        World w = makeWorld();
        // An existing conversation, made before the refusal applied.
        const QString id = w.direct(w.alice, w.bob).json.value("id").toString();
        QVERIFY(!id.isEmpty());
        if (setup == "blockedBySender")
            w.block(w.bob, w.alice);
        if (setup == "blockedByTarget")
            w.block(w.alice, w.bob);
        if (setup.startsWith("onlyFriends"))
            w.onlyFriends(w.bob);
        if (setup.endsWith("friends"))
            w.befriend(w.alice, w.bob);

        // Both attempts run after setup; when allowed, opening returns the existing conversation
        // with 200.
        const HttpResult opened = w.direct(w.alice, w.bob);
        const HttpResult sent = w.send(w.alice, id, "hello");
        if (opens) {
            QCOMPARE(opened.status, 200);
            QCOMPARE(sent.status, 201);
        } else {
            // Opening and sending are refused with the same 403 and
            // messages.direct_message_blocked.
            for (const HttpResult &refused : {opened, sent}) {
                QCOMPARE(refused.status, 403);
                QCOMPARE(refused.code(), "messages.direct_message_blocked");
            }
        }
    }

    // Groups: only with friends; the owner adds people, members rename; adding someone to a
    // direct conversation starts a new group without the pair's history.
    void groupsAndMembers()
    {
        World w = makeWorld();
        // Alice is friends with bob and carol but not dave, so only dave can trigger the
        // friends-only refusal.
        w.befriend(w.alice, w.bob);
        w.befriend(w.carol, w.alice);

        // Dave is not alice's friend, so creating the group is refused with 403
        // operation_forbidden.
        const HttpResult stranger = w.client().post(
            "/api/conversations/group", {{"memberUserIds", QJsonArray{w.dave.id}}}, w.alice.token);
        QCOMPARE(stranger.status, 403);
        QCOMPARE(stranger.code(), "messages.operation_forbidden");
        // Three malformed bodies: an empty member list, a string where an array is expected, and a
        // 65-character name. Each gives 400 request_invalid.
        for (const QJsonObject &body :
             {QJsonObject{{"memberUserIds", QJsonArray{}}}, QJsonObject{{"memberUserIds", "bob"}},
              QJsonObject{{"memberUserIds", QJsonArray{w.bob.id}}, {"name", QString(65, 'x')}}}) {
            const HttpResult bad = w.client().post("/api/conversations/group", body, w.alice.token);
            QCOMPARE(bad.status, 400);
            QCOMPARE(bad.code(), "messages.request_invalid");
        }

        // The name's surrounding spaces are trimmed, so "  Crew  " is stored as "Crew".
        const HttpResult group =
            w.client().post("/api/conversations/group",
                            {{"memberUserIds", QJsonArray{w.bob.id}}, {"name", "  Crew  "}}, w.alice.token);
        QCOMPARE(group.status, 201);
        QCOMPARE(group.json.value("type").toString(), "group");
        QCOMPARE(group.json.value("name").toString(), "Crew");
        const QString groupId = group.json.value("id").toString();
        const QJsonArray members = group.json.value("members").toArray();
        // Only alice, the creator, has isOwner true: each member's flag must equal whether its
        // userId is alice's.
        for (const QJsonValue &member : members)
            QCOMPARE(member.toObject().value("isOwner").toBool(),
                     member.toObject().value("userId") == w.alice.id);

        // bob is a member, not the owner: he renames but cannot add.
        QCOMPARE(w.client()
                     .patch("/api/conversations/" + groupId, {{"name", "Team"}}, w.bob.token)
                     .json.value("name"),
                 QJsonValue("Team"));
        // Bob may rename the group but not add members; adding carol as a non-owner gives 403.
        QCOMPARE(w.client()
                     .post("/api/conversations/" + groupId + "/members",
                           {{"userIds", QJsonArray{w.carol.id}}}, w.bob.token)
                     .status,
                 403);
        // The owner's add succeeds with 200 and returns the whole conversation, so the member list
        // can be checked from the response.
        const HttpResult grown = w.client().post("/api/conversations/" + groupId + "/members",
                                                 {{"userIds", QJsonArray{w.carol.id}}}, w.alice.token);
        QCOMPARE(grown.status, 200);
        QCOMPARE(memberIds(grown.json), sorted({w.alice.id, w.bob.id, w.carol.id}));
        // Carol can read the group once added.
        QCOMPARE(w.client().get("/api/conversations/" + groupId, w.carol.token).status, 200);

        // Direct -> a new group; the direct conversation and its history stay the pair's.
        const QString directId = w.direct(w.alice, w.bob).json.value("id").toString();
        // A message is sent first so there is history to show it does not carry into the new
        // group.
        QCOMPARE(w.send(w.alice, directId, "before").status, 201);
        // A direct conversation cannot be renamed: 403.
        QCOMPARE(w.client().patch("/api/conversations/" + directId, {{"name", "x"}}, w.alice.token).status,
                 403);
        // Adding alice, already a member, adds nobody new and gives 400.
        const HttpResult upgraded = w.client().post("/api/conversations/" + directId + "/members",
                                                    {{"userIds", QJsonArray{w.alice.id}}}, w.bob.token);
        QCOMPARE(upgraded.status, 400); // nobody new
        // Adding carol to the direct conversation gives 200 with a different id of type "group"
        // holding all three members.
        const HttpResult converted = w.client().post("/api/conversations/" + directId + "/members",
                                                     {{"userIds", QJsonArray{w.carol.id}}}, w.alice.token);
        QCOMPARE(converted.status, 200);
        const QString newGroupId = converted.json.value("id").toString();
        QVERIFY(newGroupId != directId);
        QCOMPARE(converted.json.value("type").toString(), "group");
        QCOMPARE(memberIds(converted.json), sorted({w.alice.id, w.bob.id, w.carol.id}));
        // The new group starts empty: no lastMessage and an empty message list for carol.
        QVERIFY(converted.json.value("lastMessage").isNull());
        QCOMPARE(w.client()
                     .get("/api/conversations/" + newGroupId + "/messages", w.carol.token)
                     .json.value("messages")
                     .toArray(),
                 QJsonArray());
        // Carol is still outside the direct conversation, which keeps its id and type for alice
        // and bob.
        for (const HttpResult &outside :
             {w.client().get("/api/conversations/" + directId, w.carol.token),
              w.client().get("/api/conversations/" + directId + "/messages", w.carol.token)})
            QCOMPARE(outside.status, 404);
        QCOMPARE(w.direct(w.alice, w.bob).json.value("id").toString(), directId);
        QCOMPARE(w.client().get("/api/conversations/" + directId, w.bob.token).json.value("type").toString(),
                 "direct");
    }

    // Nobody is added to a conversation with someone who blocked them or whom they blocked,
    // whoever adds them: a direct conversation's other side, a group's owner, a new group.
    void addingAcrossBlocksIsRefused()
    {
        // Alice is friends with everyone, so in the cases below only the block between bob and
        // carol can cause a refusal.
        World w = makeWorld();
        w.befriend(w.alice, w.bob);
        w.befriend(w.alice, w.carol);
        w.befriend(w.alice, w.dave);
        const QString directId = w.direct(w.bob, w.alice).json.value("id").toString();
        QCOMPARE(w.send(w.bob, directId, "only for alice").status, 201);
        const QString groupId =
            w.client()
                .post("/api/conversations/group", {{"memberUserIds", QJsonArray{w.bob.id}}}, w.alice.token)
                .json.value("id")
                .toString();
        // A labelled block setup; what is passed to QVERIFY2 so a failure names the row.
        struct Case
        {
            const char *what;
            std::function<void()> block;
        };
        const QList<Case> cases{
            {"bob blocked carol", [&] { w.block(w.bob, w.carol); }},
            {"carol blocked bob", [&] { w.block(w.carol, w.bob); }},
        };
        for (const Case &row : cases) {
            // Removes every block row before each case, so the two cases do not build on each
            // other.
            statements::run(*w.db, "DELETE FROM user_blocks");
            row.block();
            // Alice, who has no block, adds carol three ways: into the direct conversation with
            // bob, into her group with bob, and as part of a new group with bob. Each meets the
            // block between bob and carol.
            const QList<HttpResult> refusals{
                w.client().post("/api/conversations/" + directId + "/members",
                                {{"userIds", QJsonArray{w.carol.id}}}, w.alice.token),
                w.client().post("/api/conversations/" + groupId + "/members",
                                {{"userIds", QJsonArray{w.carol.id}}}, w.alice.token),
                w.client().post("/api/conversations/group",
                                {{"memberUserIds", QJsonArray{w.bob.id, w.carol.id}}}, w.alice.token),
            };
            for (const HttpResult &refused : refusals) {
                QVERIFY2(refused.status == 403, row.what);
                QCOMPARE(refused.code(), "messages.direct_message_blocked");
            }
            // None of the refused requests leaves carol in any conversation, so her list stays
            // empty.
            QCOMPARE(w.client().get("/api/conversations", w.carol.token).array(), QJsonArray());
        }
        // Without a block between them, dave joins both.
        QCOMPARE(w.client()
                     .post("/api/conversations/" + groupId + "/members", {{"userIds", QJsonArray{w.dave.id}}},
                           w.alice.token)
                     .status,
                 200);
    }

    // Pages run from the newest message to the first, each message once; the context call
    // centres a message; the summary carries the newest message and the list orders by it.
    void pagingContextAndOrder()
    {
        World w = makeWorld();
        // ab is created before ac, so ac is the newer of the two until ab gets a message.
        const QString ab = w.direct(w.alice, w.bob).json.value("id").toString();
        const QString ac = w.direct(w.alice, w.carol).json.value("id").toString();
        QStringList sent;
        // Sends 23 messages m0 to m22, with even i from alice and odd i from bob; sent holds their
        // ids oldest first.
        for (int i = 0; i < 23; ++i)
            sent.append(
                w.send(i % 2 ? w.bob : w.alice, ab, QString("m%1").arg(i)).json.value("id").toString());
        // Whitespace-only content gives messages.content_required, and 4001 characters give
        // messages.content_invalid.
        QCOMPARE(w.send(w.alice, ab, "   ").code(), "messages.content_required");
        QCOMPARE(w.send(w.alice, ab, QString(4001, 'x')).code(), "messages.content_invalid");

        QStringList seen;
        QString before;
        // The guard caps the loop at five pages. With 23 messages and limit=10, page one holds m13
        // to m22, page two m3 to m12, and page three m0 to m2 with hasMore false.
        for (int guard = 0; guard < 5; ++guard) {
            const QJsonObject page = w.client()
                                         .get("/api/conversations/" + ab + "/messages?limit=10" +
                                                  (before.isEmpty() ? "" : "&before=" + before),
                                              w.bob.token)
                                         .json;
            // Each older page is put in front of what was already seen, so seen stays oldest
            // first. Matching sent also requires each page to list its own messages oldest first.
            seen = ids(page.value("messages")) + seen;
            if (!page.value("hasMore").toBool())
                break;
            // The next request asks for messages before the oldest one on this page.
            before = page.value("oldestId").toString();
        }
        QCOMPARE(seen, sent);
        // With limit=1 the single message returned is the newest; it names its conversation and
        // has no channelId.
        const QJsonObject message = w.client()
                                        .get("/api/conversations/" + ab + "/messages?limit=1", w.alice.token)
                                        .json.value("messages")
                                        .toArray()
                                        .first()
                                        .toObject();
        QCOMPARE(message.value("conversationId").toString(), ab);
        QVERIFY(!message.contains("channelId"));

        // With before=2 and after=2 around sent[10], the context holds sent[8] to sent[12], which
        // is sent.mid(8, 5).
        const QJsonObject context =
            w.client()
                .get("/api/conversations/" + ab + "/messages/" + sent[10] + "/context?before=2&after=2",
                     w.bob.token)
                .json;
        QCOMPARE(ids(context.value("messages")), sent.mid(8, 5));
        // A message id from ab looked up under ac gives 404: the message must belong to the
        // conversation in the path.
        QCOMPARE(w.client()
                     .get("/api/conversations/" + ac + "/messages/" + sent[10] + "/context", w.alice.token)
                     .status,
                 404);

        // ac is newer until ab's newest message; then ab comes first.
        QCOMPARE(ids(w.client().get("/api/conversations", w.alice.token).array()).constFirst(), ab);
        // After ab's messages, ab was listed first; carol's message in ac makes ac the newest, so
        // the list becomes ac then ab.
        QCOMPARE(w.send(w.carol, ac, "latest").status, 201);
        const QJsonArray list = w.client().get("/api/conversations", w.alice.token).array();
        QCOMPARE(ids(list), (QStringList{ac, ab}));
        QCOMPARE(list.first().toObject().value("lastMessage").toObject().value("content").toString(),
                 "latest");
        // The summary also carries a non-empty lastMessageAt alongside lastMessage.
        QVERIFY(!list.first().toObject().value("lastMessageAt").toString().isEmpty());
    }

    // Each participant's connections hear of new messages and changed summaries, joined to
    // the conversation's group or not; others hear nothing.
    void eventsReachEveryParticipant()
    {
        World w = makeWorld();
        // The friendships let alice create the group with bob and later add carol.
        w.befriend(w.alice, w.bob);
        w.befriend(w.alice, w.carol);
        // Bob is a participant throughout and dave never is; alice has no hub connection in this
        // test.
        auto bob = w.service->connect(w.bob);
        auto dave = w.service->connect(w.dave);
        QVERIFY(bob && dave);
        // Handlers are registered before any request, so every event is counted.
        const auto bobCreated = record(*bob, "ConversationMessageCreated");
        const auto bobUpdated = record(*bob, "ConversationUpdated");
        const auto daveCreated = record(*dave, "ConversationMessageCreated");
        const auto daveUpdated = record(*dave, "ConversationUpdated");

        const QString id = w.direct(w.alice, w.bob).json.value("id").toString();
        // Bob's ConversationUpdated count grows by one per change. Opening the conversation takes
        // it to 1, the message to 2 (beside one ConversationMessageCreated), creating the group to
        // 3, the rename to 4 and adding carol to 5.
        QTRY_COMPARE(bobUpdated->size(), 1);
        QCOMPARE(bobUpdated->first().first().toObject().value("conversationId").toString(), id);
        const HttpResult sent = w.send(w.alice, id, "hello bob");
        QTRY_COMPARE(bobCreated->size(), 1);
        // The created event carries the same message id the send response returned.
        QCOMPARE(bobCreated->first().first().toObject().value("id"), sent.json.value("id"));
        QTRY_COMPARE(bobUpdated->size(), 2);

        const QString groupId =
            w.client()
                .post("/api/conversations/group", {{"memberUserIds", QJsonArray{w.bob.id}}}, w.alice.token)
                .json.value("id")
                .toString();
        QTRY_COMPARE(bobUpdated->size(), 3);
        w.client().patch("/api/conversations/" + groupId, {{"name", "Renamed"}}, w.alice.token);
        QTRY_COMPARE(bobUpdated->size(), 4);
        w.client().post("/api/conversations/" + groupId + "/members", {{"userIds", QJsonArray{w.carol.id}}},
                        w.alice.token);
        QTRY_COMPARE(bobUpdated->size(), 5);
        // Absence cannot be waited for with QTRY, so a fixed wait runs before checking that dave
        // received nothing.
        QTest::qWait(100);
        QCOMPARE(daveCreated->size(), 0);
        QCOMPARE(daveUpdated->size(), 0);
    }

    // A message is an unread item for every other participant who has not blocked its author,
    // and their connections hear the item and the new counts, per conversation too; reading
    // the conversation clears them.
    void messagesNotifyTheOthers()
    {
        World w = makeWorld();
        w.befriend(w.alice, w.bob);
        w.befriend(w.alice, w.carol);
        // Alice creates the group with bob and carol while no block exists, so the creation is not
        // refused.
        const QString groupId =
            w.client()
                .post("/api/conversations/group", {{"memberUserIds", QJsonArray{w.bob.id, w.carol.id}}},
                      w.alice.token)
                .json.value("id")
                .toString();
        QVERIFY(!groupId.isEmpty());
        // Carol blocks alice only after the group exists, so carol stays a member but should get
        // no notifications for alice's messages.
        w.block(w.carol, w.alice);
        auto alice = w.service->connect(w.alice);
        auto bob = w.service->connect(w.bob);
        auto carol = w.service->connect(w.carol);
        QVERIFY(alice && bob && carol);
        const auto bobItems = record(*bob, "NotificationCreated");
        const auto bobCounts = record(*bob, "NotificationCountsUpdated");
        // Alice, the author, and carol, who blocked her, must receive neither notification event.
        const std::shared_ptr<QList<QJsonArray>> quiet[] = {
            record(*alice, "NotificationCreated"), record(*alice, "NotificationCountsUpdated"),
            record(*carol, "NotificationCreated"), record(*carol, "NotificationCountsUpdated")};

        // A 250-character message; the notification's body carries its first 200 characters.
        const HttpResult first = w.send(w.alice, groupId, QString(250, QLatin1Char('a')));
        QCOMPARE(first.status, 201);
        QCOMPARE(w.send(w.alice, groupId, "second").status, 201);
        // Each message gives bob one NotificationCreated and one NotificationCountsUpdated;
        // waiting for the second counts event is followed by a plain check of two items.
        QTRY_COMPARE(bobCounts->size(), 2);
        QCOMPARE(bobItems->size(), 2);
        const QJsonObject item = bobItems->first().first().toObject();
        QCOMPARE(item.value("type").toString(), "conversation_message_received");
        QCOMPARE(item.value("conversationId").toString(), groupId);
        QCOMPARE(item.value("conversationMessageId"), first.json.value("id"));
        QCOMPARE(item.value("actor").toObject().value("userId").toString(), w.alice.id);
        QCOMPARE(item.value("body").toString(), QString(200, QLatin1Char('a')));
        QCOMPARE(item.value("isRead").toBool(), false);
        QVERIFY(item.value("channelId").isNull());
        // The counts after two messages: unreadCount 2, no channel tag counts, and 2 for this
        // group in conversationCounts.
        QCOMPARE(bobCounts->last().first().toObject(),
                 (QJsonObject{{"unreadCount", 2},
                              {"channelTagCounts", QJsonObject{}},
                              {"conversationCounts", QJsonObject{{groupId, 2}}}}));
        QCOMPARE(
            w.client().get("/api/notifications/unread-count", w.bob.token).json.value("unreadCount").toInt(),
            2);

        // Marking the conversation read gives 204 and one more counts event, in which the group's
        // key is gone from conversationCounts and unreadCount is 0.
        QCOMPARE(
            w.client().post("/api/notifications/read", {{"conversationId", groupId}}, w.bob.token).status,
            204);
        QTRY_COMPARE(bobCounts->size(), 3);
        QCOMPARE(bobCounts->last().first().toObject().value("conversationCounts").toObject(), QJsonObject{});
        QCOMPARE(bobCounts->last().first().toObject().value("unreadCount").toInt(), 0);
        // Awaiting a round trip on carol's connection gives any event already queued for it time
        // to arrive before the quiet lists are checked.
        await(carol->invoke("Ping", {}));
        for (const auto &calls : quiet)
            QCOMPARE(calls->size(), 0);
        // Neither carol nor alice has any stored notification, matching the silence on their
        // connections.
        QCOMPARE(w.client().get("/api/notifications", w.carol.token).array().size(), 0);
        QCOMPARE(w.client().get("/api/notifications", w.alice.token).array().size(), 0);
    }
};

// Runs the tests with a QCoreApplication event loop, which the QTRY macros and the hub callbacks
// need in order to be processed.
QTEST_GUILESS_MAIN(TstServiceConversations)
#include "tst_service_conversations.moc"
