// Slash commands of parlora-service over real HTTP on loopback: the server's command list,
// what running a command refuses, and the bot's answer reaching the channel as NewMessage.
// Bots and their commands, which have no endpoints, are set up through the service's
// storage on a second connection to its database.

#include "HubTestSupport.h"

#include "service/Bots.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/Mentions.h"
#include "service/api/CommandsApi.h"

#include <QJsonArray>

using namespace hubtest;

// Drives the service's slash-command endpoints against a live Service and checks both the HTTP
// replies and what reaches the channel. makeWorld builds a fresh Service, three accounts and a
// server with its first channel, then writes bots and their commands straight into storage through
// a second Database connection. commandList, access and botAnswer each build their own World,
// while every data row of refusals shares one kept in m_world. That sharing works only because no
// refusal may post anything, which is exactly what refusals checks. botAnswer listens for
// NewMessage on bob's connection and compares the answers in the order the commands were run.
class TstServiceCommands : public QObject
{
    Q_OBJECT

private:
    // alice owns "Guild" with the text channel `general`; bob is a member, carol is not. The
    // bots "Helper Bot" (/ping, /echo, /greet, /count) and "Loud Bot" (/echo) are members;
    // "Outside Bot" (/ping) is not.
    struct World
    {
        std::unique_ptr<Service> service;
        // Opened on the service's own database URL, so the bots, members, rules and mutes written
        // here are seen by the service's requests.
        std::unique_ptr<Database> db;
        Account alice, bob, carol;
        QString serverId, generalId, helperId, loudId;
        // Maps a test key to the id ensureCommand returned; a bot word in the key tells apart
        // commands that share a name across bots.
        QHash<QString, QString> commands; // "greet", "echo", "loud echo", "outside ping", ...

        ServiceClient &client() { return *service->client; }
        // An empty channelId falls back to general, so callers name a channel only when they want
        // another one, as access does with "plain".
        HttpResult run(const Account &who, const QJsonObject &body, const QString &channelId = {})
        {
            return client().post("/api/channels/" + (channelId.isEmpty() ? generalId : channelId) +
                                     "/interactions/commands",
                                 body, who.token);
        }
    };

