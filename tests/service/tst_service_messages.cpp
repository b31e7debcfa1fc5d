// Channel messages of parlora-service over real HTTP on loopback: pages and cursors, the
// context around a message, sending, editing and deleting with their rules, read states,
// hidden channels, and the hub events each change sends to whom. Roles, rules and mutes,
// which have no endpoints yet, are set up through the service's storage on a second
// connection to its database.

#include "HubTestSupport.h"

#include "service/Communities.h"
#include "service/Database.h"
#include "service/DemoSeed.h"
#include "service/Mentions.h"
#include "service/Messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace hubtest;

namespace {

// Drives parlora-service's message, read-state and notification endpoints end to end. Most tests
// build a fresh World with makeWorld; the `context` and `hiddenChannels` rows share one World kept
// in members. Messages come from the HTTP API (`post`) or directly from
// `service->core.postMessage` (`postMany`). The World's second `Database` connection sets roles,
// rules, mutes and timeouts and reads rows back. Hub events are captured per connection by
// `record`, and tests await a Ping round trip before inspecting them. `ids` flattens a messages
// array to its id strings, so whole pages compare as ordered lists.
QStringList ids(const QJsonValue &messages)
{
    QStringList list;
    const QJsonArray array = messages.toArray();
    for (const QJsonValue &value : array)
        list.append(value.toObject().value("id").toString());
    return list;
}

std::shared_ptr<QList<QJsonArray>> record(HubConnection &connection, const QString &method)
{
    // Shared ownership lets the handler stored in the connection and the test read and clear the
    // same list. Neither side has to outlive the other.
    auto calls = std::make_shared<QList<QJsonArray>>();
    // Each call appends its full argument array, so `calls->size()` is the number of times the
    // event arrived on this connection.
    connection.on(method, [calls](const QJsonArray &arguments) { calls->append(arguments); });
    return calls;
}

} // namespace

class TstServiceMessages : public QObject
{
    Q_OBJECT

private:
    // alice owns "Guild" with the text channels `general` and `chat` and the voice channel
    // `Lounge`; bob and dave are members (dave holds the role "Mod" with ManageMessages);
    // carol is not a member.
    struct World
    {
        // Owns the running service, its temporary directory and its HTTP client; the other members
        // refer to state inside it.
        std::unique_ptr<Service> service;
        // A second connection to the service's own database, used for setup the API does not offer
        // and for reading rows back.
        std::unique_ptr<Database> db;
        Account alice, bob, carol, dave;
        // Ids come from API responses, so an empty string here means an earlier setup request
        // failed.
        QString serverId, generalId, chatId, loungeId;

        // Every request goes through the service's single client; the account token passed per
        // call selects the acting user.
        ServiceClient &client() { return *service->client; }
        // Builds a channel route, e.g. channel("c1", "/read-state") gives
        // "/api/channels/c1/read-state"; with no rest it is the channel itself.
        static QString channel(const QString &id, const QString &rest = {})
        {
            return "/api/channels/" + id + rest;
        }
        // Posts through the HTTP API; returns the new id (empty on failure).
        QString post(const Account &author, const QString &channelId, const QString &content,
                     const QString &replyTo = {})
        {
            QJsonObject body{{"content", content}};
            // The reply field is only sent when set, so a plain post carries just `content`.
            if (!replyTo.isEmpty())
                body.insert("replyToMessageId", replyTo);
            const HttpResult result = client().post(channel(channelId, "/messages"), body, author.token);
            if (result.status != 201)
                qWarning() << "posting failed" << result.raw;
            return result.json.value("id").toString();
        }
        // Many messages through the service's own function, oldest first.
        QStringList postMany(const Account &author, const QString &channelId, int count)
        {
            // Bypasses HTTP, permissions and validation, which keeps setups of 100+ messages fast.
            // Contents are "message 0", "message 1", … in sending order.
            QStringList list;
            for (int i = 0; i < count; ++i)
                list.append(
                    service->core.postMessage(channelId, author.id, QStringLiteral("message %1").arg(i)));
            return list;
        }
        QJsonObject page(const Account &who, const QString &channelId, const QString &query = {})
        {
            // Only the JSON body is returned; callers that care about refusals use the client
            // directly to see the status and code.
            return client().get(channel(channelId, "/messages" + query), who.token).json;
        }
    };

