// Servers, channels, categories, members and invites of parlora-service over real HTTP on
// loopback, with the hub events they cause seen by real hub connections. Roles, rules
// and bans, which have no endpoints yet, are set up through the service's own storage
// on a second connection to its database.

#include "HubTestSupport.h"

#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/Invites.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

using namespace hubtest;

namespace {

// Collects the payloads of every call of `method` on the connection.
std::shared_ptr<QList<QJsonArray>> record(HubConnection &connection, const QString &method)
{
    // The list is shared between the handler and the caller, so it lives as long as either of them
    // holds it; the test reads it while the connection keeps appending.
    auto calls = std::make_shared<QList<QJsonArray>>();
    // Each call's argument array is appended in arrival order and is never filtered.
    connection.on(method, [calls](const QJsonArray &arguments) { calls->append(arguments); });
    return calls;
}

// Returns the "id" of each object in array order; an element without one contributes an empty
// string.
QStringList ids(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array)
        list.append(value.toObject().value("id").toString());
    return list;
}

// Returns the first object whose id matches, or an empty object, so a lookup of any field on a
// miss gives an undefined value rather than failing.
QJsonObject byId(const QJsonArray &array, const QString &id)
{
    for (const QJsonValue &value : array) {
        if (value.toObject().value("id").toString() == id)
            return value.toObject();
    }
    return {};
}

// Turns a JSON array of permission names into strings in the order sent; anything that is not an
// array gives an empty list.
QStringList names(const QJsonValue &permissions)
{
    QStringList list;
    const QJsonArray values = permissions.toArray();
    for (const QJsonValue &value : values)
        list.append(value.toString());
    return list;
}

// The server's layout as "name:category name:position" in a stable order.
QStringList layoutOf(ServiceClient &client, const QString &serverId, const QByteArray &token)
{
    // Categories are fetched first so that channel rows can name their category. Only what
    // `token`'s user may see is listed, so the same server can give different layouts for
    // different users.
    const QJsonArray categories =
        client.get("/api/servers/" + serverId + "/channels/categories", token).array();
    QHash<QString, QString> categoryNames;
    QStringList rows;
    for (const QJsonValue &value : categories) {
        const QJsonObject category = value.toObject();
        // This maps category id to name; it is used only for the channel rows below.
        categoryNames.insert(category.value("id").toString(), category.value("name").toString());
        rows.append(QStringLiteral("[%1]:%2")
                        .arg(category.value("name").toString())
                        .arg(category.value("position").toInt()));
    }
    const QJsonArray channels = client.get("/api/servers/" + serverId + "/channels", token).array();
    for (const QJsonValue &value : channels) {
        const QJsonObject channel = value.toObject();
        rows.append(QStringLiteral("%1:%2:%3")
                        .arg(channel.value("name").toString(),
                             categoryNames.value(channel.value("categoryId").toString(), "-"))
                        .arg(channel.value("position").toInt()));
    }
    // Sorting is lexical and case-sensitive, so "Lounge:Voice:0" sorts before "[Text]:1", which
    // sorts before "chat:Text:0". The expected lists in the tests are written in this order.
    rows.sort();
    return rows;
}

} // namespace

class TstServiceServers : public QObject
{
    Q_OBJECT

private:
    // alice owns "Guild" (categories Text with `chat` and `help`, Voice with `Lounge`, the
    // top-level `general` made with the server); bob is a member; carol is not.
    struct World
    {
        // Owns the running service and its HTTP client; client() is only valid while it lives.
        std::unique_ptr<Service> service;
        std::unique_ptr<Database> db; // the service's database, for roles, rules and bans
        Account alice, bob, carol;
        QString serverId, generalId, textCategoryId, voiceCategoryId, chatId, helpId, loungeId;

        // Each request in a World goes through the service's own loopback client.
        ServiceClient &client() { return *service->client; }
        // For example, server("/channels") gives "/api/servers/<serverId>/channels", and server()
        // gives the server itself.
        QString server(const QString &rest = {}) const { return "/api/servers/" + serverId + rest; }
    };

    static World makeWorld()
    {
        World w;
        // All three accounts are signed up before the database connection is opened; none of them
        // is a member of anything yet.
        w.service = std::make_unique<Service>();
        w.alice = w.service->signUp("alice");
        w.bob = w.service->signUp("bob");
        w.carol = w.service->signUp("carol");
        w.db = std::make_unique<Database>();
        // Opens the same database the service uses, from the service's temporary directory. A
        // failure is only warned about, and every later storage call then fails the test on its
        // own.
        if (!w.db->open(w.service->database.urlIn(w.service->tmp.path())))
            qWarning() << "cannot open the database" << w.db->errorString();

        // alice creates the server, so she is its owner and its only member until bob is added
        // below.
        const HttpResult created = w.client().post("/api/servers", {{"name", "Guild"}}, w.alice.token);
        w.serverId = created.json.value("id").toString();
        // Right after creation the server has exactly one channel, so the first entry is general.
        w.generalId = w.client().get(w.server("/channels"), w.alice.token).array().first()["id"].toString();
        // Returns the new object's id; a refused request yields an empty string, which later
        // lookups in the tests would miss.
        const auto post = [&w](const QString &path, const QJsonObject &body) {
            return w.client().post(w.server(path), body, w.alice.token).json.value("id").toString();
        };
        // The categories are made before the channels that name them. Text gets position 1 and
        // Voice position 2, after general at 0.
        w.textCategoryId = post("/channels/categories", {{"name", "Text"}});
        w.voiceCategoryId = post("/channels/categories", {{"name", "Voice"}});
        w.chatId = post("/channels", {{"name", "chat"}, {"type", "text"}, {"categoryId", w.textCategoryId}});
        w.helpId = post("/channels", {{"name", "help"}, {"type", "text"}, {"categoryId", w.textCategoryId}});
        w.loungeId =
            post("/channels", {{"name", "Lounge"}, {"type", "voice"}, {"categoryId", w.voiceCategoryId}});
        // bob joins through storage, so no invite is used and no hub event is sent for it.
        communities::addMember(*w.db, w.serverId, w.bob.id);
        return w;
    }