    // Bots join the server only after all their commands are registered; Outside Bot never joins,
    // which the command list and the "bot of another server" row rely on.
    static World makeWorld()
    {
        World w;
        w.service = std::make_unique<Service>();
        w.alice = w.service->signUp("alice");
        w.bob = w.service->signUp("bob");
        w.carol = w.service->signUp("carol");
        w.db = std::make_unique<Database>();
        // A failed open only logs a warning, and setup carries on.
        if (!w.db->open(w.service->database.urlIn(w.service->tmp.path())))
            qWarning() << "cannot open the database" << w.db->errorString();
        w.serverId =
            w.client().post("/api/servers", {{"name", "Guild"}}, w.alice.token).json["id"].toString();
        // general is taken as the first channel the new server lists.
        w.generalId = w.client()
                          .get("/api/servers/" + w.serverId + "/channels", w.alice.token)
                          .array()
                          .first()["id"]
                          .toString();
        // bob becomes a member directly in storage; carol is never added, which makes her the
        // stranger in every test.
        communities::addMember(*w.db, w.serverId, w.bob.id);

        using K = OptionKind;
        // One required Text option, shared by both echo commands, so "/echo" with nothing after it
        // is a validation failure.
        const CommandOption text{"text", "What to say", K::Text, true};
        w.helperId = bots::ensureBot(*w.db, "helper-bot", "Helper Bot");
        // ping has no options, so any input after its name is refused, as in "input for no
        // options".
        w.commands["ping"] = bots::ensureCommand(*w.db, w.helperId, "ping", "Answers", actions::ping, {});
        w.commands["echo"] = bots::ensureCommand(*w.db, w.helperId, "echo", "Repeats", actions::echo, {text});
        // user is required and greeting is optional; in botAnswer, a greet without a greeting
        // answers "Hello".
        w.commands["greet"] = bots::ensureCommand(
            *w.db, w.helperId, "greet", "Greets", actions::greet,
            {{"user", "Who", K::User, true}, {"greeting", "Instead of Hello", K::Text, false}});
        // The refusals show that 21 falls outside the accepted range, and botAnswer shows that 3
        // falls inside it.
        w.commands["count"] = bots::ensureCommand(*w.db, w.helperId, "count", "Counts", actions::count,
                                                  {{"to", "Up to", K::Integer, true}});
        w.loudId = bots::ensureBot(*w.db, "loud-bot", "Loud Bot");
        // A second command also named "echo", which makes a typed /echo with no id ambiguous
        // between the two member bots.
        w.commands["loud echo"] =
            bots::ensureCommand(*w.db, w.loudId, "echo", "Shouts", actions::shout, {text});
        // Outside Bot is never added to the server; its ping exists only to be refused as target
        // not found.
        const QString outside = bots::ensureBot(*w.db, "outside-bot", "Outside Bot");
        w.commands["outside ping"] =
            bots::ensureCommand(*w.db, outside, "ping", "Elsewhere", actions::ping, {});
        // Being members is what puts these bots' commands in the server's list and lets their
        // answers appear in general.
        communities::addMember(*w.db, w.serverId, w.helperId);
        communities::addMember(*w.db, w.serverId, w.loudId);
        return w;
    }

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase skips every test in the class, so without a test database
        // nothing runs instead of failing.
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // The commands of the server's bots, by name and then bot; bots are members marked isBot.
    void commandList()
    {
        World w = makeWorld();
        // bob, a plain member, may list. Entries are ordered by command name, and equal names by
        // bot, as the two echo entries show.
        const HttpResult listed = w.client().get("/api/servers/" + w.serverId + "/commands", w.bob.token);
        QCOMPARE(listed.status, 200);
        QStringList names;
        const QJsonArray commands = listed.array();
        for (const QJsonValue &command : commands)
            names.append(command["name"].toString() + "@" + command["botDisplayName"].toString());
        QCOMPARE(names, (QStringList{"count@Helper Bot", "echo@Helper Bot", "echo@Loud Bot",
                                     "greet@Helper Bot", "ping@Helper Bot"}));
        // In that order, index 3 is greet: count, echo, echo, greet, ping.
        const QJsonObject greet = listed.array().at(3).toObject();
        QCOMPARE(greet, (QJsonObject{{"id", w.commands["greet"]},
                                     {"name", "greet"},
                                     {"description", "Greets"},
                                     {"botUserId", w.helperId},
                                     {"botDisplayName", "Helper Bot"},
                                     {"botAvatarUrl", QJsonValue::Null},
                                     {"options", QJsonArray{QJsonObject{{"name", "user"},
                                                                        {"description", "Who"},
                                                                        {"type", "user"},
                                                                        {"required", true}},
                                                            QJsonObject{{"name", "greeting"},
                                                                        {"description", "Instead of Hello"},
                                                                        {"type", "text"},
                                                                        {"required", false}}}}}));
        // A non-member is answered as if the server did not exist.
        const HttpResult stranger = w.client().get("/api/servers/" + w.serverId + "/commands", w.carol.token);
        QCOMPARE(stranger.status, 404);
        QCOMPARE(stranger.code(), "moderation.server_not_found");

        // The list is keyed by username; carol and Outside Bot are absent because neither joined.
        QHash<QString, bool> isBot;
        const QJsonArray members =
            w.client().get("/api/servers/" + w.serverId + "/members", w.bob.token).array();
        for (const QJsonValue &member : members)
            isBot.insert(member["username"].toString(), member["isBot"].toBool());
        QCOMPARE(isBot, (QHash<QString, bool>{
                            {"alice", false}, {"bob", false}, {"helper-bot", true}, {"loud-bot", true}}));
        // Nobody signs in as a bot.
        QCOMPARE(w.client().post("/api/auth/login", {{"identifier", "helper-bot"}, {"password", ""}}).status,
                 401);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("command"); // key of World::commands, or a literal id after "="
        QTest::addColumn<QString>("rawInput");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Rows whose body holds only rawInput and, when given, commandId.
        const QJsonObject none;
        QTest::newRow("no slash") << "ping"
                                  << "ping" << none << 400 << "messages.command_format_invalid";
        // Leading spaces are tolerated, as "  /Greet" in botAnswer shows, but a space between the
        // slash and the name is not.
        QTest::newRow("slash alone") << "ping"
                                     << " / ping" << none << 400 << "messages.command_format_invalid";
        QTest::newRow("other name") << "greet"
                                    << "/ping" << none << 400 << "messages.command_name_mismatch";
        QTest::newRow("required missing") << "echo"
                                          << "/echo" << none << 400 << "messages.command_validation_failed";
        // Only spaces follow the name, so the required user is reported as a missing target rather
        // than a general validation failure.
        QTest::newRow("target missing") << "greet"
                                        << "/greet  " << none << 400 << "messages.command_target_required";
        QTest::newRow("no such member")
            << "greet"
            << "/greet @nobody hi" << none << 404 << "messages.command_target_not_found";
        // carol is a real account but not a member, and she is refused like an unknown name.
        QTest::newRow("not a member") << "greet"
                                      << "/greet carol" << none << 404 << "messages.command_target_not_found";
        QTest::newRow("input for no options")
            << "ping"
            << "/ping now" << none << 400 << "messages.command_validation_failed";
        QTest::newRow("not a number") << "count"
                                      << "/count ten" << none << 400 << "messages.command_validation_failed";
        QTest::newRow("out of range") << "count"
                                      << "/count 21" << none << 400 << "messages.command_validation_failed";
        // "=nope" sends the literal id "nope"; an unknown id is reported as target not found.
        QTest::newRow("unknown id") << "=nope"
                                    << "/ping" << none << 404 << "messages.command_target_not_found";
        QTest::newRow("bot of another server")
            << "outside ping"
            << "/ping" << none << 404 << "messages.command_target_not_found";
        // A bare "=" gives an empty id, so no commandId is sent and the typed name must pick the
        // command; two member bots answer /echo.
        QTest::newRow("no id, two bots") << "="
                                         << "/echo hi" << none << 400 << "messages.slash_command_ambiguous";
        QTest::newRow("no id, no such command")
            << "="
            << "/dance" << none << 400 << "messages.command_selection_required";
        // Attachments and a reply target are both refused with this same code.
        QTest::newRow("with attachments")
            << "ping"
            << "/ping" << QJsonObject{{"attachments", QJsonArray{QJsonObject{{"objectKey", "k"}}}}} << 400
            << "messages.slash_command_attachment_unsupported";
        QTest::newRow("as a reply") << "ping"
                                    << "/ping" << QJsonObject{{"replyToMessageId", "x"}} << 400
                                    << "messages.slash_command_attachment_unsupported";
        // extra is merged after the id, so this number replaces the id string inserted for "ping".
        QTest::newRow("id not a string")
            << "ping"
            << "/ping" << QJsonObject{{"commandId", 5}} << 400 << "messages.request_invalid";
        // 4000 x's after "/echo " are refused as invalid content.
        QTest::newRow("too long") << "echo"
                                  << "/echo " + QString(4000, 'x') << none << 400
                                  << "messages.content_invalid";
    }