    static World makeWorld()
    {
        // Each call yields an independent service with its own database, so tests cannot see each
        // other's messages or rules.
        World w;
        w.service = std::make_unique<Service>();
        w.alice = w.service->signUp("alice");
        w.bob = w.service->signUp("bob");
        w.carol = w.service->signUp("carol");
        w.dave = w.service->signUp("dave");
        // Opened only after the service exists, because its URL is derived from the service's
        // temporary directory.
        w.db = std::make_unique<Database>();
        // A failure is only logged; the later storage calls would then fail and the test's
        // comparisons report it.
        if (!w.db->open(w.service->database.urlIn(w.service->tmp.path())))
            qWarning() << "cannot open the database" << w.db->errorString();
        // alice creates the server over HTTP, which makes her its owner.
        w.serverId =
            w.client().post("/api/servers", {{"name", "Guild"}}, w.alice.token).json["id"].toString();
        const auto create = [&w](const QString &name, const QString &type) {
            return w.client()
                .post("/api/servers/" + w.serverId + "/channels", {{"name", name}, {"type", type}},
                      w.alice.token)
                .json["id"]
                .toString();
        };
        // The server's first listed channel, created along with the server, is the one the tests
        // call `general`.
        w.generalId = w.client()
                          .get("/api/servers/" + w.serverId + "/channels", w.alice.token)
                          .array()
                          .first()["id"]
                          .toString();
        w.chatId = create("chat", "text");
        w.loungeId = create("Lounge", "voice");
        // bob and dave are added through storage rather than an invite flow; carol is left out on
        // purpose.
        communities::addMember(*w.db, w.serverId, w.bob.id);
        communities::addMember(*w.db, w.serverId, w.dave.id);
        // The Mod role grants ManageMessages, which lets dave delete others' messages in
        // `deleteRules` but, as `sendAndEdit` shows, not edit them.
        const QString mod = communities::createRole(*w.db, w.serverId, "Mod", {Permission::ManageMessages});
        communities::assignRole(*w.db, w.serverId, w.dave.id, mod);
        return w;
    }

private slots:
    void initTestCase()
    {
        // Skips every test in the class when the test database backend cannot be reached, rather
        // than failing each one.
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Paging from the newest message to the first: every message once, in the order they
    // were sent (their ids are random, so an order by id would show), deleted ones left out.
    void pagingToTheTop()
    {
        World w = makeWorld();
        // bob pages before anything is posted: an empty channel answers with no messages, no more
        // pages and a null cursor.
        const QJsonObject empty = w.page(w.bob, w.generalId);
        QCOMPARE(empty.value("messages").toArray(), QJsonArray());
        QCOMPARE(empty.value("hasMore").toBool(), false);
        QVERIFY(empty.value("oldestId").isNull());

        QStringList sent = w.postMany(w.alice, w.generalId, 130);
        w.postMany(w.alice, w.chatId, 3); // another channel's messages stay out
        // Deleting index 129, the newest message, checks that the first page starts below a
        // deleted message instead of counting it.
        const QStringList deleted{sent.at(7), sent.at(50), sent.at(129)};
        for (const QString &id : deleted)
            QCOMPARE(w.client().del(World::channel(w.generalId, "/messages/" + id), w.alice.token).status,
                     204);
        for (const QString &id : deleted)
            sent.removeOne(id);

        QStringList seen;
        QString cursor;
        QList<int> sizes;
        // Ten rounds is a guard against an endless loop if `hasMore` never turns false; three are
        // needed here.
        for (int round = 0; round < 10; ++round) {
            const QJsonObject page =
                w.page(w.bob, w.generalId, cursor.isEmpty() ? QString() : "?before=" + cursor);
            const QStringList pageIds = ids(page.value("messages"));
            sizes.append(int(pageIds.size()));
            // Pages arrive newest first but each page is oldest first inside, so each new page is
            // prepended to rebuild sending order.
            seen = pageIds + seen;
            // `oldestId` must equal the page's first entry, which is why it works as the next
            // `before` cursor.
            QCOMPARE(page.value("oldestId").toString(), pageIds.first());
            cursor = pageIds.first();
            if (!page.value("hasMore").toBool())
                break;
        }
        // 130 sent minus 3 deleted leaves 127, split as 50 + 50 + 27 with the default limit of 50.
        QCOMPARE(sizes, (QList<int>{50, 50, 27}));
        QCOMPARE(seen, sent);

        // limit: default 50, at most 100; not a positive number is refused.
        QCOMPARE(ids(w.page(w.bob, w.generalId, "?limit=3").value("messages")), sent.mid(sent.size() - 3));
        // A limit above the maximum is clamped to 100, not refused.
        QCOMPARE(w.page(w.bob, w.generalId, "?limit=1000").value("messages").toArray().size(), 100);
        // Zero, negative and non-numeric limits are all refused with the same field error.
        for (const char *limit : {"0", "-1", "ten"}) {
            const HttpResult refused = w.client().get(
                World::channel(w.generalId, "/messages?limit=" + QLatin1String(limit)), w.bob.token);
            QCOMPARE(refused.status, 400);
            QCOMPARE(refused.code(), "request.invalid_field");
        }
        // A cursor of another channel, or none at all, is no message of this channel.
        const QString foreign = ids(w.page(w.bob, w.chatId).value("messages")).constFirst();
        for (const QString &bad : {foreign, QStringLiteral("no-such-message")}) {
            const HttpResult refused =
                w.client().get(World::channel(w.generalId, "/messages?before=" + bad), w.bob.token);
            QCOMPARE(refused.status, 404);
            QCOMPARE(refused.code(), "messages.message_not_found");
        }
    }

    // The target with up to 25 older and 25 newer messages, at the start, middle and end.
    void context_data()
    {
        // Each row names a target index among 100 messages and the expected inclusive index range
        // of the answer.
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<bool>("hasOlder");
        // Index 60: 25 older (35) to 25 newer (85), 51 messages; older ones remain, so `hasOlder`
        // is true.
        QTest::newRow("middle") << 60 << "" << 35 << 85 << true;
        // Index 3 has only 3 older messages, so the window starts at 0 and still reaches 25 newer,
        // up to 28.
        QTest::newRow("near the start") << 3 << "" << 0 << 28 << false;
        // The newest message has no newer ones; the window is 74..99, 26 messages.
        QTest::newRow("the newest") << 99 << "" << 74 << 99 << true;
        // Exactly 25 older reaches index 0, so nothing older remains and `hasOlder` is false even
        // though the full 25 were returned.
        QTest::newRow("exactly 25 older") << 25 << "" << 0 << 50 << false;
        // The query shrinks the window to 2 older and no newer: 58..60.
        QTest::newRow("smaller window") << 60 << "?before=2&after=0" << 58 << 60 << true;
    }

    void context()
    {
        QFETCH(int, target);
        QFETCH(QString, query);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(bool, hasOlder);
        // Built once on the first row and reused, since every row only reads; building 100
        // messages per row would be slow.
        if (!m_contextWorld) {
            m_contextWorld = std::make_unique<World>(makeWorld());
            m_contextIds = m_contextWorld->postMany(m_contextWorld->alice, m_contextWorld->generalId, 100);
        }
        World &w = *m_contextWorld;
        const HttpResult result = w.client().get(
            World::channel(w.generalId, "/messages/" + m_contextIds.at(target) + "/context" + query),
            w.bob.token);
        QCOMPARE(result.status, 200);
        // `mid(first, last - first + 1)` turns the inclusive range into a count, e.g. 35..85 is 51
        // ids.
        QCOMPARE(ids(result.json.value("messages")), m_contextIds.mid(first, last - first + 1));
        QCOMPARE(result.json.value("hasOlder").toBool(), hasOlder);
        // The answer names its target, so a client can find it inside the window.
        QCOMPARE(result.json.value("messageId").toString(), m_contextIds.at(target));
    }

    // What a send accepts and refuses, what a reply carries, and edits by the author only.
    void sendAndEdit()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        const QString path = World::channel(w.generalId, "/messages");
        // A message in `chat`, used below as a reply target that exists but lies in another
        // channel.
        const QString foreign = w.post(w.alice, w.chatId, "elsewhere");
        // Each refusal pairs a body with the expected status and error code; all are sent by bob
        // to `general`.
        struct Refusal
        {
            QJsonObject body;
            int status;
            const char *code;
        };
        const QList<Refusal> refusals{
            {{{"content", ""}}, 400, "messages.content_required"},
            {{{"content", " \n\t "}}, 400, "messages.content_required"},
            {QJsonObject(), 400, "messages.content_required"},
            {{{"content", 5}}, 400, "messages.request_invalid"},
            {{{"content", "x"}, {"suppressLinkPreview", "yes"}}, 400, "messages.request_invalid"},
            {{{"content", QString(4001, 'x')}}, 400, "messages.content_invalid"},
            {{{"content", QStringLiteral("a\u0000b")}}, 400, "messages.content_invalid"},
            {{{"content", "x"}, {"attachments", QJsonArray{QJsonObject{{"objectKey", "k"}}}}},
             400,
             "messages.request_invalid"},
            // No upload session has handed out a key yet; files are never silently dropped.
            {{{"content", ""},
              {"attachments", QJsonArray{QJsonObject{{"objectKey", "k"}, {"fileName", "a.txt"}}}}},
             400,
             "messages.attachment_upload_invalid"},
            // A preview card only for a link the message holds, with web addresses only.
            {{{"content", "see https://example.com/a"},
              {"linkPreview", QJsonObject{{"url", "https://other.example/"}}}},
             400,
             "messages.request_invalid"},
            {{{"content", "javascript:alert(1)"},
              {"linkPreview", QJsonObject{{"url", "javascript:alert(1)"}}}},
             400,
             "messages.request_invalid"},
            {{{"content", "https://example.com"},
              {"linkPreview",
               QJsonObject{{"url", "https://example.com"}, {"imageUrl", "file:///etc/passwd"}}}},
             400,
             "messages.request_invalid"},
            {{{"content", "https://example.com"},
              {"linkPreview", QJsonObject{{"url", "https://example.com"}, {"title", QString(301, 't')}}}},
             400,
             "messages.request_invalid"},
            {{{"content", "x"}, {"replyToMessageId", foreign}}, 404, "messages.reply_target_not_found"},
            {{{"content", "x"}, {"replyToMessageId", "nope"}}, 404, "messages.reply_target_not_found"},
        };
        // The raw response is printed on mismatch so the failing body can be identified from the
        // log.
        for (const Refusal &refusal : refusals) {
            const HttpResult result = client.post(path, refusal.body, w.bob.token);
            QVERIFY2(result.status == refusal.status && result.code() == QLatin1String(refusal.code),
                     result.raw.constData());
        }
        // None of the refused sends stored anything in `general`.
        QCOMPARE(w.page(w.bob, w.generalId).value("messages").toArray(), QJsonArray());

        // 4,000 characters, counted as characters (each emoji is two UTF-16 units).
        const QString emoji = QString(3999, 'x') + QStringLiteral("\U0001F600");
        const HttpResult longest =
            client.post(path, {{"content", "  " + emoji + "  "}, {"attachments", QJsonArray()}}, w.bob.token);
        QCOMPARE(longest.status, 201);
        QCOMPARE(longest.json.value("content").toString(), emoji);

        const HttpResult reply = client.post(
            path, {{"content", "answer"}, {"replyToMessageId", longest.json["id"]}}, w.alice.token);
        QCOMPARE(reply.status, 201);
        const QJsonObject message = reply.json;
        QCOMPARE(message.value("channelId").toString(), w.generalId);
        QCOMPARE(message.value("authorId").toString(), w.alice.id);
        QCOMPARE(message.value("authorDisplayName").toString(), w.alice.displayName);
        QCOMPARE(message.value("authorUsername").toString(), "alice");
        QVERIFY(message.value("authorAvatarUrl").isNull());
        QVERIFY(QDateTime::fromString(message.value("createdAt").toString(), Qt::ISODateWithMs).isValid());
        for (const char *field : {"editedAt", "pinnedAt", "linkPreview"})
            QVERIFY(message.value(QLatin1String(field)).isNull());
        QCOMPARE(message.value("isDeleted").toBool(), false);
        QCOMPARE(message.value("attachments").toArray(), QJsonArray());
        QCOMPARE(message.value("reactions").toArray(), QJsonArray());
        // A reply embeds a summary of its target: author and its current content.
        const QJsonObject replyTo = message.value("replyTo").toObject();
        QCOMPARE(replyTo.value("authorId").toString(), w.bob.id);
        QCOMPARE(replyTo.value("authorDisplayName").toString(), w.bob.displayName);
        QCOMPARE(replyTo.value("content").toString(), emoji);
        QCOMPARE(replyTo.value("isDeleted").toBool(), false);
        // The page shows the same record.
        QCOMPARE(w.page(w.bob, w.generalId).value("messages").toArray().last().toObject(), message);

        // Edits: the author only, with the same content rules; editedAt is set.
        const QString one = World::channel(w.generalId, "/messages/" + message["id"].toString());
        // dave holds ManageMessages, yet editing someone else's message is still forbidden.
        const HttpResult notAuthor = client.patch(one, {{"content", "mine now"}}, w.dave.token);
        QCOMPARE(notAuthor.status, 403);
        QCOMPARE(notAuthor.code(), "messages.operation_forbidden");
        // Edits follow the send content rules: blank content is refused.
        QCOMPARE(client.patch(one, {{"content", "  "}}, w.alice.token).code(), "messages.content_required");
        const HttpResult edited = client.patch(one, {{"content", " better answer "}}, w.alice.token);
        QCOMPARE(edited.status, 200);
        QCOMPARE(edited.json.value("content").toString(), "better answer");
        QVERIFY(QDateTime::fromString(edited.json.value("editedAt").toString(), Qt::ISODateWithMs).isValid());
        // An edit leaves the creation time unchanged and only sets `editedAt`.
        QCOMPARE(edited.json.value("createdAt"), message.value("createdAt"));
        // The message exists, but addressed through `chat` it is not found, so a message is only
        // reachable through its own channel.
        QCOMPARE(client
                     .patch(World::channel(w.chatId, "/messages/" + message["id"].toString()),
                            {{"content", "x"}}, w.alice.token)
                     .code(),
                 "messages.message_not_found");

        // Permissions and mutes.
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Member, {}, w.bob.id, {}, {Permission::SendMessages}});
        const HttpResult noSend = client.post(path, {{"content", "hi"}}, w.bob.token);
        QCOMPARE(noSend.status, 403);
        QCOMPARE(noSend.code(), "messages.operation_forbidden");
        QCOMPARE(noSend.metadata("permission"), "SendMessages");
        // Mutes have no endpoint, so dave's member row is flagged directly; the refusal code
        // differs from the permission case.
        QSqlQuery mute = w.db->prepare("UPDATE server_members SET is_text_muted = 1 WHERE user_id = ?");
        mute.addBindValue(w.dave.id);
        Database::exec(mute);
        const HttpResult muted = client.post(path, {{"content", "hi"}}, w.dave.token);
        QCOMPARE(muted.status, 403);
        QCOMPARE(muted.code(), "messages.send_blocked");
    }

    // A running timeout refuses sends and edits; one that has ended does not.
    void timeout()
    {
        World w = makeWorld();
        const QString path = World::channel(w.generalId, "/messages");
        const QString mine = w.post(w.bob, w.generalId, "before the timeout");
        // Writes the timeout end as an ISO string with milliseconds into bob's member row.
        const auto timeOut = [&](const QDateTime &until) {
            QSqlQuery query =
                w.db->prepare("UPDATE server_members SET timed_out_until = ? WHERE user_id = ?");
            query.addBindValue(until.toString(Qt::ISODateWithMs));
            query.addBindValue(w.bob.id);
            Database::exec(query);
        };
        // A timeout ending ten minutes from now is active during both requests below.
        timeOut(QDateTime::currentDateTimeUtc().addSecs(600));
        // A send and an edit of bob's own earlier message are refused with the same code as a
        // mute.
        for (const HttpResult &result : {w.client().post(path, {{"content", "hi"}}, w.bob.token),
                                         w.client().patch(World::channel(w.generalId, "/messages/" + mine),
                                                          {{"content", "edit"}}, w.bob.token)}) {
            QCOMPARE(result.status, 403);
            QCOMPARE(result.code(), "messages.send_blocked");
        }
        // An end one second in the past counts as over, so sending works again without clearing
        // the field.
        timeOut(QDateTime::currentDateTimeUtc().addSecs(-1));
        QCOMPARE(w.client().post(path, {{"content", "back"}}, w.bob.token).status, 201);
    }

    // The preview card is stored as sent (its known fields), dropped when dismissed, and
    // dropped by an edit that removes its link or dismisses it.
    void linkPreview()
    {
        World w = makeWorld();
        const QString path = World::channel(w.generalId, "/messages");
        // `extra` is not a known card field and is expected to disappear from what is stored.
        const QJsonObject card{{"url", "https://example.com/post"},
                               {"title", "A post"},
                               {"imageUrl", "https://example.com/i.png"},
                               {"extra", "ignored"}};
        const HttpResult sent = w.client().post(
            path, {{"content", "read https://example.com/post."}, {"linkPreview", card}}, w.alice.token);
        QCOMPARE(sent.status, 201);
        // The stored card always carries all five known fields, with null for those not sent.
        const QJsonObject stored{{"url", "https://example.com/post"},
                                 {"siteName", QJsonValue::Null},
                                 {"title", "A post"},
                                 {"description", QJsonValue::Null},
                                 {"imageUrl", "https://example.com/i.png"}};
        QCOMPARE(sent.json.value("linkPreview").toObject(), stored);
        QCOMPARE(w.page(w.bob, w.generalId).value("messages").toArray().last()["linkPreview"].toObject(),
                 stored);

        const QString one = World::channel(w.generalId, "/messages/" + sent.json["id"].toString());
        // An edit that keeps the link keeps the card unchanged.
        QCOMPARE(w.client()
                     .patch(one, {{"content", "read https://example.com/post!"}}, w.alice.token)
                     .json.value("linkPreview")
                     .toObject(),
                 stored);
        // An edit whose content no longer holds the link drops the card.
        QVERIFY(w.client()
                    .patch(one, {{"content", "never mind"}}, w.alice.token)
                    .json.value("linkPreview")
                    .isNull());

        // `suppressLinkPreview` wins over a valid card sent in the same request.
        const HttpResult dismissed = w.client().post(
            path,
            {{"content", "https://example.com/post"}, {"linkPreview", card}, {"suppressLinkPreview", true}},
            w.alice.token);
        QCOMPARE(dismissed.status, 201);
        QVERIFY(dismissed.json.value("linkPreview").isNull());
    }

    // Mentions are recorded for members and for mentionable roles other than the default
    // one; an edit records them anew, a delete forgets them.
    void mentions()
    {
        World w = makeWorld();
        const QString loud = communities::createRole(*w.db, w.serverId, "Loud", {});
        const QString quiet = communities::createRole(*w.db, w.serverId, "Quiet", {});
        // The OR also makes the default role mentionable, which shows that the default role stays
        // excluded even then.
        QSqlQuery mentionable =
            w.db->prepare("UPDATE roles SET mentionable = 1 WHERE id = ? OR is_system_default = 1");
        mentionable.addBindValue(loud);
        Database::exec(mentionable);
        QString everyone;
        // The default role's id is looked up so its mention syntax can be placed in the content.
        for (const RoleRecord &role : communities::roles(*w.db, w.serverId)) {
            if (role.isSystemDefault)
                everyone = role.id;
        }
        const auto user = [](const Account &a) { return "<@" + a.id + ">"; };
        const auto role = [](const QString &id) { return "<@&" + id + ">"; };
        // bob appears twice, carol is no member, quiet is not mentionable, and dave's id cut to 35
        // characters is no valid mention.
        const QString content = "hey " + user(w.bob) + user(w.carol) /* no member */ + " " + user(w.bob) +
                                role(loud) + role(quiet) + role(everyone) + " <@" + w.dave.id.left(35) + ">";
        const QString id = w.post(w.alice, w.generalId, content);
        QVERIFY(!id.isEmpty());
        // Only one record for bob despite two mentions, none for carol or the shortened dave id.
        QCOMPARE(mentions::mentionedUsers(*w.db, id), QStringList{w.bob.id});
        // Only `loud` is recorded: `quiet` is not mentionable and the default role is excluded.
        QCOMPARE(mentions::mentionedRoles(*w.db, id), QStringList{loud});

        const QString one = World::channel(w.generalId, "/messages/" + id);
        // The edit replaces the recorded mentions rather than adding to them: now only dave, and
        // no roles.
        QCOMPARE(w.client().patch(one, {{"content", "now " + user(w.dave)}}, w.alice.token).status, 200);
        QCOMPARE(mentions::mentionedUsers(*w.db, id), QStringList{w.dave.id});
        QCOMPARE(mentions::mentionedRoles(*w.db, id), QStringList{});
        // Deleting the message removes its mention records.
        QCOMPARE(w.client().del(one, w.alice.token).status, 204);
        QCOMPARE(mentions::mentionedUsers(*w.db, id), QStringList{});
    }

    // Mentions and replies notify their people once each: not the author, not a member who
    // cannot see the channel, a mention not a member who turned mentions off. The centre lists
    // them with names, counts the unread ones per channel and marks them read.
    void notifications()
    {
        World w = makeWorld();
        // carol joins so she can be mentioned through `loud` and show that turning mentions off
        // suppresses that.
        communities::addMember(*w.db, w.serverId, w.carol.id);
        const QString loud = communities::createRole(*w.db, w.serverId, "Loud", {});
        QSqlQuery mentionable = w.db->prepare("UPDATE roles SET mentionable = 1 WHERE id = ?");
        mentionable.addBindValue(loud);
        Database::exec(mentionable);
        communities::assignRole(*w.db, w.serverId, w.dave.id, loud);
        communities::assignRole(*w.db, w.serverId, w.carol.id, loud);
        const QString quiet = "/api/servers/" + w.serverId + "/membership/mentions";
        // carol turns her mentions off for this server; the answer echoes the new setting.
        const HttpResult turnedOff = w.client().put(quiet, {{"mentionsEnabled", false}}, w.carol.token);
        QCOMPARE(turnedOff.status, 200);
        QCOMPARE(turnedOff.json, (QJsonObject{{"userId", w.carol.id}, {"mentionsEnabled", false}}));
        // A non-boolean value is refused.
        QCOMPARE(w.client().put(quiet, {{"mentionsEnabled", "no"}}, w.carol.token).status, 400);
        // eve is no member of the server, so her membership setting is not found.
        QCOMPARE(w.client().put(quiet, {{"mentionsEnabled", true}}, w.service->signUp("eve").token).status,
                 404);
        // bob cannot view `chat`, so a mention of him there must not notify him.
        communities::setChannelRule(*w.db, w.chatId,
                                    {RuleTarget::Member, {}, w.bob.id, {}, {Permission::ViewChannel}});

        auto bob = w.service->connect(w.bob);
        auto dave = w.service->connect(w.dave);
        // Hub connections receive live notification events; failure to connect stops the test
        // here.
        QVERIFY(bob && dave);
        const auto bobGot = record(*bob, "NotificationCreated");
        const auto daveCounts = record(*dave, "NotificationCountsUpdated");

        const auto user = [](const Account &a) { return "<@" + a.id + ">"; };
        // Mentions bob, dave, alice herself and `loud`. Notified: bob and dave once each as users;
        // dave does not get a second item for the role. carol has mentions off, alice is the
        // author.
        const QString first = w.post(
            w.alice, w.generalId, "hey " + user(w.bob) + user(w.dave) + user(w.alice) + "<@&" + loud + ">");
        // bob is mentioned in a channel he cannot view, so nothing is created for him.
        w.post(w.alice, w.chatId, "not for bob " + user(w.bob));
        // Notifies dave through `loud`; carol has mentions off, and bob is the author.
        w.post(w.bob, w.generalId, "role only <@&" + loud + ">");
        // Replies to alice's message and mentions her: alice gets one item, not two.
        const QString answer = w.post(w.bob, w.generalId, "answering " + user(w.alice), first);
        // Replies to bob's answer, which gives bob his `reply_received` item.
        w.post(w.alice, w.generalId, "thanks", answer);
        // The round trip lets events sent before the Ping reply reach bob's connection before they
        // are counted.
        await(bob->invoke("Ping", {}));

        // Reads a user's notification list and keeps only each item's type, in the order returned.
        const auto kinds = [&w](const Account &who) {
            QStringList list;
            const QJsonArray items = w.client().get("/api/notifications", who.token).array();
            for (const QJsonValue &item : items)
                list.append(item["type"].toString());
            return list;
        };
        // Newest first.
        QCOMPARE(kinds(w.alice), QStringList{"user_tagged"});
        QCOMPARE(kinds(w.bob), (QStringList{"reply_received", "user_tagged"}));
        QCOMPARE(kinds(w.carol), QStringList{});
        QCOMPARE(kinds(w.dave), (QStringList{"role_tagged", "user_tagged"}));

        const QJsonArray bobs = w.client().get("/api/notifications", w.bob.token).array();
        // Index 1 is the older of bob's two items, the tag from `first`.
        const QJsonObject tag = bobs.at(1).toObject();
        QCOMPARE(tag["serverName"].toString(), "Guild");
        QCOMPARE(tag["channelId"].toString(), w.generalId);
        QCOMPARE(tag["channelName"].toString(), "general");
        QCOMPARE(tag["messageId"].toString(), first);
        QCOMPARE(tag["actor"]["userId"].toString(), w.alice.id);
        QVERIFY(tag["body"].toString().startsWith("hey "));
        QCOMPARE(tag["isRead"].toBool(), false);
        QVERIFY(tag["readAt"].isNull());
        QCOMPARE(bobGot->size(), 2);
        // bob's first live event carries the same object the list returns, as the single argument.
        QCOMPARE(bobGot->first(), QJsonArray{tag});

        QCOMPARE(w.client().get("/api/notifications/unread-count", w.dave.token).json["unreadCount"].toInt(),
                 2);
        QCOMPARE(w.client().get("/api/notifications/channel-tag-counts", w.dave.token).json,
                 (QJsonObject{{w.generalId, 2}}));
        // bob has two unread items but a tag count of 1 in `general`, so his reply item is not
        // counted there.
        QCOMPARE(w.client().get("/api/notifications/channel-tag-counts", w.bob.token).json,
                 (QJsonObject{{w.generalId, 1}}));

        // Read reports: one selection each; someone else's item changes nothing.
        const QString read = "/api/notifications/read";
        // Refused: no selection, two selections at once, non-string ids, and `markAll` false.
        for (const QJsonObject &bad :
             {QJsonObject{}, QJsonObject{{"markAll", true}, {"channelId", w.generalId}},
              QJsonObject{{"notificationIds", QJsonArray{1}}}, QJsonObject{{"markAll", false}}}) {
            const HttpResult refused = w.client().post(read, bad, w.dave.token);
            QCOMPARE(refused.status, 400);
            QCOMPARE(refused.json["code"].toString(), "request.invalid_field");
        }
        QCOMPARE(w.client().post(read, {{"markAll", true}}).status, 401);
        // dave reports bob's notification as read: accepted with 204, but below bob's count is
        // still 2.
        QCOMPARE(w.client().post(read, {{"notificationIds", QJsonArray{tag["id"]}}}, w.dave.token).status,
                 204);
        QCOMPARE(w.client().get("/api/notifications/unread-count", w.bob.token).json["unreadCount"].toInt(),
                 2);
        QCOMPARE(w.client().post(read, {{"notificationIds", QJsonArray{tag["id"]}}}, w.bob.token).status,
                 204);
        // After bob's own report, that item reads as read and his unread count falls to 1.
        QCOMPARE(w.client().get("/api/notifications", w.bob.token).array().at(1)["isRead"].toBool(), true);
        QCOMPARE(w.client().get("/api/notifications/unread-count", w.bob.token).json["unreadCount"].toInt(),
                 1);

        // Marks all of dave's items in `general` as read.
        QCOMPARE(w.client().post(read, {{"channelId", w.generalId}}, w.dave.token).status, 204);
        await(dave->invoke("Ping", {}));
        // Each new item sends the counts, and so does the read report that changed some.
        const auto counts = [](int unread, const QJsonObject &tags) {
            return QJsonArray{QJsonObject{
                {"unreadCount", unread}, {"channelTagCounts", tags}, {"conversationCounts", QJsonObject{}}}};
        };
        // dave got counts after his user tag (1), after the role tag (2), and after the channel
        // read report (0, no tags).
        QCOMPARE(*daveCounts, (QList<QJsonArray>{counts(1, {{w.generalId, 1}}), counts(2, {{w.generalId, 2}}),
                                                 counts(0, {})}));
        // Nothing is unread any more, so this report changes nothing and sends no counts.
        QCOMPARE(w.client().post(read, {{"markAll", true}}, w.dave.token).status, 204);
        await(dave->invoke("Ping", {}));
        QCOMPARE(daveCounts->size(), 3); // nothing changed, nothing sent
    }

    // Authors delete their own messages, ManageMessages anyone's, others nobody's. A message
    // that replies point to stays as deleted (content gone) until its last reply goes.
    void deleteRules()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        // Deletes a message in `general` as the given account.
        const auto remove = [&](const QString &id, const Account &who) {
            return client.del(World::channel(w.generalId, "/messages/" + id), who.token);
        };
        const QString bobs = w.post(w.bob, w.generalId, "bob's");
        const QString alices = w.post(w.alice, w.generalId, "alice's");
        const QString davids = w.post(w.dave, w.generalId, "dave's");

        // bob has no ManageMessages, and the refusal names the permission that would allow it.
        const HttpResult refused = remove(alices, w.bob);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.code(), "messages.operation_forbidden");
        QCOMPARE(refused.metadata("permission"), "ManageMessages");
        QCOMPARE(remove(bobs, w.dave).status, 204);   // ManageMessages
        QCOMPARE(remove(davids, w.dave).status, 204); // own
        // A second delete of the same message finds nothing.
        QCOMPARE(remove(davids, w.dave).code(), "messages.message_not_found");
        // carol is no member, so the channel itself is reported missing before the message is
        // looked at.
        QCOMPARE(remove(alices, w.carol).code(), "servers.channel_not_found");
        QCOMPARE(ids(w.page(w.bob, w.generalId).value("messages")), QStringList{alices});

        // Kept while answered: left out of pages, shown as deleted in the replies.
        const QString first = w.post(w.bob, w.generalId, "first reply", alices);
        const QString second = w.post(w.dave, w.generalId, "second reply", alices);
        // A deleted message with replies cannot be deleted again either.
        QCOMPARE(remove(alices, w.alice).status, 204);
        QCOMPARE(remove(alices, w.alice).code(), "messages.message_not_found");
        const QJsonArray page = w.page(w.bob, w.generalId).value("messages").toArray();
        // The kept row is left out of pages; only the two replies are listed.
        QCOMPARE(ids(page), (QStringList{first, second}));
        const QJsonObject replyTo = page.first().toObject().value("replyTo").toObject();
        QCOMPARE(replyTo.value("isDeleted").toBool(), true);
        QCOMPARE(replyTo.value("content").toString(), QString());
        // The stored row is emptied, not just hidden in answers.
        QCOMPARE(messages::find(*w.db, alices)->content, QString());
        const HttpResult context =
            client.get(World::channel(w.generalId, "/messages/" + alices + "/context"), w.bob.token);
        QCOMPARE(context.code(), "messages.message_not_found");
        // A deleted message cannot gain new replies.
        QCOMPARE(client
                     .post(World::channel(w.generalId, "/messages"),
                           {{"content", "x"}, {"replyToMessageId", alices}}, w.bob.token)
                     .code(),
                 "messages.reply_target_not_found");

        // Deleted rows stay, emptied, so a deleted message still serves as a paging cursor.
        QCOMPARE(remove(first, w.bob).status, 204);
        QCOMPARE(remove(second, w.dave).status, 204);
        QCOMPARE(messages::find(*w.db, second)->content, QString());
        QCOMPARE(w.page(w.bob, w.generalId).value("messages").toArray(), QJsonArray());
        // `second` is deleted yet still accepted as a cursor; nothing older is listed and
        // `hasMore` is false.
        const QJsonObject before = w.page(w.bob, w.generalId, "?before=" + second);
        QCOMPARE(ids(before.value("messages")), QStringList{});
        QCOMPARE(before.value("hasMore").toBool(), false);
    }

    // Non-members, hidden channels, voice channels and unknown ids answer 404 alike on every
    // route; without ReadMessageHistory history is refused with 403.
    void hiddenChannels_data()
    {
        // Each row is an HTTP method and a channel-relative route; `{message}` is replaced by the
        // hidden message's id.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("page") << QByteArray("GET") << "/messages";
        QTest::newRow("send") << QByteArray("POST") << "/messages";
        QTest::newRow("context") << QByteArray("GET") << "/messages/{message}/context";
        QTest::newRow("edit") << QByteArray("PATCH") << "/messages/{message}";
        QTest::newRow("delete") << QByteArray("DELETE") << "/messages/{message}";
        QTest::newRow("read state") << QByteArray("GET") << "/read-state";
        QTest::newRow("mark read") << QByteArray("PUT") << "/read-state";
        // The command route is included so every channel route shares the same hiding.
        QTest::newRow("run a command") << QByteArray("POST") << "/interactions/commands";
    }

    void hiddenChannels()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // Built once for all rows. Every probe is refused, so no row changes the world for the
        // next.
        if (!m_hiddenWorld) {
            m_hiddenWorld = std::make_unique<World>(makeWorld());
            World &w = *m_hiddenWorld;
            m_hiddenMessage = w.post(w.alice, w.chatId, "secret");
            // An Everyone rule hides `chat`, after the secret message has been posted there.
            communities::setChannelRule(*w.db, w.chatId,
                                        {RuleTarget::Everyone, {}, {}, {}, {Permission::ViewChannel}});
        }
        World &w = *m_hiddenWorld;
        const QString rest = QString(path).replace("{message}", m_hiddenMessage);
        // One body fits every route: `content` for sends and edits, `lastReadMessageId` for
        // marking read.
        const QByteArray body =
            QJsonDocument(QJsonObject{{"content", "x"}, {"lastReadMessageId", m_hiddenMessage}}).toJson();
        const auto ask = [&](const QString &channelId, const Account &who) {
            return w.client().send(method, World::channel(channelId, rest), body, who.token);
        };
        // bob is a member who cannot see `chat`, carol no member, `Lounge` a voice channel even
        // for the owner, `nope` no channel. All four must look identical.
        for (const auto &[channelId, who] :
             {std::pair{w.chatId, w.bob}, std::pair{w.chatId, w.carol}, std::pair{w.loungeId, w.alice},
              std::pair{QStringLiteral("nope"), w.alice}}) {
            const HttpResult result = ask(channelId, who);
            QCOMPARE(result.status, 404);
            QCOMPARE(result.code(), "servers.channel_not_found");
        }
        // The owner still sees `chat` despite the Everyone rule.
        QCOMPARE(w.client().get(World::channel(w.chatId, "/messages"), w.alice.token).status,
                 200); // the owner sees it
        QCOMPARE(w.client()
                     .get(World::channel(w.chatId, "/messages"), w.alice.token)
                     .json["messages"]
                     .toArray()
                     .size(),
                 1);
    }

    void readMessageHistory()
    {
        World w = makeWorld();
        const QString id = w.post(w.alice, w.generalId, "before bob could read");
        // bob may not read history in `general`, but nothing else is denied to him.
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Member, {}, w.bob.id, {}, {Permission::ReadMessageHistory}});
        // Both the page and the context of an existing message are refused with the missing
        // permission named.
        for (const QString &rest : {QStringLiteral("/messages"), "/messages/" + id + "/context"}) {
            const HttpResult refused = w.client().get(World::channel(w.generalId, rest), w.bob.token);
            QCOMPARE(refused.status, 403);
            QCOMPARE(refused.metadata("permission"), "ReadMessageHistory");
        }
        // Sending does not need history, so bob can still post.
        QCOMPARE(w.client()
                     .post(World::channel(w.generalId, "/messages"), {{"content", "hi"}}, w.bob.token)
                     .status,
                 201);
    }

    // A channel made read-only keeps its words: its messages cannot be rewritten either. A
    // deleted message leaves no copy of its words in the notifications about it.
    void readOnlyAndDeletedWords()
    {
        World w = makeWorld();
        // Mentions alice so that she gets a notification whose body holds the message's words.
        const QString id = w.post(w.bob, w.generalId, "ping <@" + w.alice.id + "> with a secret");
        const QString path = World::channel(w.generalId, "/messages/" + id);
        // Denying SendMessages to everyone makes `general` read-only.
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Everyone, {}, {}, {}, {Permission::SendMessages}});
        // bob's edit of his own message is refused like a send.
        const HttpResult refused = w.client().patch(path, {{"content", "rewritten"}}, w.bob.token);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.metadata("permission"), "SendMessages");
        QCOMPARE(w.page(w.bob, w.generalId)["messages"].toArray().last()["content"].toString(),
                 "ping <@" + w.alice.id + "> with a secret");

        // Collects the bodies of alice's notifications in list order.
        const auto bodies = [&w] {
            QStringList list;
            const QJsonArray items = w.client().get("/api/notifications", w.alice.token).array();
            for (const QJsonValue &item : items)
                list.append(item["body"].toString());
            return list;
        };
        // Before the delete the notification body contains the message's words; the joined list is
        // printed if it does not.
        QVERIFY2(bodies().join('|').contains("secret"), qPrintable(bodies().join('|')));
        QCOMPARE(w.client().del(path, w.bob.token).status, 204);
        // After the delete no notification body still holds the deleted words.
        QVERIFY2(!bodies().join('|').contains("secret"), qPrintable(bodies().join('|')));
    }

    // Unread: messages of others after the marker, not before the member joined, not deleted.
    // The marker only moves forward. The server's list holds every visible text channel.
    void readStates()
    {
        World w = makeWorld();
        ServiceClient &client = w.client();
        const QString carolsPath = "/api/servers/" + w.serverId + "/read-states";
        // Posted before carol joins; as her first unread is `after.first()` below, it is not
        // counted for her.
        const QString before = w.post(w.alice, w.generalId, "before carol joined");
        // The short waits keep the join time strictly between the creation times of `before` and
        // of `after`.
        QTest::qWait(5);
        communities::addMember(*w.db, w.serverId, w.carol.id);
        QTest::qWait(5);
        const QStringList after = w.postMany(w.alice, w.generalId, 5);
        // carol's own message and bob's message in `chat` must not count toward her unread in
        // `general`.
        w.post(w.carol, w.generalId, "carol's own");
        w.post(w.bob, w.chatId, "in chat");
        // Deleting `after[4]` leaves `after[0..3]` as carol's unread in `general`: 4.
        client.del(World::channel(w.generalId, "/messages/" + after.at(4)), w.alice.token);

        const QString statePath = World::channel(w.generalId, "/read-state");
        QJsonObject state = client.get(statePath, w.carol.token).json;
        QCOMPARE(state.value("channelId").toString(), w.generalId);
        QCOMPARE(state.value("unreadCount").toInt(), 4);
        QCOMPARE(state.value("firstUnreadMessageId").toString(), after.first());
        // `firstUnreadAt` equals the stored creation time of that message.
        QCOMPARE(state.value("firstUnreadAt").toString(), messages::find(*w.db, after.first())->createdAt);
        // carol has never marked anything read, so the marker fields are null.
        QVERIFY(state.value("lastReadMessageId").isNull());
        QVERIFY(state.value("lastReadAt").isNull());

        // Marking `after[1]` read leaves `after[2]` and `after[3]` unread: 2.
        state = client.put(statePath, {{"lastReadMessageId", after.at(1)}}, w.carol.token).json;
        QCOMPARE(state.value("unreadCount").toInt(), 2);
        QCOMPARE(state.value("firstUnreadMessageId").toString(), after.at(2));
        QCOMPARE(state.value("lastReadMessageId").toString(), after.at(1));
        QCOMPARE(state.value("lastReadAt").toString(), messages::find(*w.db, after.at(1))->createdAt);
        // Backwards changes nothing.
        QCOMPARE(client.put(statePath, {{"lastReadMessageId", before}}, w.carol.token).json, state);
        QCOMPARE(client.get(statePath, w.carol.token).json, state);
        const HttpResult unknown = client.put(statePath, {{"lastReadMessageId", "nope"}}, w.carol.token);
        QCOMPARE(unknown.code(), "messages.message_not_found");
        QCOMPARE(client.put(statePath, QJsonObject(), w.carol.token).code(), "request.invalid_field");
        // A message from `chat` is no message of `general`, so it cannot become this channel's
        // marker.
        const QString foreign = ids(w.page(w.bob, w.chatId).value("messages")).constFirst();
        QCOMPARE(client.put(statePath, {{"lastReadMessageId", foreign}}, w.carol.token).code(),
                 "messages.message_not_found");

        // The server's list: general and chat (the voice channel has none); alice's own
        // messages never count for her.
        communities::setChannelRule(*w.db, w.chatId,
                                    {RuleTarget::Member, {}, w.carol.id, {}, {Permission::ViewChannel}});
        const QJsonArray carols = client.get(carolsPath, w.carol.token).array();
        QCOMPARE(carols, QJsonArray{state});
        // alice sees both text channels and no voice entry; her own messages do not count toward
        // her unread.
        const QJsonArray alices = client.get(carolsPath, w.alice.token).array();
        QCOMPARE(alices.size(), 2);
        for (const QJsonValue &value : alices) {
            const QJsonObject entry = value.toObject();
            QCOMPARE(entry.value("unreadCount").toInt(), 1); // carol's in general, bob's in chat
        }
    }

    // Each change reaches every connection of the members who may see the channel once
    // (also when joined to the channel's group), and nobody else.
    void events()
    {
        World w = makeWorld();
        // carol joins but cannot see `chat`, so she should get `general` events only.
        communities::addMember(*w.db, w.serverId, w.carol.id);
        communities::setChannelRule(*w.db, w.chatId,
                                    {RuleTarget::Member, {}, w.carol.id, {}, {Permission::ViewChannel}});
        auto alice = w.service->connect(w.alice);
        auto bob = w.service->connect(w.bob);
        // A second connection for bob checks that each connection receives its own copy.
        auto bobAgain = w.service->connect(w.bob);
        auto carol = w.service->connect(w.carol);
        auto eve = w.service->connect(w.service->signUp("eve")); // no member
        QVERIFY(alice && bob && bobAgain && carol && eve);
        // bob's first connection joins the channel's and the server's groups, which must not
        // double his events.
        QVERIFY(await(bob->invoke("JoinChannel", {w.chatId}))->isOk());
        QVERIFY(await(bob->invoke("JoinServer", {w.serverId}))->isOk());
        // The order here is the order of every count list below: alice, bob, bobAgain, carol, eve.
        const QList<HubConnection *> connections{alice.get(), bob.get(), bobAgain.get(), carol.get(),
                                                 eve.get()};
        // Per event name, one recorded list per connection, in `connections` order.
        QHash<QString, QList<std::shared_ptr<QList<QJsonArray>>>> got;
        for (const char *event : {"NewMessage", "MessageUpdated", "MessageDeleted"}) {
            for (HubConnection *connection : connections)
                got[QLatin1String(event)].append(record(*connection, QLatin1String(event)));
        }
        // Per connection, the payloads of `event` since the last look.
        const auto received = [&](const QString &event) {
            // A Ping round trip on every connection, so events sent earlier have arrived before
            // they are read.
            for (HubConnection *connection : connections)
                await(connection->invoke("Ping", {}));
            QList<QList<QJsonArray>> calls;
            for (const auto &list : got.value(event)) {
                calls.append(*list);
                // Clearing makes the next call report only what arrived since this one.
                list->clear();
            }
            return calls;
        };
        // Turns per-connection payload lists into their sizes, e.g. {1, 1, 1, 0, 0}.
        const auto counts = [](const QList<QList<QJsonArray>> &calls) {
            QList<int> list;
            for (const auto &call : calls)
                list.append(int(call.size()));
            return list;
        };

        const QString id = w.post(w.alice, w.chatId, "hello");
        const auto created = received("NewMessage");
        // alice and both of bob's connections get it once; carol cannot see `chat` and eve is no
        // member.
        QCOMPARE(counts(created), (QList<int>{1, 1, 1, 0, 0}));
        const QJsonObject listed = w.page(w.alice, w.chatId).value("messages").toArray().first().toObject();
        // The event's single argument equals the message as the page lists it.
        QCOMPARE(created.first().first(), QJsonArray{listed});

        const QString reply = w.post(w.bob, w.chatId, "hi", id);
        QCOMPARE(counts(received("NewMessage")), (QList<int>{1, 1, 1, 0, 0}));
        w.client().patch(World::channel(w.chatId, "/messages/" + id), {{"content", "hello!"}}, w.alice.token);
        // The edited message and the reply that quotes it.
        const auto updated = received("MessageUpdated");
        // An edit sends two updates per connection: the edited message and the reply that quotes
        // it.
        QCOMPARE(counts(updated), (QList<int>{2, 2, 2, 0, 0}));
        QCOMPARE(updated.first().at(0).first()["content"].toString(), "hello!");
        // The second update is the reply, whose embedded target already shows the new content.
        QCOMPARE(updated.first().at(1).first()["replyTo"]["content"].toString(), "hello!");

        // Deleting the answered message: MessageDeleted, and the reply again as it now reads.
        w.client().del(World::channel(w.chatId, "/messages/" + id), w.alice.token);
        const auto deleted = received("MessageDeleted");
        QCOMPARE(counts(deleted), (QList<int>{1, 1, 1, 0, 0}));
        // The delete event carries only the channel and message ids.
        QCOMPARE(deleted.first().first(),
                 (QJsonArray{QJsonObject{{"channelId", w.chatId}, {"messageId", id}}}));
        // The reply is sent again, now showing its target as deleted.
        const auto resent = received("MessageUpdated");
        QCOMPARE(counts(resent), (QList<int>{1, 1, 1, 0, 0}));
        QCOMPARE(resent.first().first().first()["id"].toString(), reply);
        QCOMPARE(resent.first().first().first()["replyTo"]["isDeleted"].toBool(), true);

        // general: carol sees it too.
        w.post(w.carol, w.generalId, "hey");
        // In `general` carol receives it as well; eve still nothing.
        QCOMPARE(counts(received("NewMessage")), (QList<int>{1, 1, 1, 1, 0}));
    }

    // The demo's long channel: 4,000 messages with replies and edits, paged to the top
    // without a gap; a second start adds nothing.
    void demoHistory()
    {
        // A service started with the demo seed instead of the test world, with a known password
        // for the demo login.
        ServiceOptions options = fastOptions();
        options.seedDemo = true;
        options.demoPassword = "demo password";
        Service service(options);
        QVERIFY(service.port != 0);
        ServiceClient &client = *service.client;
        // Logs in through the API; the demo's first server and its `history` channel are then
        // found by name.
        const QByteArray token =
            client.post("/api/auth/login", {{"identifier", "mert"}, {"password", "demo password"}})
                .json["accessToken"]
                .toString()
                .toUtf8();
        const QString serverId = client.get("/api/servers", token).array().first()["id"].toString();
        QString historyId;
        const QJsonArray channels = client.get("/api/servers/" + serverId + "/channels", token).array();
        for (const QJsonValue &channel : channels) {
            if (channel["name"].toString() == "history")
                historyId = channel["id"].toString();
        }
        QVERIFY(!historyId.isEmpty());

        QSet<QString> seen;
        int replies = 0, edits = 0, pages = 0;
        QString cursor, previousTime;
        bool more = true;
        // At most 100 pages guard against a cursor loop; each page asks for the maximum of 100
        // messages.
        while (more && pages < 100) {
            const QJsonObject page = client
                                         .get("/api/channels/" + historyId + "/messages?limit=100" +
                                                  (cursor.isEmpty() ? "" : "&before=" + cursor),
                                              token)
                                         .json;
            ++pages;
            const QJsonArray list = page["messages"].toArray();
            // Walking each page from its last entry, and pages from newest to oldest, gives one
            // backward walk over the whole channel.
            for (qsizetype i = list.size() - 1; i >= 0; --i) { // newest first: times only go back
                const QJsonObject message = list.at(i).toObject();
                seen.insert(message["id"].toString());
                replies += message["replyTo"].isObject() ? 1 : 0;
                edits += message["editedAt"].isString() ? 1 : 0;
                // ISO timestamps compare correctly as strings, so creation times may stay equal
                // but never increase along the walk.
                QVERIFY(previousTime.isEmpty() || message["createdAt"].toString() <= previousTime);
                previousTime = message["createdAt"].toString();
            }
            // The next cursor is the page's oldest id; the loop ends when `hasMore` is false.
            cursor = page["oldestId"].toString();
            more = page["hasMore"].toBool();
        }
        // A set of ids: a repeated message would lower the count, a gap would leave some out.
        QCOMPARE(seen.size(), demoHistoryLength);
        // 100 per page, e.g. 4,000 messages take 40 pages, so the last full page must already
        // report that nothing older is left.
        QCOMPARE(pages, demoHistoryLength / 100);
        QVERIFY(replies > 100);
        QVERIFY(edits > 50);
        // Members since before the history: all of it is unread for mert, but his own.
        const QJsonArray states = client.get("/api/servers/" + serverId + "/read-states", token).array();
        for (const QJsonValue &state : states) {
            if (state["channelId"].toString() == historyId) {
                // Nearly all of the history is unread for the demo login, but not all of it.
                QVERIFY(state["unreadCount"].toInt() > 2000);
                QVERIFY(state["unreadCount"].toInt() < demoHistoryLength);
            }
        }

        // The demo bots: two of them answer /echo; the others run.
        QStringList commands;
        QString greet;
        const QJsonArray listed = client.get("/api/servers/" + serverId + "/commands", token).array();
        for (const QJsonValue &command : listed) {
            commands.append(command["name"].toString());
            if (command["name"].toString() == "greet")
                greet = command["id"].toString();
        }
        // The names come back sorted, and `echo` appears twice because two bots offer it.
        QCOMPARE(commands, (QStringList{"count", "echo", "echo", "greet", "ping"}));
        // Running `greet` is accepted with 204; the message count below shows it added one
        // message.
        QCOMPARE(client
                     .post("/api/channels/" + historyId + "/interactions/commands",
                           {{"commandId", greet}, {"rawInput", "/greet Ayşe Merhaba"}}, token)
                     .status,
                 204);

        // A stop and start on the same directory and database checks that seeding a second time
        // adds no messages or commands.
        service.core.stop();
        QVERIFY(service.core.start(QHostAddress::LocalHost, 0, service.tmp.path(),
                                   service.database.apply(options)) != 0);
        Database db;
        QVERIFY(db.open(service.database.urlIn(service.tmp.path())));
        QSqlQuery count = db.prepare("SELECT COUNT(*) FROM messages");
        Database::exec(count);
        QVERIFY(count.next());
        // The seeded history plus the one message added by running `greet`.
        QCOMPARE(count.value(0).toInt(), demoHistoryLength + 1); // and the bot's answer
        QSqlQuery commandCount = db.prepare("SELECT COUNT(*) FROM bot_commands");
        Database::exec(commandCount);
        QVERIFY(commandCount.next());
        QCOMPARE(commandCount.value(0).toInt(), 5);
    }

private:
    // Shared by every `context` row; built on its first row.
    std::unique_ptr<World> m_contextWorld;
    // The 100 ids posted for `context`, oldest first, indexed by the rows' target and range
    // numbers.
    QStringList m_contextIds;
    // Shared by every `hiddenChannels` row; built on its first row, with `chat` hidden.
    std::unique_ptr<World> m_hiddenWorld;
    // Id of the message in the hidden channel, filled into `{message}` routes and read-state
    // bodies.
    QString m_hiddenMessage;
};

// The test class runs without a GUI, since it only needs an event loop for HTTP and the hub.
QTEST_GUILESS_MAIN(TstServiceMessages)
#include "tst_service_messages.moc"