    // Built by the first nonMembers row and reused by the rest. No row changes it, so sharing one
    // world saves building a service per row.
    std::unique_ptr<World> m_shared;
    // The id of the single invite made for the shared world, used by the "delete invite" row.
    QString m_sharedInviteId;

private slots:
    void initTestCase()
    {
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Releases the shared world here, so its service and database connection end with the test
    // case.
    void cleanupTestCase() { m_shared.reset(); }

    void writeLimits_data()
    {
        QTest::addColumn<QString>("kind");
        // Each row is named after the kind of write it limits.
        for (const char *kind :
             {"servers", "invites", "channel messages", "conversation messages", "friend requests"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // Each kind of write has its own allowance per user: past it the write answers 429 with
    // Retry-After, other users are not held up, and the allowance comes back with time.
    void writeLimits()
    {
        QFETCH(QString, kind);
        // A fake clock in milliseconds. options.clock reads this variable, so advancing `now`
        // moves the service's time without waiting.
        qint64 now = 1'000'000;
        ServiceOptions options = fastOptions();
        options.clock = [&now] { return now; };
        // Three writes per 90 s. Spread over three writes that gives one write back every 30 s,
        // which matches the Retry-After of "30" expected below and the single write that passes
        // after now += 30'000.
        const RateLimit limit{3, 90s};
        // The same allowance is given to all four limited kinds with one chained assignment.
        options.serverCreationLimit = options.inviteLimit = options.messageLimit =
            options.friendRequestLimit = limit;
        Service service(options);
        ServiceClient &client = *service.client;
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        // A server both are in (its creation and bob's invite use one of alice's servers and
        // invites), and their direct conversation.
        const QString serverId =
            client.post("/api/servers", {{"name", "Guild"}}, alice.token).json["id"].toString();
        const QString code =
            client.post("/api/servers/" + serverId + "/invites", {}, alice.token).json["code"].toString();
        // bob's join is a 200 and is not one of the counted writes.
        QCOMPARE(client.post("/api/invites/" + code + "/join", {}, bob.token).status, 200);
        const QString channelId = client.get("/api/servers/" + serverId + "/channels", alice.token)
                                      .array()
                                      .first()["id"]
                                      .toString();
        const QString conversationId =
            client.post("/api/conversations/direct/" + bob.id, {}, alice.token).json["id"].toString();
        QVERIFY(!channelId.isEmpty() && !conversationId.isEmpty());
        // Friend requests need a new target each time. Counting the writes for that row, 3 by
        // alice, 1 refused, 1 by bob, then 2 more by alice, gives indices 0 to 6, which eight
        // strangers cover.
        QList<Account> strangers;
        for (int i = 0; i < 8; ++i)
            strangers.append(service.signUp(QStringLiteral("stranger%1").arg(i)));

        int written = 0;
        // `written` is shared by every call, whoever writes, so each server name, message and
        // friend-request target differs from the previous one.
        const auto write = [&](const Account &account) {
            const int n = written++;
            if (kind == "servers")
                return client.post("/api/servers", {{"name", QStringLiteral("Server %1").arg(n)}},
                                   account.token);
            if (kind == "invites")
                return client.post("/api/servers/" + serverId + "/invites", {}, account.token);
            if (kind == "channel messages")
                return client.post("/api/channels/" + channelId + "/messages",
                                   {{"content", QStringLiteral("hello %1").arg(n)}}, account.token);
            if (kind == "conversation messages")
                return client.post("/api/conversations/" + conversationId + "/messages",
                                   {{"content", QStringLiteral("hello %1").arg(n)}}, account.token);
            // The friend-request row is the fall-through case: the target is the n-th stranger.
            return client.post("/api/friends/requests", {{"targetUserId", strangers.at(n).id}},
                               account.token);
        };
        // alice's setup used one server and one invite of her three.
        const int left = kind == "servers" || kind == "invites" ? 2 : 3;
        // A success may be 200 or 201, so only the status class is checked.
        for (int i = 0; i < left; ++i)
            QVERIFY2(write(alice).status / 100 == 2, qPrintable(kind));
        const HttpResult limited = write(alice);
        // The write after the allowance is used up is refused; bob's write right after it shows
        // the count is per user.
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.code(), "request.rate_limited");
        QCOMPARE(limited.headers.value("retry-after"), "30");
        QCOMPARE(write(bob).status / 100, 2);
        // Thirty seconds on the fake clock give back exactly one write, as the second 429 shows.
        now += 30'000;
        QCOMPARE(write(alice).status / 100, 2);
        QCOMPARE(write(alice).status, 429);
    }
    // A new server: the creator owns it with every permission, it has the default role and
    // a first text channel; names are checked; GET /servers lists the user's servers in
    // the order they joined them.
    void createAndList()
    {
        // A fresh service per test, independent of the shared world.
        Service service;
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        ServiceClient &client = *service.client;

        // Surrounding spaces are trimmed from the stored name.
        const HttpResult created = client.post("/api/servers", {{"name", "  Guild  "}}, alice.token);
        QCOMPARE(created.status, 201);
        const QJsonObject server = created.json;
        const QString serverId = server.value("id").toString();
        QCOMPARE(server.value("name").toString(), "Guild");
        QCOMPARE(server.value("ownerId").toString(), alice.id);
        QCOMPARE(server.value("memberCount").toInt(), 1);
        QVERIFY(server.value("iconUrl").isNull());
        QVERIFY(server.value("backgroundUrl").isNull());
        QVERIFY(QDateTime::fromString(server.value("createdAt").toString(), Qt::ISODateWithMs).isValid());
        // The owner's list is expected to hold 25 names, the same count as the channel's
        // effectivePermissions below.
        QCOMPARE(names(server.value("currentUserPermissions")).size(), 25);

        const QJsonArray channels = client.get("/api/servers/" + serverId + "/channels", alice.token).array();
        QCOMPARE(channels.size(), 1);
        const QJsonObject general = channels.first().toObject();
        QCOMPARE(general.value("name").toString(), "general");
        QCOMPARE(general.value("type").toString(), "text");
        QVERIFY(general.value("categoryId").isNull());
        QVERIFY(general.value("topic").isNull());
        QCOMPARE(general.value("serverId").toString(), serverId);
        QCOMPARE(names(general.value("effectivePermissions")).size(), 25);

        // A new server has exactly one role, the default one.
        const QJsonArray roles = client.get("/api/servers/" + serverId + "/roles", alice.token).array();
        QCOMPARE(roles.size(), 1);
        const QJsonObject everyone = roles.first().toObject();
        QCOMPARE(everyone.value("name").toString(), "@everyone");
        QCOMPARE(everyone.value("isSystemDefault").toBool(), true);
        // The default role allows viewing channels but is not Administrator.
        QVERIFY(names(everyone.value("permissions")).contains("ViewChannel"));
        QVERIFY(!names(everyone.value("permissions")).contains("Administrator"));

        const QJsonArray members = client.get("/api/servers/" + serverId + "/members", alice.token).array();
        QCOMPARE(members.size(), 1);
        const QJsonObject owner = members.first().toObject();
        QCOMPARE(owner.value("userId").toString(), alice.id);
        QCOMPARE(owner.value("username").toString(), "alice");
        QCOMPARE(owner.value("roleIds").toArray(), QJsonArray()); // the default role is implied
        for (const char *field : {"isBot", "isMuted", "isTextMuted"})
            QCOMPARE(owner.value(QLatin1String(field)).toBool(), false);
        QCOMPARE(owner.value("mentionsEnabled").toBool(), true);
        QVERIFY(owner.value("nickname").isNull());
        QVERIFY(owner.value("timedOutUntil").isNull());

        // Names: trimmed, required, at most 100 characters.
        QCOMPARE(client.post("/api/servers", {{"name", "   "}}, alice.token).code(),
                 "moderation.server_name_required");
        QCOMPARE(client.post("/api/servers", QJsonObject(), alice.token).code(),
                 "moderation.server_name_required");
        // 101 characters are refused with a general field error, while exactly 100 are accepted
        // further down.
        QCOMPARE(client.post("/api/servers", {{"name", QString(101, 'x')}}, alice.token).code(),
                 "request.invalid_field");
        // A number where the name belongs is a 400.
        QCOMPARE(client.post("/api/servers", {{"name", 5}}, alice.token).status, 400);
        // A name containing a bidirectional control character is refused as an invalid field.
        QCOMPARE(
            client.post("/api/servers", {{"name", QString::fromUtf16(u"\u202Edliug")}}, alice.token).code(),
            "request.invalid_field");
        QCOMPARE(client.post("/api/servers", {{"name", QString(100, 'x')}}, alice.token).status, 201);

        // bob's servers: his own first, then alice's that he joined later.
        const QString bobs =
            client.post("/api/servers", {{"name", "Bob's"}}, bob.token).json["id"].toString();
        // alice's invite lets bob join after creating his own server, which sets the order checked
        // next.
        const QString code = client.post("/api/servers/" + serverId + "/invites", QJsonObject(), alice.token)
                                 .json["code"]
                                 .toString();
        QCOMPARE(client.post("/api/invites/" + code + "/join", {}, bob.token).status, 200);
        // bob's list holds his own server first and alice's second, in the order he became a
        // member.
        QCOMPARE(ids(client.get("/api/servers", bob.token).array()), (QStringList{bobs, serverId}));
        const QJsonObject joined = client.get("/api/servers/" + serverId, bob.token).json;
        QCOMPARE(joined.value("memberCount").toInt(), 2);
        // bob holds only the implied default role, so his server permissions are exactly that
        // role's permissions.
        QCOMPARE(names(joined.value("currentUserPermissions")), names(everyone.value("permissions")));
    }

    // Every server route answers a non-member, and anyone asking about a server that does
    // not exist, with the same 404: the server's existence is not revealed.
    void nonMembers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        // Placeholders in the paths are replaced with real ids of the shared world in nonMembers.
        QTest::newRow("server") << QByteArray("GET") << "";
        QTest::newRow("rename") << QByteArray("PATCH") << "";
        QTest::newRow("delete") << QByteArray("DELETE") << "";
        QTest::newRow("leave") << QByteArray("DELETE") << "/membership";
        QTest::newRow("channels") << QByteArray("GET") << "/channels";
        QTest::newRow("create channel") << QByteArray("POST") << "/channels";
        QTest::newRow("edit channel") << QByteArray("PATCH") << "/channels/{channel}";
        QTest::newRow("delete channel") << QByteArray("DELETE") << "/channels/{channel}";
        QTest::newRow("categories") << QByteArray("GET") << "/channels/categories";
        QTest::newRow("create category") << QByteArray("POST") << "/channels/categories";
        QTest::newRow("edit category") << QByteArray("PATCH") << "/channels/categories/{category}";
        QTest::newRow("delete category") << QByteArray("DELETE") << "/channels/categories/{category}";
        QTest::newRow("layout") << QByteArray("PUT") << "/channels/layout";
        QTest::newRow("members") << QByteArray("GET") << "/members";
        QTest::newRow("directory") << QByteArray("GET") << "/members/directory";
        QTest::newRow("read states") << QByteArray("GET") << "/read-states";
        QTest::newRow("roles") << QByteArray("GET") << "/roles";
        QTest::newRow("commands") << QByteArray("GET") << "/commands";
        QTest::newRow("voice state") << QByteArray("GET") << "/voice-state";
        QTest::newRow("create invite") << QByteArray("POST") << "/invites";
        QTest::newRow("invites") << QByteArray("GET") << "/invites";
        QTest::newRow("delete invite") << QByteArray("DELETE") << "/invites/{invite}";
    }

    void nonMembers()
    {
        // Each row is one method and path, sent by carol, who is not a member.
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        if (!m_shared) { // nothing changes it: its rows share one world
            m_shared = std::make_unique<World>(makeWorld());
            // One invite is made up front, so the "delete invite" row targets a real invite, and
            // the final count check can see that carol's request left it in place.
            m_sharedInviteId = m_shared->client()
                                   .post(m_shared->server("/invites"), QJsonObject(), m_shared->alice.token)
                                   .json["id"]
                                   .toString();
        }
        World &w = *m_shared;
        const QString &inviteId = m_sharedInviteId;
        // For example, "/channels/{channel}" becomes "/channels/<chatId>".
        const QString rest = QString(path)
                                 .replace("{channel}", w.chatId)
                                 .replace("{category}", w.textCategoryId)
                                 .replace("{invite}", inviteId);
        // Write methods get a small JSON body, so a 404 cannot come from a missing body.
        const QByteArray body =
            method == "GET" || method == "DELETE" ? QByteArray() : QByteArray("{\"name\":\"x\"}");
        // A real server and an unknown id must give the same status and code.
        for (const QString &server : {w.serverId, QStringLiteral("no-such-server")}) {
            const HttpResult result =
                w.client().send(method, "/api/servers/" + server + rest, body, w.carol.token);
            QCOMPARE(result.status, 404);
            QCOMPARE(result.code(), "moderation.server_not_found");
        }
        // These checks run after every row and show that carol's request, even a delete, changed
        // nothing.
        QCOMPARE(w.client().get(w.server(), w.alice.token).status, 200); // nothing changed
        QCOMPARE(w.client().get(w.server("/invites"), w.alice.token).array().size(), 1);
    }

    // The owner cannot leave and only the owner deletes; a member who left, and everyone
    // after a deletion, no longer finds the server.
    void leaveAndDelete()
    {
        // Each test that changes things builds its own World.
        World w = makeWorld();
        ServiceClient &client = w.client();
        const HttpResult ownerLeaves = client.del(w.server("/membership"), w.alice.token);
        // The owner is refused with 409 and a dedicated code rather than left without an owner.
        QCOMPARE(ownerLeaves.status, 409);
        QCOMPARE(ownerLeaves.code(), "moderation.owner_cannot_leave");

        const HttpResult memberDeletes = client.del(w.server(), w.bob.token);
        QCOMPARE(memberDeletes.status, 403);
        // A member who is not the owner cannot delete the server.
        QCOMPARE(memberDeletes.code(), "messages.operation_forbidden");
        // Administrator is not ownership.
        communities::setDefaultRolePermissions(*w.db, w.serverId, {Permission::Administrator});
        QCOMPARE(client.del(w.server(), w.bob.token).status, 403);

        // Leaving is 204, and afterwards bob gets the same 404 a non-member gets.
        QCOMPARE(client.del(w.server("/membership"), w.bob.token).status, 204);
        QCOMPARE(client.get(w.server(), w.bob.token).status, 404);
        QCOMPARE(client.get("/api/servers", w.bob.token).array(), QJsonArray());
        QCOMPARE(client.get(w.server(), w.alice.token).json["memberCount"].toInt(), 1);
        // Leaving twice is a 404, since bob is no longer a member.
        QCOMPARE(client.del(w.server("/membership"), w.bob.token).status, 404);

        QCOMPARE(client.del(w.server(), w.alice.token).status, 204);
        QCOMPARE(client.get(w.server(), w.alice.token).code(), "moderation.server_not_found");
        QCOMPARE(client.get("/api/servers", w.alice.token).array(), QJsonArray());
        // The server's channels are gone from storage as well.
        QVERIFY(communities::channels(*w.db, w.serverId).isEmpty());
    }

    void renameServer()
    {
        // Renaming trims the name like creation does, and an empty name gives the same required
        // code.
        World w = makeWorld();
        const HttpResult renamed = w.client().patch(w.server(), {{"name", " Renamed "}}, w.alice.token);
        QCOMPARE(renamed.status, 200);
        QCOMPARE(renamed.json.value("name").toString(), "Renamed");
        QCOMPARE(w.client().patch(w.server(), {{"name", ""}}, w.alice.token).code(),
                 "moderation.server_name_required");
        const HttpResult refused = w.client().patch(w.server(), {{"name", "Mine"}}, w.bob.token);
        QCOMPARE(refused.status, 403);
        // The 403 names the missing permission in its metadata.
        QCOMPARE(refused.metadata("permission"), "ManageServerSettings");
        QCOMPARE(w.client().get(w.server(), w.bob.token).json["name"].toString(), "Renamed");
    }

    // Creating, editing and deleting channels and categories, with their checks.
    void channelsAndCategories()
    {
        // Starts from the World's layout, shown in sorted row format.
        World w = makeWorld();
        ServiceClient &client = w.client();
        // Top-level channels and categories share one position sequence: general is 0, Text 1 and
        // Voice 2. Channels inside a category count from 0, so chat is 0 and help 1.
        QCOMPARE(layoutOf(client, w.serverId, w.alice.token),
                 (QStringList{"Lounge:Voice:0", "[Text]:1", "[Voice]:2", "chat:Text:0", "general:-:0",
                              "help:Text:1"}));

        // New items go to the end of their list.
        const HttpResult created =
            client.post(w.server("/channels"),
                        {{"name", " news "}, {"topic", "  What is new  "}, {"type", "text"}}, w.alice.token);
        QCOMPARE(created.status, 201);
        QCOMPARE(created.json.value("name").toString(), "news");
        QCOMPARE(created.json.value("topic").toString(), "What is new");
        // news goes to the end of the top level: after general, Text and Voice it gets position 3.
        // The category "Later" then gets 4.
        QCOMPARE(created.json.value("position").toInt(), 3);
        QVERIFY(created.json.value("categoryId").isNull());
        const QString newsId = created.json.value("id").toString();
        const HttpResult category =
            client.post(w.server("/channels/categories"), {{"name", "Later"}}, w.alice.token);
        QCOMPARE(category.status, 201);
        QCOMPARE(category.json.value("position").toInt(), 4);
        QCOMPARE(category.json.value("serverId").toString(), w.serverId);

        // Refusals: name, topic, type, category; another server's category.
        const QString elsewhere =
            client.post("/api/servers", {{"name", "Elsewhere"}}, w.carol.token).json["id"].toString();
        const QString foreignCategory =
            client.post("/api/servers/" + elsewhere + "/channels/categories", {{"name", "X"}}, w.carol.token)
                .json["id"]
                .toString();
        // The refused bodies are: a blank name, a name of 101 characters, a topic of 121
        // characters, a name with a control character, a topic with a directional isolate
        // character, an unknown type, an unknown category, and a category of another server.
        const QList<QJsonObject> invalid{
            {{"name", "  "}, {"type", "text"}},
            {{"name", QString(101, 'n')}, {"type", "text"}},
            {{"name", "a"}, {"type", "text"}, {"topic", QString(121, 't')}},
            {{"name", "a\u0007"}, {"type", "text"}},
            {{"name", "a"}, {"type", "text"}, {"topic", QString::fromUtf16(u"news \u2067isolated")}},
            {{"name", "a"}, {"type", "video"}},
            {{"name", "a"}, {"type", "text"}, {"categoryId", "missing"}},
            {{"name", "a"}, {"type", "text"}, {"categoryId", foreignCategory}},
        };
        for (const QJsonObject &body : invalid) {
            const HttpResult result = client.post(w.server("/channels"), body, w.alice.token);
            QCOMPARE(result.status, 400);
            QCOMPARE(result.code(), "request.invalid_field");
        }
        // A 120-character topic is still accepted; this body gives no type and is created anyway.
        // The channel takes top-level position 5.
        QCOMPARE(
            client.post(w.server("/channels"), {{"name", "t"}, {"topic", QString(120, 't')}}, w.alice.token)
                .status,
            201);

        // Edit: name and topic (a null topic clears it); a missing channel is a 404.
        const HttpResult edited = client.patch(w.server("/channels/" + newsId),
                                               {{"name", "updates"}, {"topic", QJsonValue()}}, w.alice.token);
        QCOMPARE(edited.status, 200);
        QCOMPARE(edited.json.value("name").toString(), "updates");
        QVERIFY(edited.json.value("topic").isNull());
        // The topic length limit applies to edits too.
        QCOMPARE(client.patch(w.server("/channels/" + newsId), {{"topic", QString(121, 't')}}, w.alice.token)
                     .status,
                 400);
        QCOMPARE(client.patch(w.server("/channels/missing"), {{"name", "x"}}, w.alice.token).code(),
                 "servers.channel_not_found");
        // Categories are renamed through their own path under /channels/categories.
        QCOMPARE(client
                     .patch(w.server("/channels/categories/" + w.voiceCategoryId), {{"name", "Talk"}},
                            w.alice.token)
                     .json["name"]
                     .toString(),
                 "Talk");

        // Members without the permissions are refused, and nothing changes.
        const QList<std::pair<QByteArray, QString>> forbidden{
            {"POST", "/channels"},
            {"POST", "/channels/categories"},
            {"PATCH", "/channels/" + w.chatId},
            {"DELETE", "/channels/" + w.chatId},
            {"PATCH", "/channels/categories/" + w.textCategoryId},
            {"DELETE", "/channels/categories/" + w.textCategoryId},
        };
        const QStringList before = layoutOf(client, w.serverId, w.alice.token);
        for (const auto &[method, path] : forbidden) {
            const HttpResult result =
                client.send(method, w.server(path), R"({"name":"x","type":"text"})", w.bob.token);
            QCOMPARE(result.status, 403);
            QCOMPARE(result.code(), "messages.operation_forbidden");
        }
        // The layout snapshot taken before the refusals is unchanged.
        QCOMPARE(layoutOf(client, w.serverId, w.alice.token), before);

        // Deleting a category moves its channels, in order, to the end of the top level.
        QCOMPARE(client.del(w.server("/channels/categories/" + w.textCategoryId), w.alice.token).status, 204);
        QCOMPARE(client.del(w.server("/channels/" + newsId), w.alice.token).status, 204);
        // A second delete of the same channel is a 404.
        QCOMPARE(client.del(w.server("/channels/" + newsId), w.alice.token).status, 404);
        const QJsonArray channels = client.get(w.server("/channels"), w.alice.token).array();
        QVERIFY(byId(channels, w.chatId).value("categoryId").isNull());
        // After deleting news, the top level holds general 0, Voice 2, Later 4 and channel "t" 5,
        // so chat becomes 6 and help 7. Positions are not renumbered to close gaps.
        QCOMPARE(byId(channels, w.chatId).value("position").toInt(), 6);
        QCOMPARE(byId(channels, w.helpId).value("position").toInt(), 7);
        // Only Voice and Later remain as categories.
        QCOMPARE(client.get(w.server("/channels/categories"), w.alice.token).array().size(), 2);
    }

    // The layout payload must name every category and channel of the server once; a bad
    // one changes nothing.
    void layout_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        // An empty change sends the valid payload built in layout().
        QTest::newRow("valid") << "" << 204;
        QTest::newRow("category missing") << "drop category" << 400;
        QTest::newRow("channel missing") << "drop channel" << 400;
        QTest::newRow("channel twice") << "duplicate channel" << 400;
        QTest::newRow("category twice") << "duplicate category" << 400;
        QTest::newRow("another server's channel") << "foreign channel" << 400;
        QTest::newRow("another server's category") << "foreign category" << 400;
        QTest::newRow("unknown category of a channel") << "unknown parent" << 400;
        QTest::newRow("position missing") << "no position" << 400;
        QTest::newRow("negative position") << "negative position" << 400;
        QTest::newRow("not arrays") << "not arrays" << 400;
    }

    void layout()
    {
        // Each row builds a fresh world, so a row that changes the layout cannot affect the next.
        QFETCH(QString, change);
        QFETCH(int, status);
        World w = makeWorld();
        ServiceClient &client = w.client();
        const QString elsewhere =
            client.post("/api/servers", {{"name", "Elsewhere"}}, w.carol.token).json["id"].toString();
        // carol's own server supplies a channel and a category that belong to another server.
        const QString foreignChannel = client.get("/api/servers/" + elsewhere + "/channels", w.carol.token)
                                           .array()
                                           .first()["id"]
                                           .toString();
        const QString foreignCategory =
            client.post("/api/servers/" + elsewhere + "/channels/categories", {{"name", "X"}}, w.carol.token)
                .json["id"]
                .toString();

        // Voice first, then Text; chat moves to the top level; general into Voice.
        QJsonArray categories{QJsonObject{{"id", w.voiceCategoryId}, {"position", 0}},
                              QJsonObject{{"id", w.textCategoryId}, {"position", 2}}};
        // Every channel of the server appears once: help keeps its category, general moves into
        // Voice, and chat moves to the top level.
        QJsonArray channels{
            QJsonObject{{"id", w.chatId}, {"categoryId", QJsonValue()}, {"position", 1}},
            QJsonObject{{"id", w.helpId}, {"categoryId", w.textCategoryId}, {"position", 0}},
            QJsonObject{{"id", w.generalId}, {"categoryId", w.voiceCategoryId}, {"position", 0}},
            QJsonObject{{"id", w.loungeId}, {"categoryId", w.voiceCategoryId}, {"position", 1}}};
        QJsonObject body;
        // Each change breaks exactly one rule of the otherwise valid payload.
        if (change == "drop category")
            categories.removeLast();
        else if (change == "drop channel")
            channels.removeLast();
        else if (change == "duplicate channel")
            channels.append(channels.first());
        else if (change == "duplicate category")
            categories.append(categories.first());
        else if (change == "foreign channel")
            channels.append(
                QJsonObject{{"id", foreignChannel}, {"categoryId", QJsonValue()}, {"position", 3}});
        else if (change == "foreign category")
            categories.append(QJsonObject{{"id", foreignCategory}, {"position", 3}});
        else if (change == "unknown parent")
            channels[0] = QJsonObject{{"id", w.chatId}, {"categoryId", foreignCategory}, {"position", 1}};
        else if (change == "no position")
            channels[0] = QJsonObject{{"id", w.chatId}, {"categoryId", QJsonValue()}};
        else if (change == "negative position")
            categories[0] = QJsonObject{{"id", w.voiceCategoryId}, {"position", -1}};
        // The "not arrays" row sends the right keys with the wrong JSON types.
        body = change == "not arrays" ? QJsonObject{{"categories", 1}, {"channels", "x"}}
                                      : QJsonObject{{"categories", categories}, {"channels", channels}};

        // The snapshot before the request shows that a refused payload leaves everything in place.
        const QStringList before = layoutOf(client, w.serverId, w.alice.token);
        const HttpResult result = client.put(w.server("/channels/layout"), body, w.alice.token);
        QCOMPARE(result.status, status);
        // The valid payload gives Voice 0 and Text 2 at the top level with chat at 1, general and
        // Lounge at 0 and 1 in Voice, and help at 0 in Text.
        if (status == 204) {
            QCOMPARE(layoutOf(client, w.serverId, w.alice.token),
                     (QStringList{"Lounge:Voice:1", "[Text]:2", "[Voice]:0", "chat:-:1", "general:Voice:0",
                                  "help:Text:0"}));
            // ManageChannelOrder is needed.
            const HttpResult refused = client.put(w.server("/channels/layout"), body, w.bob.token);
            QCOMPARE(refused.status, 403);
            QCOMPARE(refused.metadata("permission"), "ManageChannelOrder");
        } else {
            // Every invalid shape gives the same code.
            QCOMPARE(result.code(), "servers.channel_layout_invalid");
            QCOMPARE(layoutOf(client, w.serverId, w.alice.token), before);
        }
    }

    // currentUserPermissions and effectivePermissions follow roles and rules; a channel
    // without ViewChannel is hidden from every list and route, and checks follow the rules.
    void permissionsThroughTheApi()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        Database &db = *w.db;
        using P = Permission;
        // createRole returns the new role's id; a colour can be given or left out, as for Admin
        // below.
        const QString mod = communities::createRole(db, w.serverId, "Mod",
                                                    {P::CreateChannels, P::ManageChannelOrder}, "#3498DB");
        const QString admin = communities::createRole(db, w.serverId, "Admin", {P::Administrator});
        const Account daveAccount = w.service->signUp("dave");
        const QString dave = daveAccount.id;
        const QByteArray daveToken = daveAccount.token;
        communities::addMember(db, w.serverId, dave);
        QVERIFY(communities::assignRole(db, w.serverId, w.bob.id, mod));
        // Assigning a role the member already holds reports false.
        QVERIFY(!communities::assignRole(db, w.serverId, w.bob.id, mod));
        // dave gets Admin, which carries Administrator.
        QVERIFY(communities::assignRole(db, w.serverId, dave, admin));
        // Text is hidden from everyone but Mod; help is open again for bob himself; the
        // voice category denies Speak, Lounge gives it back.
        communities::setCategoryRule(db, w.textCategoryId,
                                     {RuleTarget::Everyone, {}, {}, {}, {P::ViewChannel}});
        communities::setCategoryRule(db, w.textCategoryId, {RuleTarget::Role, mod, {}, {P::ViewChannel}, {}});
        // The member rule on help comes after Text's category rules, so it takes back the
        // ViewChannel that Mod gave bob there.
        communities::setChannelRule(db, w.helpId, {RuleTarget::Member, {}, w.bob.id, {}, {P::ViewChannel}});
        communities::setCategoryRule(db, w.voiceCategoryId, {RuleTarget::Everyone, {}, {}, {}, {P::Speak}});
        // The Everyone allow on Lounge restores the Speak that the Voice category denies.
        communities::setChannelRule(db, w.loungeId, {RuleTarget::Everyone, {}, {}, {P::Speak}, {}});

        const QByteArray carolToken = w.carol.token;
        // carol joins only after the rules exist, so the rows below see the final state.
        const QString code =
            client.post(w.server("/invites"), QJsonObject(), w.alice.token).json["code"].toString();
        QCOMPARE(client.post("/api/invites/" + code + "/join", {}, carolToken).status, 200);

        struct Expectation
        {
            const char *who;
            QByteArray token;
            QStringList visible; // channel names
            bool canCreateChannels;
            bool speaksInLounge;
        };
        // bob sees chat through Mod but not help; carol sees neither Text channel. Lounge gives
        // Speak to every row, because the channel allow beats the category deny.
        const QList<Expectation> table{
            {"owner", w.alice.token, {"Lounge", "chat", "general", "help"}, true, true},
            {"Administrator", daveToken, {"Lounge", "chat", "general", "help"}, true, true},
            {"Mod, member rule on help", w.bob.token, {"Lounge", "chat", "general"}, true, true},
            {"default role only", carolToken, {"Lounge", "general"}, false, true},
        };
        for (const Expectation &row : table) {
            // Each row reads its own channel list, so hidden channels are missing from the
            // response, not merely flagged.
            const QJsonArray channels = client.get(w.server("/channels"), row.token).array();
            QStringList visible;
            for (const QJsonValue &channel : channels)
                visible.append(channel["name"].toString());
            visible.sort();
            QVERIFY2(visible == row.visible, row.who);
            const QStringList serverPermissions =
                names(client.get(w.server(), row.token).json["currentUserPermissions"]);
            QVERIFY2(serverPermissions.contains("CreateChannels") == row.canCreateChannels, row.who);
            const QStringList lounge = names(byId(channels, w.loungeId).value("effectivePermissions"));
            QVERIFY2(lounge.contains("Speak") == row.speaksInLounge, row.who);
            // The voice state lists only the voice channel, Lounge, with no participants, and is
            // the same for every row because all of them see Lounge.
            const QJsonArray rooms = client.get(w.server("/voice-state"), row.token).array();
            QCOMPARE(rooms,
                     (QJsonArray{QJsonObject{{"channelId", w.loungeId}, {"participants", QJsonArray()}}}));
        }
        const QJsonArray forCarol = client.get(w.server("/channels"), carolToken).array();
        // CreateChannels is absent from carol's channel permissions because the default role does
        // not give it.
        QVERIFY(!names(byId(forCarol, w.generalId).value("effectivePermissions")).contains("CreateChannels"));
        QVERIFY(names(byId(forCarol, w.generalId).value("effectivePermissions")).contains("SendMessages"));

        // A hidden channel does not exist for routes either, even with the permission.
        communities::setDefaultRolePermissions(db, w.serverId,
                                               communities::roles(db, w.serverId).constLast().permissions |
                                                   PermissionSet{P::EditChannels});
        // carol now has EditChannels but still cannot see chat, so editing it is a 404 and not a
        // 403.
        QCOMPARE(client.patch(w.server("/channels/" + w.chatId), {{"name", "x"}}, carolToken).status, 404);
        // On the visible general channel the same edit succeeds.
        QCOMPARE(client.patch(w.server("/channels/" + w.generalId), {{"name", "lobby"}}, carolToken).status,
                 200);
        // Mod may create channels but not in the voice category, where its rule takes it away.
        communities::setCategoryRule(db, w.voiceCategoryId,
                                     {RuleTarget::Role, mod, {}, {}, {P::CreateChannels}});
        QCOMPARE(client
                     .post(w.server("/channels"),
                           {{"name", "a"}, {"type", "voice"}, {"categoryId", w.voiceCategoryId}}, w.bob.token)
                     .status,
                 403);
        QCOMPARE(client.post(w.server("/channels"), {{"name", "a"}, {"type", "voice"}}, w.bob.token).status,
                 201);
        // bob's layout has to name only what he sees (help is hidden from him and keeps its place).
        const QJsonObject layout{
            {"categories", QJsonArray{QJsonObject{{"id", w.textCategoryId}, {"position", 0}},
                                      QJsonObject{{"id", w.voiceCategoryId}, {"position", 1}}}},
            {"channels", QJsonArray()}};
        QJsonArray placements;
        int position = 2;
        const QJsonArray channels = client.get(w.server("/channels"), w.bob.token).array();
        for (const QJsonValue &channel : channels)
            placements.append(QJsonObject{
                {"id", channel["id"]}, {"categoryId", channel["categoryId"]}, {"position", position++}});
        QJsonObject full = layout;
        full["channels"] = placements;
        QCOMPARE(client.put(w.server("/channels/layout"), full, w.bob.token).status, 204);
        // Naming help, which is hidden from bob, makes the whole payload invalid.
        placements.append(QJsonObject{{"id", w.helpId}, {"categoryId", w.textCategoryId}, {"position", 9}});
        full["channels"] = placements;
        QCOMPARE(client.put(w.server("/channels/layout"), full, w.bob.token).status, 400);
        // help stays at position 1 in Text after both layout requests.
        QCOMPARE(communities::findChannel(db, w.helpId)->position, 1);

        // roleIds list the assigned roles, without the default role.
        const QJsonArray members = client.get(w.server("/members"), w.alice.token).array();
        for (const QJsonValue &member : members) {
            // bob's roleIds hold just Mod; the default role is never listed.
            if (member["userId"].toString() == w.bob.id)
                QCOMPARE(member["roleIds"].toArray(), QJsonArray{mod});
        }
        const QJsonArray roles = client.get(w.server("/roles"), w.alice.token).array();
        // There are three roles: Mod, Admin and the default.
        QCOMPARE(ids(roles).size(), 3);
        QCOMPARE(byId(roles, mod).value("colorHex").toString(), "#3498DB");
        // Permission names come back in enumeration order, not in creation order.
        QCOMPARE(names(byId(roles, mod).value("permissions")),
                 (QStringList{"CreateChannels", "ManageChannelOrder"}));
        QCOMPARE(roles.last()["isSystemDefault"].toBool(), true); // ranked last
    }