    // Each refusal names its cause and posts nothing.
    void refusals()
    {
        QFETCH(QString, command);
        QFETCH(QString, rawInput);
        QFETCH(QJsonObject, extra);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Built on the first row and reused by later rows; a row that posted something would also
        // make every later row fail the empty-channel check.
        if (!m_world)
            m_world = std::make_unique<World>(makeWorld());
        World &w = *m_world;
        QJsonObject body{{"rawInput", rawInput}};
        // With '=', the text after it is the literal id. Otherwise the id comes from commands,
        // where an unknown key yields an empty string and so no commandId.
        const QString id = command.startsWith('=') ? command.mid(1) : w.commands.value(command);
        if (!id.isEmpty())
            body.insert("commandId", id);
        // Merged last, so these fields override commandId or rawInput.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        const HttpResult result = w.run(w.bob, body);
        // On mismatch, the raw response body is printed with the actual status and code.
        QVERIFY2(result.status == status && result.code() == code, result.raw.constData());
        // general must still hold no messages at all.
        QCOMPARE(w.client()
                     .get("/api/channels/" + w.generalId + "/messages", w.bob.token)
                     .json["messages"]
                     .toArray(),
                 QJsonArray());
    }

    // Who may run commands where: members with SendMessages who are not muted, in channels
    // they see, with a bot that may write there.
    void access()
    {
        World w = makeWorld();
        const QJsonObject ping{{"commandId", w.commands["ping"]}, {"rawInput", "/ping"}};
        // carol cannot see general, so she gets channel not found rather than forbidden.
        const HttpResult stranger = w.run(w.carol, ping);
        QCOMPARE(stranger.status, 404);
        QCOMPARE(stranger.code(), "servers.channel_not_found");

        // A Member rule naming Helper Bot with SendMessages in its list takes writing away from
        // the bot, so bob's ping is refused even though bob may send. The next rule, with an empty
        // list, lifts it.
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Member, {}, w.helperId, {}, {Permission::SendMessages}});
        const HttpResult botSilenced = w.run(w.bob, ping);
        QCOMPARE(botSilenced.status, 403);
        QCOMPARE(botSilenced.code(), "messages.operation_forbidden");
        communities::setChannelRule(*w.db, w.generalId, {RuleTarget::Member, {}, w.helperId, {}, {}});

        // bob stays muted for the rest of this test.
        QSqlQuery mute = w.db->prepare("UPDATE server_members SET is_text_muted = 1 WHERE user_id = ?");
        mute.addBindValue(w.bob.id);
        Database::exec(mute);
        const HttpResult muted = w.run(w.bob, ping);
        QCOMPARE(muted.status, 403);
        QCOMPARE(muted.code(), "messages.send_blocked");

        // The same kind of rule now names alice, yet her ping still succeeds.
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Member, {}, w.alice.id, {}, {Permission::SendMessages}});
        // The owner holds every permission; a member without SendMessages is refused.
        QCOMPARE(w.run(w.alice, ping).status, 204);
        // A new channel where an Everyone rule takes SendMessages, so dave, an ordinary new
        // member, is refused, and the refusal names the missing permission in its metadata.
        const QString plain = communities::createChannel(*w.db, w.serverId, "plain", "text");
        communities::setChannelRule(*w.db, plain,
                                    {RuleTarget::Everyone, {}, {}, {}, {Permission::SendMessages}});
        const Account dave = w.service->signUp("dave");
        communities::addMember(*w.db, w.serverId, dave.id);
        const HttpResult noSend = w.run(dave, ping, plain);
        QCOMPARE(noSend.status, 403);
        QCOMPARE(noSend.metadata("permission"), "SendMessages");
    }

    // The bot answers in the channel as its own message: NewMessage to the members, the
    // author marked as a bot, the answer's mentions recorded like anyone's.
    void botAnswer()
    {
        World w = makeWorld();
        auto bob = w.service->connect(w.bob);
        QVERIFY(bob);
        // Held by shared_ptr so the handler's copy keeps the list alive for as long as the
        // connection may call it.
        auto received = std::make_shared<QList<QJsonObject>>();
        bob->on("NewMessage",
                [received](const QJsonArray &arguments) { received->append(arguments.first().toObject()); });

        struct Run
        {
            QString command; // empty: no id, the typed name decides
            QString rawInput;
            QString answer;
        };
        // Run 1 shows a case-insensitive name and target ("Greet", "BOB") and a trimmed greeting
        // that keeps its inner spaces. Run 2 shows a target with a space, "@Helper Bot". Run 5 has
        // no id, and /ping resolves because Outside Bot is not a member.
        const QList<Run> runs{
            {w.commands["greet"], "  /Greet   BOB  Good   morning ", "Good   morning, <@" + w.bob.id + ">!"},
            {w.commands["greet"], "/greet @Helper Bot", "Hello, <@" + w.helperId + ">!"},
            {w.commands["count"], "/count 3", "1, 2, 3"},
            {w.commands["loud echo"], "/echo quiet please", "QUIET PLEASE"},
            {{}, "/ping", "Pong!"},
            {w.commands["echo"], "/echo <@" + w.bob.id + "> look", "<@" + w.bob.id + "> look"},
        };
        for (const Run &run : runs) {
            QJsonObject body{{"rawInput", run.rawInput}};
            if (!run.command.isEmpty())
                body.insert("commandId", run.command);
            const HttpResult result = w.run(w.alice, body);
            QVERIFY2(result.status == 204, result.raw.constData());
        }
        // The Ping round trip on bob's connection is awaited before counting, so the NewMessage
        // events from the runs above have had time to arrive.
        QVERIFY(await(bob->invoke("Ping", {})));
        QCOMPARE(received->size(), runs.size());
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const QJsonObject message = received->at(i);
            QCOMPARE(message["content"].toString(), runs.at(i).answer);
            QCOMPARE(message["channelId"].toString(), w.generalId);
            QCOMPARE(message["authorIsBot"].toBool(), true);
            // Index 3 is the loud echo run, answered by Loud Bot; every other run is answered by
            // Helper Bot.
            QCOMPARE(message["authorId"].toString(), i == 3 ? w.loudId : w.helperId);
        }
        QCOMPARE(received->first()["authorDisplayName"].toString(), "Helper Bot");
        // The greet target in the first answer and the echoed raw mention in the last are both
        // recorded as mentions of bob.
        QCOMPARE(mentions::mentionedUsers(*w.db, received->first()["id"].toString()), QStringList{w.bob.id});
        QCOMPARE(mentions::mentionedUsers(*w.db, received->last()["id"].toString()), QStringList{w.bob.id});
        // People's messages are not marked.
        const QJsonObject own =
            w.client()
                .post("/api/channels/" + w.generalId + "/messages", {{"content", "thanks"}}, w.bob.token)
                .json;
        QCOMPARE(own["authorIsBot"].toBool(), false);
    }

private:
    // Used only by the rows of refusals.
    std::unique_ptr<World> m_world;
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TstServiceCommands)
#include "tst_service_commands.moc"