    // The whole member list comes a page at a time: each page continues after the last member
    // of the one before, and a page shorter than asked is the last.
    void memberListPages()
    {
        // There are five members: alice, bob, dave, erin and frank. carol is not one of them.
        World w = makeWorld();
        ServiceClient &client = w.client();
        for (const char *name : {"dave", "erin", "frank"})
            communities::addMember(*w.db, w.serverId, w.service->signUp(QLatin1String(name)).id);

        QStringList seen;
        QList<int> sizes;
        QString after;
        // The cursor for the next page is the userId of the last member on the page before; the
        // first request has none.
        do {
            const HttpResult page =
                client.get(w.server("/members?limit=2") + (after.isEmpty() ? QString() : "&after=" + after),
                           w.bob.token);
            QCOMPARE(page.status, 200);
            const QJsonArray members = page.array();
            sizes.append(members.size());
            for (const QJsonValue &member : members)
                seen.append(member["username"].toString());
            // An empty page clears the cursor.
            after = members.isEmpty() ? QString() : members.last()["userId"].toString();
        } while (sizes.last() == 2 && sizes.size() < 10);
        // With a limit of 2 the pages hold 2, 2 and 1 members. The short last page ends the loop,
        // and the cap of 10 pages stops a runaway loop.
        QCOMPARE(sizes, (QList<int>{2, 2, 1}));
        QCOMPARE(seen, (QStringList{"alice", "bob", "dave", "erin", "frank"}));
        // Without a limit one request returns all five.
        QCOMPARE(client.get(w.server("/members"), w.bob.token).array().size(), 5);
        // carol is not a member, so her id is refused as a cursor.
        QCOMPARE(client.get(w.server("/members?after=") + w.carol.id, w.bob.token).code(),
                 "moderation.member_list_cursor_invalid");
        // A limit of 0 is refused.
        QCOMPARE(client.get(w.server("/members?limit=0"), w.bob.token).status, 400);
    }

    // A channel keeps who may see it when it leaves its category: a moderator who may only
    // order channels moves a private channel out and nobody new can read it; a move that
    // would change access needs the rights for editing permissions; deleting the category
    // keeps its rules on its channels.
    void movesKeepAccess()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        Database &db = *w.db;
        using P = Permission;
        // Mod can only reorder channels; it has no right to edit or delete them, or to manage
        // roles.
        const QString mod = communities::createRole(db, w.serverId, "Mod", {P::ManageChannelOrder});
        QVERIFY(communities::assignRole(db, w.serverId, w.bob.id, mod));
        const Account dave = w.service->signUp("dave");
        communities::addMember(db, w.serverId, dave.id);
        // Text is hidden from everyone but Mod.
        communities::setCategoryRule(db, w.textCategoryId,
                                     {RuleTarget::Everyone, {}, {}, {}, {P::ViewChannel}});
        communities::setCategoryRule(db, w.textCategoryId, {RuleTarget::Role, mod, {}, {P::ViewChannel}, {}});
        // Returns the sorted names of the channels `token`'s user can see.
        const auto visibleTo = [&](const QByteArray &token) {
            QStringList names;
            const QJsonArray channels = client.get(w.server("/channels"), token).array();
            for (const QJsonValue &channel : channels)
                names.append(channel["name"].toString());
            names.sort();
            return names;
        };
        // Every channel bob sees, with `chat` placed in `categoryId`.
        const auto layoutMoving = [&](const QString &channelId, const QJsonValue &categoryId) {
            QJsonArray placements;
            int position = 2;
            const QJsonArray channels = client.get(w.server("/channels"), w.bob.token).array();
            for (const QJsonValue &channel : channels) {
                const QString id = channel["id"].toString();
                placements.append(
                    QJsonObject{{"id", id},
                                {"categoryId", id == channelId ? categoryId : channel["categoryId"]},
                                {"position", position++}});
            }
            return QJsonObject{
                {"categories", QJsonArray{QJsonObject{{"id", w.textCategoryId}, {"position", 0}},
                                          QJsonObject{{"id", w.voiceCategoryId}, {"position", 1}}}},
                {"channels", placements}};
        };
        // dave holds only the default role, so both Text channels are hidden from him.
        QCOMPARE(visibleTo(dave.token), (QStringList{"Lounge", "general"}));

        // Moving chat to the top level with channel order alone succeeds, because its access stays
        // as it was.
        QCOMPARE(
            client.put(w.server("/channels/layout"), layoutMoving(w.chatId, QJsonValue::Null), w.bob.token)
                .status,
            204);
        QVERIFY(communities::findChannel(db, w.chatId)->categoryId.isNull());
        // dave still does not see chat, even though it no longer sits in the hidden category.
        QCOMPARE(visibleTo(dave.token), (QStringList{"Lounge", "general"}));
        QCOMPARE(visibleTo(w.bob.token), (QStringList{"Lounge", "chat", "general", "help"}));
        // dave's request for chat's messages is a 404, as for a channel that does not exist.
        QCOMPARE(client.get("/api/channels/" + w.chatId + "/messages", dave.token).status, 404);

        // Into the hidden category would take `general` from dave: not with channel order alone.
        const HttpResult refused = client.put(w.server("/channels/layout"),
                                              layoutMoving(w.generalId, w.textCategoryId), w.bob.token);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.json.value("metadata").toObject().value("permission").toString(), "ManageRoles");
        QVERIFY(communities::findChannel(db, w.generalId)->categoryId.isNull());
        // With EditChannels added to the default role, which bob holds too, the same move passes
        // and dave loses general.
        communities::setDefaultRolePermissions(db, w.serverId,
                                               defaultEveryonePermissions() | PermissionSet{P::EditChannels});
        QCOMPARE(
            client.put(w.server("/channels/layout"), layoutMoving(w.generalId, w.textCategoryId), w.bob.token)
                .status,
            204);
        QCOMPARE(visibleTo(dave.token), (QStringList{"Lounge"}));
        // This swaps EditChannels for DeleteChannels, the permission bob uses next to delete the
        // category.
        communities::setDefaultRolePermissions(
            db, w.serverId, defaultEveryonePermissions() | PermissionSet{P::DeleteChannels});

        // Deleting the category leaves its channels as hidden as they were.
        QCOMPARE(client.del(w.server("/channels/categories/" + w.textCategoryId), w.bob.token).status, 204);
        QCOMPARE(visibleTo(dave.token), (QStringList{"Lounge"}));
        QCOMPARE(visibleTo(w.bob.token), (QStringList{"Lounge", "chat", "general", "help"}));
        // alice sees everything as the owner.
        QCOMPARE(visibleTo(w.alice.token), (QStringList{"Lounge", "chat", "general", "help"}));
    }

    // A member whose access to a channel ends leaves its hub group at once: no more typing
    // notices or messages of that channel reach their connections.
    void lostChannelLeavesItsGroup()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        // Each connect returns a hub connection, or nothing when the connection fails.
        auto alice = w.service->connect(w.alice);
        auto bob = w.service->connect(w.bob);
        QVERIFY(alice && bob);
        // These record only bob's events, so any typing notice or message counted here reached
        // bob.
        auto typing = record(*bob, "TypingStarted");
        auto messages = record(*bob, "NewMessage");
        QVERIFY(await(bob->invoke("JoinChannel", {w.chatId}))->isOk());
        QVERIFY(await(bob->invoke("JoinChannel", {w.helpId}))->isOk());
        // alice starts typing and posts a message in the channel. bob's Ping then serves as a
        // barrier: once it is answered, events sent to him before it have arrived.
        const auto bobHeard = [&](const QString &channelId) {
            QVERIFY(await(alice->invoke("StartTyping", {channelId}))->isOk());
            client.post("/api/channels/" + channelId + "/messages", {{"content", "hi"}}, w.alice.token);
            QVERIFY(await(bob->invoke("Ping", {}))->isOk());
        };
        // While bob is in chat's group, he gets one typing notice and one message.
        bobHeard(w.chatId);
        QCOMPARE(typing->size(), 1);
        QCOMPARE(messages->size(), 1);

        // The category Text is hidden from everyone; every change of rules or roles asks the
        // hub to check its groups again.
        communities::setCategoryRule(*w.db, w.textCategoryId,
                                     {RuleTarget::Everyone, {}, {}, {}, {Permission::ViewChannel}});
        // The rule is written straight to storage, so the test itself asks the hub to check the
        // server's groups again.
        w.service->core.hub()->recheckChannelGroups(w.serverId);
        // bob was in chat's and help's groups, both in Text, and is now in none.
        QCOMPARE(w.service->core.hub()->groupsOf(bob->connectionId()), QStringList());
        typing->clear();
        messages->clear();
        bobHeard(w.chatId);
        bobHeard(w.helpId);
        QCOMPARE(typing->size(), 0);
        QCOMPARE(messages->size(), 0);
        // Joining chat again is refused while it is hidden from bob.
        QCOMPARE(await(bob->invoke("JoinChannel", {w.chatId}))->isOk(), false);

        // Moving a channel into a hidden category through the layout does the same.
        communities::setCategoryRule(*w.db, w.textCategoryId, {RuleTarget::Everyone, {}, {}, {}, {}});
        QVERIFY(await(bob->invoke("JoinChannel", {w.generalId}))->isOk());
        communities::setCategoryRule(*w.db, w.voiceCategoryId,
                                     {RuleTarget::Everyone, {}, {}, {}, {Permission::ViewChannel}});
        QJsonArray placements;
        int position = 2;
        const QJsonArray channels = client.get(w.server("/channels"), w.alice.token).array();
        // alice's layout keeps every channel in place except general, which goes into the now
        // hidden Voice category.
        for (const QJsonValue &channel : channels) {
            const QString id = channel["id"].toString();
            placements.append(
                QJsonObject{{"id", id},
                            {"categoryId", id == w.generalId ? w.voiceCategoryId : channel["categoryId"]},
                            {"position", position++}});
        }
        const QJsonObject layout{
            {"categories", QJsonArray{QJsonObject{{"id", w.textCategoryId}, {"position", 0}},
                                      QJsonObject{{"id", w.voiceCategoryId}, {"position", 1}}}},
            {"channels", placements}};
        QCOMPARE(client.put(w.server("/channels/layout"), layout, w.alice.token).status, 204);
        // The layout change alone drops bob from general's group; no manual recheck is made here.
        QCOMPARE(w.service->core.hub()->groupsOf(bob->connectionId()), QStringList());
        bobHeard(w.generalId);
        QCOMPARE(typing->size(), 0);
    }

    // The directory pages through every member once with an opaque cursor.
    void memberDirectory()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        // The same five members as in memberListPages.
        for (const char *name : {"dave", "erin", "frank"})
            communities::addMember(*w.db, w.serverId, w.service->signUp(QLatin1String(name)).id);

        QStringList seen;
        QString cursor;
        int pages = 0;
        do {
            QString path = w.server("/members/directory?limit=2");
            if (!cursor.isEmpty())
                path += "&cursor=" + QUrl::toPercentEncoding(cursor);
            const HttpResult page = client.get(path, w.bob.token);
            QCOMPARE(page.status, 200);
            const QJsonArray members = page.json["members"].toArray();
            QVERIFY(members.size() <= 2);
            for (const QJsonValue &member : members)
                seen.append(member["username"].toString());
            cursor = page.json["nextCursor"].toString();
            // nextCursor is always present; an empty value ends the loop, which is capped at 10
            // pages.
            QVERIFY(page.json.contains("nextCursor"));
            ++pages;
        } while (!cursor.isEmpty() && pages < 10);
        // Five members at two per page take three pages.
        QCOMPARE(pages, 3);
        QCOMPARE(seen, (QStringList{"alice", "bob", "dave", "erin", "frank"}));

        const HttpResult all = client.get(w.server("/members/directory"), w.bob.token);
        QCOMPARE(all.json["members"].toArray().size(), 5);
        // When everything fits on one page, nextCursor is null.
        QVERIFY(all.json["nextCursor"].isNull());
        // A very large limit is accepted rather than refused.
        QCOMPARE(client.get(w.server("/members/directory?limit=100000"), w.bob.token).status, 200);

        // A cursor with broken percent escapes, a token the service did not issue, and an empty
        // cursor all give the cursor code.
        for (const QString &bad : {QStringLiteral("cursor=%25%25%25"),
                                   QStringLiteral("cursor=bm90IGEgY3Vyc29y"), QStringLiteral("cursor=")}) {
            const HttpResult result = client.get(w.server("/members/directory?" + bad), w.bob.token);
            QCOMPARE(result.status, 400);
            QCOMPARE(result.code(), "moderation.member_list_cursor_invalid");
        }
        // A limit of zero, a negative limit and a non-number limit are field errors.
        for (const char *limit : {"0", "-3", "ten"})
            QCOMPARE(client.get(w.server("/members/directory?limit=") + limit, w.bob.token).code(),
                     "request.invalid_field");

        // The rest of the server snapshot.
        // One read state per visible text channel; nothing written yet, nothing unread.
        const QJsonArray readStates = client.get(w.server("/read-states"), w.bob.token).array();
        // bob sees three text channels, general, chat and help; Lounge is a voice channel and has
        // no read state.
        QCOMPARE(readStates.size(), 3);
        for (const QJsonValue &state : readStates) {
            QCOMPARE(state["unreadCount"].toInt(), 0);
            for (const char *marker :
                 {"firstUnreadAt", "firstUnreadMessageId", "lastReadAt", "lastReadMessageId"})
                QVERIFY(state[QLatin1String(marker)].isNull());
        }
        // The server has no commands, so the list is empty.
        QCOMPARE(client.get(w.server("/commands"), w.bob.token).array(), QJsonArray());
    }

    // Creating, previewing and joining through invites, with each refusal's code.
    void invites()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        Database &db = *w.db;

        // bob, with only the default role, may make a 24-hour invite with limited use.
        const HttpResult standard =
            client.post(w.server("/invites"), {{"expiresInHours", 24}, {"isUnlimited", false}}, w.bob.token);
        QCOMPARE(standard.status, 201);
        const QString code = standard.json["code"].toString();
        QCOMPARE(code.size(), 8);
        const QDateTime expires =
            QDateTime::fromString(standard.json["expiresAt"].toString(), Qt::ISODateWithMs);
        // The expiry is within a minute of 24 hours from now.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(expires) - 24 * 3600) < 60);
        // maxUses is null when no use limit was given.
        QVERIFY(standard.json["maxUses"].isNull());
        QCOMPARE(standard.json["useCount"].toInt(), 0);
        QCOMPARE(standard.json["creatorDisplayName"].toString(), w.bob.displayName);

        // Permanent invites need ManageInvites; expiry and use limits are checked.
        const QJsonObject permanent{{"expiresInHours", QJsonValue()}, {"isUnlimited", true}};
        QCOMPARE(client.post(w.server("/invites"), permanent, w.bob.token).metadata("permission"),
                 "ManageInvites");
        const HttpResult permanentInvite = client.post(w.server("/invites"), permanent, w.alice.token);
        QCOMPARE(permanentInvite.status, 201);
        QVERIFY(permanentInvite.json["expiresAt"].isNull());
        // The refused bodies are: zero hours, fractional hours, hours as a string, hours together
        // with isUnlimited, and a use limit below zero or far too high.
        const QList<std::pair<QJsonObject, QString>> invalid{
            {{{"expiresInHours", 0}}, "invites.expiry_invalid"},
            {{{"expiresInHours", 1.5}}, "invites.expiry_invalid"},
            {{{"expiresInHours", "24"}}, "invites.expiry_invalid"},
            {{{"expiresInHours", 24}, {"isUnlimited", true}}, "invites.expiry_invalid"},
            {{{"maxUses", -1}}, "invites.max_uses_invalid"},
            {{{"maxUses", 100000}}, "invites.max_uses_invalid"},
        };
        for (const auto &[body, error] : invalid)
            QCOMPARE(client.post(w.server("/invites"), body, w.alice.token).code(), error);

        // Without CreateInvites.
        communities::setDefaultRolePermissions(db, w.serverId, {Permission::ViewChannel});
        const HttpResult refused = client.post(w.server("/invites"), QJsonObject(), w.bob.token);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.code(), "messages.operation_forbidden");
        QCOMPARE(refused.metadata("permission"), "CreateInvites");
        QCOMPARE(client.get(w.server("/invites"), w.bob.token).status, 403);
        // alice's list puts the newer permanent invite before the standard one.
        QCOMPARE(ids(client.get(w.server("/invites"), w.alice.token).array()),
                 (QStringList{permanentInvite.json["id"].toString(), standard.json["id"].toString()}));

        // Preview for anyone signed in.
        const HttpResult preview = client.get("/api/invites/" + code, w.carol.token);
        QCOMPARE(preview.status, 200);
        QCOMPARE(preview.json["serverId"].toString(), w.serverId);
        QCOMPARE(preview.json["serverName"].toString(), "Guild");
        // The preview counts alice and bob.
        QCOMPARE(preview.json["memberCount"].toInt(), 2);
        QCOMPARE(preview.json["expiresAt"], standard.json["expiresAt"]);
        QVERIFY(preview.json["serverIconUrl"].isNull());
        QCOMPARE(client.get("/api/invites/nope", w.carol.token).code(), "invites.not_found");
        // A preview without a token is a 401.
        QCOMPARE(client.get("/api/invites/" + code).status, 401);

        // Join, then again.
        const HttpResult joined = client.post("/api/invites/" + code + "/join", {}, w.carol.token);
        QCOMPARE(joined.status, 200);
        QCOMPARE(joined.json["id"].toString(), w.serverId);
        QCOMPARE(joined.json["memberCount"].toInt(), 3);
        // carol's only permission is the reduced default role's ViewChannel.
        QCOMPARE(names(joined.json["currentUserPermissions"]), QStringList{"ViewChannel"});
        const HttpResult twice = client.post("/api/invites/" + code + "/join", {}, w.carol.token);
        QCOMPARE(twice.status, 409);
        QCOMPARE(twice.code(), "invites.already_member");
        // The refused second join did not count as a use.
        QCOMPARE(client.get("/api/invites/" + code, w.carol.token).json["useCount"].toInt(), 1);

        // Expired, used up, banned, unknown.
        const Account dave = w.service->signUp("dave");
        const Account erin = w.service->signUp("erin");
        // Made through storage with an expiry one second in the past and no use limit.
        const QString expired = invites::create(db, w.serverId, w.alice.id,
                                                QDateTime::currentMSecsSinceEpoch() - 1000, std::nullopt)
                                    .code;
        const QString single =
            client.post(w.server("/invites"), {{"maxUses", 1}}, w.alice.token).json["code"].toString();
        // erin uses up the single-use invite, then her ban removes her membership.
        QCOMPARE(client.post("/api/invites/" + single + "/join", {}, erin.token).status, 200);
        QVERIFY(invites::ban(db, w.serverId, erin.id, w.alice.id, "spam"));
        QVERIFY(!communities::isMember(db, w.serverId, erin.id));
        // dave is banned without ever being a member.
        QVERIFY(invites::ban(db, w.serverId, dave.id, w.alice.id));
        // The last row sends an expired code to carol, who is a member, and expects
        // already_member: being a member is reported before the invite's expiry.
        const QList<std::tuple<QString, Account, int, QString>> refusals{
            {expired, w.service->signUp("frank"), 410, "invites.expired"},
            {single, w.service->signUp("gina"), 410, "invites.max_uses_exceeded"},
            {code, erin, 403, "invites.server_banned"},
            {permanentInvite.json["code"].toString(), dave, 403, "invites.server_banned"},
            {"unknown1", dave, 404, "invites.not_found"},
            {expired, w.carol, 409, "invites.already_member"},
        };
        // Each join is refused with the expected status and code.
        for (const auto &[inviteCode, who, status, error] : refusals) {
            const HttpResult result = client.post("/api/invites/" + inviteCode + "/join", {}, who.token);
            QCOMPARE(result.status, status);
            QCOMPARE(result.code(), error);
        }
        // None of the refusals added a member.
        QCOMPARE(client.get(w.server(), w.alice.token).json["memberCount"].toInt(), 3);

        QCOMPARE(client.del(w.server("/invites/" + standard.json["id"].toString()), w.alice.token).status,
                 204);
        // Deleting the same invite again reports invites.not_found.
        QCOMPARE(client.del(w.server("/invites/" + standard.json["id"].toString()), w.alice.token).code(),
                 "invites.not_found");
        // The deleted invite's code no longer previews.
        QCOMPARE(client.get("/api/invites/" + code, w.carol.token).status, 404);
    }

    // Each change reaches every member's hub connections (and only theirs).
    void events()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        auto alice = w.service->connect(w.alice);
        auto bob = w.service->connect(w.bob);
        auto carol = w.service->connect(w.carol);
        QVERIFY(alice && bob && carol);
        const QStringList events{"ChannelLayoutChanged", "ServerUpdated", "ServerMembersChanged",
                                 "ServerRemoved"};
        QList<HubConnection *> connections{alice.get(), bob.get(), carol.get()};
        // For each event there are three recorders in the order alice, bob, carol, matching the
        // counts returned below.
        QHash<QString, QList<std::shared_ptr<QList<QJsonArray>>>> got;
        for (const QString &event : events) {
            for (HubConnection *connection : connections)
                got[event].append(record(*connection, event));
        }
        // Which connections (alice, bob, carol) received `event` since the last look.
        const auto received = [&](const QString &event) {
            for (HubConnection *connection : connections) {
                const auto pinged = await(connection->invoke("Ping", {}));
                if (!pinged || !pinged->isOk())
                    return QList<int>{-1};
            }
            QList<int> counts;
            for (const auto &calls : got.value(event)) {
                counts.append(int(calls->size()));
                for (const QJsonArray &arguments : std::as_const(*calls)) {
                    if (arguments != QJsonArray{QJsonObject{{"serverId", w.serverId}}})
                        return QList<int>{-2};
                }
                calls->clear();
            }
            return counts;
        };

        client.post(w.server("/channels"), {{"name", "new"}}, w.alice.token);
        // carol is not a member, so she gets nothing.
        QCOMPARE(received("ChannelLayoutChanged"), (QList<int>{1, 1, 0}));
        client.post(w.server("/channels/categories"), {{"name", "New"}}, w.alice.token);
        client.patch(w.server("/channels/" + w.chatId), {{"topic", "t"}}, w.alice.token);
        client.del(w.server("/channels/categories/" + w.voiceCategoryId), w.alice.token);
        // Three changes, a new category, a channel edit and a category deletion, each send one
        // event to each member.
        QCOMPARE(received("ChannelLayoutChanged"), (QList<int>{3, 3, 0}));
        client.patch(w.server(), {{"name", "Renamed"}}, w.alice.token);
        QCOMPARE(received("ServerUpdated"), (QList<int>{1, 1, 0}));

        const QString code =
            client.post(w.server("/invites"), QJsonObject(), w.alice.token).json["code"].toString();
        client.post("/api/invites/" + code + "/join", {}, w.carol.token);
        // carol's join reaches all three, herself included.
        QCOMPARE(received("ServerMembersChanged"), (QList<int>{1, 1, 1}));
        client.del(w.server("/membership"), w.bob.token);
        // Once bob has left, he gets no member event; the other two do.
        QCOMPARE(received("ServerMembersChanged"), (QList<int>{1, 0, 1}));
        QCOMPARE(received("ServerRemoved"), (QList<int>{0, 1, 0})); // bob's devices drop it
        // Leaving does not change the layout.
        QCOMPARE(received("ChannelLayoutChanged"), (QList<int>{0, 0, 0}));

        // carol joins the server's hub group through the hub.
        QVERIFY(await(carol->invoke("JoinServer", {w.serverId}))->isOk());
        client.del(w.server(), w.alice.token);
        // Deleting the server sends ServerRemoved to its remaining members, alice and carol, and
        // the hub takes carol out of the server's group.
        QCOMPARE(received("ServerRemoved"), (QList<int>{1, 0, 1}));
        QCOMPARE(w.service->core.hub()->groupsOf(carol->connectionId()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TstServiceServers)
#include "tst_service_servers.moc"
