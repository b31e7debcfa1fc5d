// The realtime hub of parlora-service over real WebSockets on loopback: ServiceCore
// in-process, the C++ HubConnection as the client, and a raw WebSocket peer where the
// test needs to see the wire.

#include "HubTestSupport.h"

#include "service/ChatHub.h"
#include "service/Database.h"
#include "service/Presence.h"
#include "service/Secrets.h"
#include "service/Tokens.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>

#include <map>

using namespace hubtest;

namespace {

// Parses one record of text. Malformed JSON or a non-object gives an empty object, which then
// fails whatever comparison follows.
QJsonObject parse(const QString &record)
{
    return QJsonDocument::fromJson(record.toUtf8()).object();
}

// Collects the arguments of every call of `method` on the connection.
std::shared_ptr<QList<QJsonArray>> record(HubConnection &connection, const QString &method)
{
    // The handler holds the list by value, so the list outlives either side.
    auto calls = std::make_shared<QList<QJsonArray>>();
    connection.on(method, [calls](const QJsonArray &arguments) { calls->append(arguments); });
    return calls;
}

// Waits for the invocation's completion. When none arrives in time, a Timeout failure is built, so
// callers always get a HubResult they can test with isOk().
HubResult call(HubConnection &connection, const QString &method, const QJsonArray &arguments = {})
{
    const auto result = await(connection.invoke(method, arguments));
    return result ? *result : HubResult::failure(HubError::Kind::Timeout, QStringLiteral("no completion"));
}

} // namespace

class TstServiceHub : public QObject
{
    Q_OBJECT

private:
    // Two members (alice owns, bob joined) of a server with a text and a voice channel,
    // carol outside it; a conversation of alice and bob.
    struct World
    {
        // The ids below are filled by makeWorld and looked up by the table-driven tests through
        // string keys.
        std::unique_ptr<Service> service;
        Account alice, bob, carol;
        QString serverId, textChannelId, voiceChannelId, otherServerId, otherChannelId, conversationId,
            otherConversationId;
    };

    // Builds everything through ServiceCore in-process, without HTTP. The text channel sits under
    // a category and the voice channel does not. bob joins after the channels exist. carol's
    // server and channel, and the bob–carol conversation, are the scopes alice cannot reach.
    static World makeWorld(const ServiceOptions &options = fastOptions())
    {
        World w;
        w.service = std::make_unique<Service>(options);
        ServiceCore &core = w.service->core;
        w.alice = w.service->signUp("alice");
        w.bob = w.service->signUp("bob");
        w.carol = w.service->signUp("carol");
        w.serverId = core.createServer(w.alice.id, "Guild");
        const QString category = core.createCategory(w.serverId, "Text Channels");
        w.textChannelId = core.createChannel(w.serverId, "general", "text", category);
        w.voiceChannelId = core.createChannel(w.serverId, "Lounge", "voice");
        core.addMember(w.serverId, w.bob.id);
        w.otherServerId = core.createServer(w.carol.id, "Elsewhere");
        w.otherChannelId = core.createChannel(w.otherServerId, "private");
        w.conversationId = core.createConversation({w.alice.id, w.bob.id});
        w.otherConversationId = core.createConversation({w.bob.id, w.carol.id});
        return w;
    }

private Q_SLOTS:
    // A non-empty reason skips the whole class when no database is reachable.
    void initTestCase()
    {
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // The token column is either a literal bearer ("" or "not.a.token") or a keyword that
    // negotiation() replaces with a real token.
    void negotiation_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("missing") << "" << 401 << "auth.authentication_required";
        QTest::newRow("invalid") << "not.a.token" << 401 << "auth.authentication_required";
        QTest::newRow("expired") << "expired" << 401 << "auth.authentication_required";
        QTest::newRow("banned") << "banned" << 403 << "auth.platform_banned";
        QTest::newRow("valid") << "valid" << 200 << "";
    }

    void negotiation()
    {
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QString, code);
        Service service;
        const Account alice = service.signUp("alice");
        QByteArray bearer = token.toUtf8();
        // "valid" and "banned" both send alice's real token. For "banned" the user is banned
        // first, so only the ban causes the 403.
        if (token == "valid" || token == "banned") {
            bearer = alice.token;
            if (token == "banned")
                QVERIFY(service.core.banUser("alice"));
        } else if (token == "expired") {
            QString error;
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            bearer = TokenSigner(loadOrCreateSigningSecret(service.tmp.path(), &error))
                         .sign(alice.id, now - 120, now - 60);
        }

        const HttpResult result = service.negotiate(bearer);
        QCOMPARE(result.status, status);
        // A refusal carries only the error code, so the checks of a successful body stop here.
        if (status != 200) {
            QCOMPARE(result.code(), code);
            return;
        }
        QCOMPARE(result.json.value("negotiateVersion").toInt(), 1);
        const QString connectionId = result.json.value("connectionId").toString();
        const QString connectionToken = result.json.value("connectionToken").toString();
        // Lower bounds on length, and the two must differ, because the token is what the client
        // presents as ?id= on the upgrade.
        QVERIFY(connectionId.size() >= 16);
        QVERIFY(connectionToken.size() >= 32);
        QVERIFY(connectionId != connectionToken);
        // The only transport offered is WebSockets, and its only format is Text.
        QCOMPARE(
            result.json.value("availableTransports").toArray(),
            (QJsonArray{QJsonObject{{"transport", "WebSockets"}, {"transferFormats", QJsonArray{"Text"}}}}));
        // Every negotiation hands out fresh ids.
        QVERIFY(service.negotiate(alice.token).json.value("connectionToken").toString() != connectionToken);
    }

    // The upgrade is refused with an HTTP status and the service's error body.
    void upgradeRefusals_data()
    {
        // Each situation changes one input of an otherwise valid upgrade: the token, the
        // connection id, the path, the timing or an earlier socket.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("accepted") << "valid" << 101 << "";
        QTest::newRow("token in the header") << "header" << 101 << "";
        QTest::newRow("no token") << "no token" << 401 << "auth.authentication_required";
        QTest::newRow("invalid token") << "invalid token" << 401 << "auth.authentication_required";
        QTest::newRow("banned") << "banned" << 403 << "auth.platform_banned";
        // bob's valid token with a connection alice negotiated is refused as forbidden, not as
        // unauthenticated.
        QTest::newRow("another user's token") << "other user" << 403 << "hub.connection_forbidden";
        QTest::newRow("unknown id") << "unknown id" << 404 << "hub.connection_not_found";
        QTest::newRow("id used by an open socket") << "second socket" << 409 << "hub.connection_in_use";
        // upgradeRefusals waits 700 ms against a lifetime of 500 ms, so the negotiated id is gone
        // and looks unknown.
        QTest::newRow("negotiation expired") << "expired" << 404 << "hub.connection_not_found";
        // A path other than /hubs/chat gets the service's generic not-found code, not a hub code.
        QTest::newRow("another path") << "path" << 404 << "request.not_found";
    }

    void upgradeRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QFETCH(QString, code);
        ServiceOptions options = fastOptions();
        // A short lifetime keeps the "expired" row's wait at 700 ms.
        options.hubNegotiationLifetime = 500ms;
        Service service(options);
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        // The negotiated connectionToken is what the upgrade sends as the `id` query item.
        QString id = service.negotiate(alice.token).json.value("connectionToken").toString();
        QString token = QString::fromUtf8(alice.token);
        QString path = "/hubs/chat";
        QByteArray headers;

        // Opened only in the "second socket" row, where it holds the negotiated id before the
        // upgrade under test.
        RawPeer first;
        if (situation == "no token")
            token.clear();
        else if (situation == "invalid token")
            token = "x.y.z";
        else if (situation == "banned")
            QVERIFY(service.core.banUser("alice"));
        else if (situation == "other user")
            token = QString::fromUtf8(bob.token);
        else if (situation == "unknown id")
            id = "no-such-connection";
        else if (situation == "second socket")
            QVERIFY(first.open(service.hubUrl(), id, token));
        else if (situation == "expired")
            QTest::qWait(700);
        else if (situation == "path")
            path = "/hubs/other";
        // The token moves from the query to an Authorization header and is cleared, so the query
        // carries only the id.
        if (situation == "header") {
            headers = "Authorization: Bearer " + token.toUtf8() + "\r\n";
            token.clear();
        }

        QUrlQuery query;
        query.addQueryItem("id", id);
        if (!token.isEmpty())
            query.addQueryItem("access_token", token);
        // A bare HTTP upgrade request whose reply status and error body are read back, either 101
        // or a refusal.
        const HttpResult result =
            upgradeRequest(service.port, path + '?' + query.toString(QUrl::FullyEncoded), headers);
        QCOMPARE(result.status, status);
        QCOMPARE(result.code(), code);
        // The refused second upgrade must not disturb the first socket. "{}" is the empty answer
        // to a successful handshake.
        if (situation == "second socket") {
            // The first socket is untouched and can still complete its handshake.
            first.sendRecord(R"({"protocol":"json","version":1})");
            QVERIFY(first.waitForRecords(1));
            QCOMPARE(first.records.first(), "{}");
        }
    }

    // Each handshake request goes out in the same frame as a Ping invocation, separated by the
    // 0x1e record separator.
    void handshake_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("error");
        QTest::newRow("json 1") << QByteArray(R"({"protocol":"json","version":1})") << "";
        QTest::newRow("messagepack") << QByteArray(R"({"protocol":"messagepack","version":1})")
                                     << "The protocol 'messagepack' is not supported.";
        QTest::newRow("json 2") << QByteArray(R"({"protocol":"json","version":2})")
                                << "The server does not support version 2 of the 'json' protocol.";
        // A JSON array instead of an object is malformed as a handshake.
        QTest::newRow("garbage") << QByteArray("[1,2]") << "The handshake request is malformed.";
    }

    void handshake()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, error);
        Service service;
        const Account alice = service.signUp("alice");
        RawPeer peer;
        const HttpResult negotiated = service.negotiate(alice.token);
        QVERIFY(peer.open(service.hubUrl(), negotiated.json.value("connectionToken").toString(),
                          QString::fromUtf8(alice.token)));
        // The handshake and a ping invocation arrive in one frame.
        peer.socket.sendTextMessage(QString::fromUtf8(
            request + '\x1e' + R"({"type":1,"invocationId":"7","target":"Ping","arguments":[]})" + '\x1e'));
        // Records are split on 0x1e, so the handshake answer and the Ping completion arrive as
        // separate records although they were sent in one frame.
        QVERIFY(peer.waitForRecords(1));
        if (error.isEmpty()) {
            QCOMPARE(peer.records.first(), "{}");
            QVERIFY(peer.waitForRecords(2));
            // Type 3 is a completion. With only the invocationId and no result or error, the Ping
            // succeeded.
            QCOMPARE(parse(peer.records.at(1)), (QJsonObject{{"type", 3}, {"invocationId", "7"}}));
            QCOMPARE(service.core.hub()->connectionCount(), 1);
        } else {
            // A failed handshake answers with the error, closes the socket, and never answers the
            // Ping sent alongside it.
            QCOMPARE(parse(peer.records.first()), (QJsonObject{{"error", error}}));
            QVERIFY(peer.waitClosed());
            QCOMPARE(peer.records.size(), 1);
        }
    }

    // One message split over two frames, and a malformed record closing with an error.
    void framing()
    {
        Service service;
        const Account alice = service.signUp("alice");
        RawPeer peer;
        // The handshake answer is records[0], so the counts below include it.
        QVERIFY(peer.connectAndHandshake(service, alice));
        // The record is cut inside "target". The server buffers until the 0x1e separator, then
        // answers one whole invocation. The lowercase target "ping" still completes without an
        // error.
        peer.socket.sendTextMessage(QStringLiteral("{\"type\":1,\"invocationId\":\"a\",\"tar"));
        peer.socket.sendTextMessage(QStringLiteral("get\":\"ping\",\"arguments\":[]}\x1e"));
        QVERIFY(peer.waitForRecords(2));
        QCOMPARE(parse(peer.records.at(1)), (QJsonObject{{"type", 3}, {"invocationId", "a"}}));

        peer.sendRecord("{not json");
        QVERIFY(peer.waitForRecords(3));
        const QJsonObject close = parse(peer.records.at(2));
        // Type 7 is Close. A malformed record ends the connection with an error message instead of
        // just being ignored.
        QCOMPARE(close.value("type").toInt(), 7);
        QVERIFY(!close.value("error").toString().isEmpty());
        QVERIFY(peer.waitClosed());
        // The server drops the connection asynchronously after closing it, so QTRY waits for the
        // count to reach zero.
        QTRY_COMPARE(service.core.hub()->connectionCount(), 0);
    }

    // An empty error marks an allowed call. Its group prefix plus the looked-up id must then be
    // the connection's only group.
    void methods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argument"); // a key of the world below
        QTest::addColumn<QString>("error");    // empty = allowed
        QTest::addColumn<QString>("group");    // the group it joins, if allowed

        QTest::newRow("JoinServer member") << "JoinServer"
                                           << "server"
                                           << ""
                                           << "server:";
        QTest::newRow("JoinServer outsider") << "JoinServer"
                                             << "otherServer"
                                             << "You are not a member of this server."
                                             << "";
        // An unknown id gets the same message as a server alice is not a member of.
        QTest::newRow("JoinServer unknown") << "JoinServer"
                                            << "nothing"
                                            << "You are not a member of this server."
                                            << "";
        QTest::newRow("JoinChannel text") << "JoinChannel"
                                          << "text"
                                          << ""
                                          << "channel:";
        // Voice channels are refused, even in alice's own server.
        QTest::newRow("JoinChannel voice") << "JoinChannel"
                                           << "voice"
                                           << "Only text channels can be joined."
                                           << "";
        QTest::newRow("JoinChannel foreign") << "JoinChannel"
                                             << "otherChannel"
                                             << "You cannot access this channel."
                                             << "";
        QTest::newRow("JoinConversation participant") << "JoinConversation"
                                                      << "conversation"
                                                      << ""
                                                      << "conversation:";
        QTest::newRow("JoinConversation outsider") << "JoinConversation"
                                                   << "otherConversation"
                                                   << "You are not a participant of this conversation."
                                                   << "";
        // StartTyping uses the same access checks and messages as JoinChannel.
        QTest::newRow("StartTyping foreign") << "StartTyping"
                                             << "otherChannel"
                                             << "You cannot access this channel."
                                             << "";
        QTest::newRow("StartTyping voice") << "StartTyping"
                                           << "voice"
                                           << "Only text channels can be joined."
                                           << "";
        QTest::newRow("StartConversationTyping outsider") << "StartConversationTyping"
                                                          << "otherConversation"
                                                          << "You are not a participant of this conversation."
                                                          << "";
        // The argument count is checked before the method's own rules, with a message that gives
        // both counts.
        QTest::newRow("no argument") << "JoinServer"
                                     << "(none)"
                                     << "Invocation provides 0 argument(s) but target expects 1."
                                     << "";
        QTest::newRow("unknown method") << "DeleteEverything"
                                        << "server"
                                        << "Unknown hub method 'DeleteEverything'."
                                        << "";
    }

    // Alice's (allowed) and refused invocations; a refusal is an error completion and the
    // connection stays usable.
    void methods()
    {
        QFETCH(QString, method);
        QFETCH(QString, argument);
        QFETCH(QString, error);
        QFETCH(QString, group);
        World w = makeWorld();
        // "nothing" maps to an id that exists nowhere, so the unknown-scope rows can be tested.
        const QHash<QString, QString> ids{{"server", w.serverId},
                                          {"otherServer", w.otherServerId},
                                          {"text", w.textChannelId},
                                          {"voice", w.voiceChannelId},
                                          {"otherChannel", w.otherChannelId},
                                          {"conversation", w.conversationId},
                                          {"otherConversation", w.otherConversationId},
                                          {"nothing", "no-such-id"}};
        auto alice = w.service->connect(w.alice);
        QVERIFY(alice);
        // "(none)" sends an empty argument array, which the hub refuses for arity.
        const QJsonArray arguments = argument == "(none)" ? QJsonArray{} : QJsonArray{ids.value(argument)};
        const HubResult result = call(*alice, method, arguments);
        ChatHub *hub = w.service->core.hub();
        if (error.isEmpty()) {
            QVERIFY2(result.isOk(), qPrintable(result.errorMessage()));
            // An allowed join leaves the connection in exactly one group, named prefix + id, e.g.
            // "server:" + the server id.
            QCOMPARE(hub->groupsOf(alice->connectionId()), QStringList{group + ids.value(argument)});
            // ...and the matching leave takes it out again.
            const QString leave = QString(method).replace("Join", "Leave");
            QVERIFY(call(*alice, leave, arguments).isOk());
            QVERIFY(hub->groupsOf(alice->connectionId()).isEmpty());
        } else {
            // A refusal is an Invocation error carried by the completion, not a broken connection,
            // and it adds no group.
            QCOMPARE(result.error().kind, HubError::Kind::Invocation);
            QCOMPARE(result.errorMessage(), error);
            QVERIFY(hub->groupsOf(alice->connectionId()).isEmpty());
        }
        // After either outcome the connection stays connected and still answers a Ping.
        QCOMPARE(alice->state(), HubConnection::State::Connected);
        QVERIFY(call(*alice, "Ping").isOk());
    }

    // Leaving succeeds whether or not the connection is in the group and whether or not the
    // user may use it, so that a client's clean-up never stops on a leave.
    void leaveAlwaysSucceeds_data()
    {
        // Each row leaves a scope alice never joined: hers, another user's, a voice channel or an
        // unknown id.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argument"); // a key of the world below
        QTest::newRow("LeaveServer never joined") << "LeaveServer"
                                                  << "server";
        QTest::newRow("LeaveServer outsider") << "LeaveServer"
                                              << "otherServer";
        QTest::newRow("LeaveServer unknown") << "LeaveServer"
                                             << "nothing";
        QTest::newRow("LeaveChannel never joined") << "LeaveChannel"
                                                   << "text";
        QTest::newRow("LeaveChannel voice") << "LeaveChannel"
                                            << "voice";
        QTest::newRow("LeaveChannel foreign") << "LeaveChannel"
                                              << "otherChannel";
        QTest::newRow("LeaveChannel unknown") << "LeaveChannel"
                                              << "nothing";
        QTest::newRow("LeaveConversation outsider") << "LeaveConversation"
                                                    << "otherConversation";
    }

    void leaveAlwaysSucceeds()
    {
        QFETCH(QString, method);
        QFETCH(QString, argument);
        World w = makeWorld();
        const QHash<QString, QString> ids{{"server", w.serverId},
                                          {"otherServer", w.otherServerId},
                                          {"text", w.textChannelId},
                                          {"voice", w.voiceChannelId},
                                          {"otherChannel", w.otherChannelId},
                                          {"otherConversation", w.otherConversationId},
                                          {"nothing", "no-such-id"}};
        auto alice = w.service->connect(w.alice);
        QVERIFY(alice);
        // alice first joins her own conversation, so the check below can show that a leave
        // elsewhere does not touch other groups.
        QVERIFY(call(*alice, "JoinConversation", {w.conversationId}).isOk());
        const HubResult result = call(*alice, method, {ids.value(argument)});
        QVERIFY2(result.isOk(), qPrintable(result.errorMessage()));
        // After the leave, the conversation group is still her only group.
        QCOMPARE(w.service->core.hub()->groupsOf(alice->connectionId()),
                 QStringList{"conversation:" + w.conversationId});
        // An argument that is not an id is still refused.
        QCOMPARE(call(*alice, method, {}).errorMessage(),
                 "Invocation provides 0 argument(s) but target expects 1.");
    }

    // A member removed from a server leaves its groups cleanly, whether the service already
    // took the connection out of them or not.
    void leaveAfterLosingAccess()
    {
        World w = makeWorld();
        auto bob = w.service->connect(w.bob);
        QVERIFY(bob);
        QVERIFY(call(*bob, "JoinServer", {w.serverId}).isOk());
        QVERIFY(call(*bob, "JoinChannel", {w.textChannelId}).isOk());
        QVERIFY(call(*bob, "JoinConversation", {w.conversationId}).isOk());
        // removeMember returns true when the member was actually removed.
        QVERIFY(w.service->core.removeMember(w.serverId, w.bob.id));
        // Removing the member took the connection out of the server's groups.
        QCOMPARE(w.service->core.hub()->groupsOf(bob->connectionId()),
                 QStringList{"conversation:" + w.conversationId});
        // After removal, rejoining the server is refused with the member message.
        QCOMPARE(call(*bob, "JoinServer", {w.serverId}).errorMessage(),
                 "You are not a member of this server.");
        // The client's clean-up after losing the server: channel, then server.
        QVERIFY(call(*bob, "LeaveChannel", {w.textChannelId}).isOk());
        // Leaving the server's groups succeeds although the removal already took the connection
        // out of them.
        QVERIFY(call(*bob, "LeaveServer", {w.serverId}).isOk());
        QVERIFY(call(*bob, "LeaveConversation", {w.conversationId}).isOk());
        QVERIFY(w.service->core.hub()->groupsOf(bob->connectionId()).isEmpty());
    }

    // A platform ban, whether recorded by the running service or by the admin command on the
    // same data directory, sends every live hub connection of the user PlatformAccessRevoked
    // and closes it with a final Close message; other users stay connected.
    void platformBanClosesConnections_data()
    {
        // The admin-command row changes the ban on the data directory and database URL outside the
        // running core, and the running hub must still notice.
        QTest::addColumn<bool>("adminCommand");
        QTest::newRow("ban in the running service") << false;
        QTest::newRow("ban by the admin command") << true;
    }

    void platformBanClosesConnections()
    {
        QFETCH(bool, adminCommand);
        World w = makeWorld();
        // The raw peer shows the exact records on the wire, and the HubConnection shows how the
        // client reacts to them.
        RawPeer raw;
        QVERIFY(raw.connectAndHandshake(*w.service, w.alice));
        auto alice = w.service->connect(w.alice);
        QVERIFY(alice);
        // A zero reconnect delay means any reconnect attempt would start at once, so the
        // Disconnected state at the end shows that no attempt was made.
        alice->setReconnectDelays({0ms});
        QVERIFY(call(*alice, "JoinServer", {w.serverId}).isOk());
        auto bob = w.service->connect(w.bob);
        QVERIFY(bob);
        QSignalSpy aliceClosed(alice.get(), &HubConnection::closed);
        // Three connections: alice's raw peer, alice's client and bob's client.
        QCOMPARE(w.service->core.hub()->connectionCount(), 3);

        if (adminCommand) {
            QString error;
            QVERIFY2(ServiceCore::setPlatformBan(w.service->tmp.path(), w.service->database.url(), "alice",
                                                 true, "spam", &error),
                     qPrintable(error));
        } else {
            QVERIFY(w.service->core.banUser("alice", "spam"));
        }

        // First the reason, so that the client signs out, then the final Close.
        QVERIFY(raw.waitForRecords(3));
        const QJsonObject revoked = parse(raw.records.at(1));
        // Type 1 with no invocationId is a one-way invocation. It expects no completion and
        // carries no arguments.
        QCOMPARE(revoked.value("type").toInt(), 1);
        QCOMPARE(revoked.value("target").toString(), "PlatformAccessRevoked");
        QCOMPARE(revoked.value("arguments").toArray(), QJsonArray());
        const QJsonObject close = parse(raw.records.at(2));
        QCOMPARE(close.value("type").toInt(), 7);
        QVERIFY2(close.value("error").toString().contains("platform-wide"), qPrintable(raw.records.at(2)));
        // Unlike the Close sent on shutdown, this one does not allow reconnecting.
        QVERIFY(!close.contains("allowReconnect"));
        QVERIFY(raw.waitClosed());
        QTRY_COMPARE(aliceClosed.size(), 1);
        // The closed signal carries a HubError whose kind is Closed.
        QCOMPARE(aliceClosed.first().first().value<HubError>().kind, HubError::Kind::Closed);
        QCOMPARE(alice->state(), HubConnection::State::Disconnected); // no reconnect attempt
        // Both of alice's connections are gone, and bob's is the one left.
        QTRY_COMPARE(w.service->core.hub()->connectionCount(), 1);
        QVERIFY(w.service->core.hub()->connectionIds(w.alice.id).isEmpty());
        QCOMPARE(bob->state(), HubConnection::State::Connected);
        QVERIFY(call(*bob, "Ping").isOk());
        // A new connection is refused at negotiation.
        QCOMPARE(w.service->negotiate(w.alice.token).code(), "auth.platform_banned");
    }

    // Typing notices reach the scope's group without the typing user's connections, with
    // the user's fields and the scope id; several connections of one user hold separate
    // groups.
    void typingFanOut()
    {
        // Two connections for each of alice and bob, so the test can show that a user's
        // connections hold separate groups and that typing skips the typist's other device.
        World w = makeWorld();
        auto alice1 = w.service->connect(w.alice);
        auto alice2 = w.service->connect(w.alice);
        auto bob1 = w.service->connect(w.bob);
        auto bob2 = w.service->connect(w.bob);
        QVERIFY(alice1 && alice2 && bob1 && bob2);
        QVERIFY(alice1->connectionId() != alice2->connectionId());
        const auto alice2Typing = record(*alice2, "TypingStarted");
        const auto bob1Typing = record(*bob1, "TypingStarted");
        const auto bob2Typing = record(*bob2, "TypingStarted");
        const auto bob1Conversation = record(*bob1, "ConversationTypingStarted");
        const auto bob2Conversation = record(*bob2, "ConversationTypingStarted");

        // alice2 and bob1 are in the channel's group. bob2 is only in the server and conversation
        // groups, and alice1 is in none.
        QVERIFY(call(*alice2, "JoinChannel", {w.textChannelId}).isOk());
        QVERIFY(call(*bob1, "JoinChannel", {w.textChannelId}).isOk());
        QVERIFY(call(*bob2, "JoinServer", {w.serverId}).isOk()); // the server only
        QVERIFY(call(*bob2, "JoinConversation", {w.conversationId}).isOk());
        ChatHub *hub = w.service->core.hub();
        QCOMPARE(hub->groupsOf(bob1->connectionId()), QStringList{"channel:" + w.textChannelId});
        QCOMPARE(hub->groupsOf(bob2->connectionId()),
                 (QStringList{"conversation:" + w.conversationId, "server:" + w.serverId}));

        // alice1 types without having joined any group. The checks are on access, and the notice
        // goes to the scope's group without any of alice's connections.
        QVERIFY(call(*alice1, "StartTyping", {w.textChannelId}).isOk());
        QVERIFY(call(*alice1, "StartConversationTyping", {w.conversationId}).isOk());
        QTRY_COMPARE(bob1Typing->size(), 1);
        QTRY_COMPARE(bob2Conversation->size(), 1);
        // The notice carries the scope id and the typist's id, username and display name.
        QCOMPARE(bob1Typing->first(), QJsonArray{QJsonObject({{"channelId", w.textChannelId},
                                                              {"userId", w.alice.id},
                                                              {"username", "alice"},
                                                              {"displayName", w.alice.displayName}})});
        QCOMPARE(bob2Conversation->first(), QJsonArray{QJsonObject({{"conversationId", w.conversationId},
                                                                    {"userId", w.alice.id},
                                                                    {"username", "alice"},
                                                                    {"displayName", w.alice.displayName}})});
        // A round trip on each connection: anything else sent before it has arrived.
        for (HubConnection *c : {alice2.get(), bob1.get(), bob2.get()})
            QVERIFY(call(*c, "Ping").isOk());
        QVERIFY(alice2Typing->isEmpty()); // the typing user's other device
        QVERIFY(bob2Typing->isEmpty());   // not in the channel's group
        QVERIFY(bob1Conversation->isEmpty());
    }

    // A changed name or status reaches everyone who shares a server or a conversation with
    // the user (their own devices included) and nobody else; a change of other settings sends
    // nothing.
    void profileChangeFanOut()
    {
        // dave shares no server or conversation with bob, so his connection is the one that must
        // hear nothing.
        World w = makeWorld();
        const Account dave = w.service->signUp("dave");
        auto alice = w.service->connect(w.alice);
        auto bob = w.service->connect(w.bob);
        auto carol = w.service->connect(w.carol);
        auto stranger = w.service->connect(dave);
        QVERIFY(alice && bob && carol && stranger);
        // For each connection, the UserProfileUpdated calls and the PresenceChanged calls it has
        // received.
        std::map<HubConnection *,
                 std::pair<std::shared_ptr<QList<QJsonArray>>, std::shared_ptr<QList<QJsonArray>>>>
            seen;
        for (HubConnection *c : {alice.get(), bob.get(), carol.get(), stranger.get()})
            seen[c] = {record(*c, "UserProfileUpdated"), record(*c, "PresenceChanged")};

        // Bob shares the server and a conversation with alice, another conversation with carol.
        const HttpResult changed = w.service->client->patch(
            "/api/users/me", QJsonObject{{"displayName", " Bobby "}, {"status", "dnd"}}, w.bob.token);
        // The display name " Bobby " is trimmed, and the event shows "Bobby".
        QCOMPARE(changed.status, 200);
        const QJsonArray profile{QJsonObject{{"userId", w.bob.id},
                                             {"username", "bob"},
                                             {"displayName", "Bobby"},
                                             {"avatarUrl", QJsonValue::Null}}};
        const QJsonArray presence{QJsonObject{{"userId", w.bob.id}, {"status", "dnd"}}};
        // alice shares the server and a conversation with bob, carol shares only the other
        // conversation, and bob's own connection hears it too.
        for (HubConnection *c : {alice.get(), bob.get(), carol.get()}) {
            QTRY_COMPARE(seen[c].first->size(), 1);
            QCOMPARE(seen[c].first->first(), profile);
            QTRY_COMPARE(seen[c].second->size(), 1);
            QCOMPARE(seen[c].second->first(), presence);
        }
        // Changing only the direct-message setting must send no profile or presence event.
        QCOMPARE(w.service->client
                     ->patch("/api/users/me", QJsonObject{{"allowDirectMessagesFromNonFriends", false}},
                             w.bob.token)
                     .status,
                 200);
        // A ping on each connection makes sure anything sent has arrived before the lists are
        // checked.
        for (HubConnection *c : {alice.get(), bob.get(), carol.get(), stranger.get()})
            QVERIFY(call(*c, "Ping").isOk());
        QVERIFY(seen[stranger.get()].first->isEmpty());
        QVERIFY(seen[stranger.get()].second->isEmpty());
        // alice still has exactly one profile update, so the settings change sent nothing to her
        // either.
        QCOMPARE(seen[alice.get()].first->size(), 1);
    }

    // Others see a user's chosen status only while the user holds a live hub connection: the
    // first connection shows it (PresenceChanged to those who share a server or a
    // conversation, FriendPresenceChanged to friends), further ones change nothing, the last
    // one closing shows `offline`; the member list reads the same. A status chosen while
    // connected is announced to both audiences.
    void presenceFollowsLiveConnections()
    {
        World w = makeWorld();
        Database db;
        // A direct database handle, used to insert the friendship row and to read visibleStatus.
        QVERIFY(db.open(w.service->database.urlIn(w.service->tmp.path())));
        {
            // Carol is alice's friend and shares nothing else with her.
            QSqlQuery friends = db.prepare("INSERT INTO friendships (id, requester_id, addressee_id, status,"
                                           " created_at) VALUES ('f1', ?, ?, 'accepted', '2026-01-01')");
            // The accepted friendship is inserted directly, which makes carol alice's friend
            // without any request events.
            friends.addBindValue(w.alice.id);
            friends.addBindValue(w.carol.id);
            Database::exec(friends);
        }
        // Reads the statuses from Guild's member list as bob sees it: alice and bob are the only
        // members.
        const auto statuses = [&] {
            QMap<QString, QString> byUser;
            const HttpResult members =
                w.service->client->get("/api/servers/" + w.serverId + "/members", w.bob.token);
            const QJsonArray list = members.array();
            for (const QJsonValue &member : list)
                byUser[member["userId"].toString()] = member["status"].toString();
            return byUser;
        };
        const auto patchStatus = [&](const Account &account, const QString &status) {
            return w.service->client->patch("/api/users/me", QJsonObject{{"status", status}}, account.token)
                .status;
        };
        // Statuses chosen without a live connection are stored but shown as "offline".
        QCOMPARE(patchStatus(w.alice, "idle"), 200);
        QCOMPARE(patchStatus(w.bob, "dnd"), 200);
        QCOMPARE(statuses(), (QMap<QString, QString>{{w.alice.id, "offline"}, {w.bob.id, "offline"}}));

        auto bob = w.service->connect(w.bob);
        auto carol = w.service->connect(w.carol);
        QVERIFY(bob && carol);
        // Whatever the two connections caused has arrived before the round trips end.
        QVERIFY(call(*bob, "Ping").isOk());
        QVERIFY(call(*carol, "Ping").isOk());
        const auto bobSees = record(*bob, "PresenceChanged");
        const auto bobSeesFriend = record(*bob, "FriendPresenceChanged");
        const auto carolSees = record(*carol, "PresenceChanged");
        const auto carolSeesFriend = record(*carol, "FriendPresenceChanged");
        const QJsonArray aliceIdle{QJsonObject{{"userId", w.alice.id}, {"status", "idle"}}};
        const QJsonArray aliceOffline{QJsonObject{{"userId", w.alice.id}, {"status", "offline"}}};

        auto alice1 = w.service->connect(w.alice);
        QVERIFY(alice1);
        // alice's first connection reveals her stored "idle": to bob as PresenceChanged, because
        // they share a server, and to carol as FriendPresenceChanged.
        QTRY_COMPARE(bobSees->size(), 1);
        QCOMPARE(bobSees->first(), aliceIdle);
        QTRY_COMPARE(carolSeesFriend->size(), 1);
        QCOMPARE(carolSeesFriend->first(), aliceIdle);
        QCOMPARE(statuses(), (QMap<QString, QString>{{w.alice.id, "idle"}, {w.bob.id, "dnd"}}));
        // visibleStatus reads the same answer as the member list, straight from the database.
        QCOMPARE(presence::visibleStatus(db, w.alice.id), QStringLiteral("idle"));

        // A second device and the first one leaving change nothing others see.
        auto alice2 = w.service->connect(w.alice);
        QVERIFY(alice2);
        // alice1 stops while alice2 is still live. The wait and the pings give any event time to
        // arrive, and none should.
        await(alice1->stop());
        QTest::qWait(100);
        QVERIFY(call(*bob, "Ping").isOk());
        QVERIFY(call(*carol, "Ping").isOk());
        QCOMPARE(bobSees->size(), 1);
        QCOMPARE(carolSeesFriend->size(), 1);
        QCOMPARE(statuses().value(w.alice.id), QStringLiteral("idle"));

        // The last connection closes, so both audiences see "offline".
        await(alice2->stop());
        QTRY_COMPARE(bobSees->size(), 2);
        QCOMPARE(bobSees->last(), aliceOffline);
        QTRY_COMPARE(carolSeesFriend->size(), 2);
        QCOMPARE(carolSeesFriend->last(), aliceOffline);
        QCOMPARE(statuses().value(w.alice.id), QStringLiteral("offline"));

        // Back online, then a new choice: both audiences hear it; carol only as a friend.
        auto alice3 = w.service->connect(w.alice);
        QVERIFY(alice3);
        QTRY_COMPARE(bobSees->size(), 3);
        QCOMPARE(patchStatus(w.alice, "dnd"), 200);
        const QJsonArray aliceDnd{QJsonObject{{"userId", w.alice.id}, {"status", "dnd"}}};
        // A choice made while connected is announced at once: bob's fourth event and carol's
        // fourth.
        QTRY_COMPARE(bobSees->size(), 4);
        QCOMPARE(bobSees->last(), aliceDnd);
        QTRY_COMPARE(carolSeesFriend->size(), 4);
        QCOMPARE(carolSeesFriend->last(), aliceDnd);
        QVERIFY(call(*carol, "Ping").isOk());
        // Each side hears through one channel only. carol shares nothing with alice but
        // friendship, and bob is not her friend.
        QVERIFY(carolSees->isEmpty());
        QVERIFY(bobSeesFriend->isEmpty());
    }

    // Connections recorded by an instance that stopped beating count no more: the users they
    // held are reported so that the caller can show them offline.
    void silentInstancesExpire()
    {
        World w = makeWorld();
        Database db;
        QVERIFY(db.open(w.service->database.urlIn(w.service->tmp.path())));
        // A heartbeat registers instance "gone" as alive before connections are recorded on it.
        presence::heartbeat(db, "gone");
        // connectionOpened returns true only when the connection is the user's first live one on
        // any instance. c2 is alice's second and c4 is bob's second.
        QVERIFY(presence::connectionOpened(db, "gone", "c1", w.alice.id));
        QVERIFY(!presence::connectionOpened(db, "gone", "c2", w.alice.id));
        QVERIFY(presence::connectionOpened(db, "gone", "c3", w.bob.id));
        presence::heartbeat(db, "alive");
        QVERIFY(!presence::connectionOpened(db, "alive", "c4", w.bob.id));
        // Both instances are fresh, so nothing expires yet.
        QVERIFY(presence::expireSilentInstances(db).isEmpty());
        // Setting "gone"'s last-seen time to 1000 ms beyond the expiry puts it past the limit.
        QSqlQuery age = db.prepare("UPDATE hub_instances SET seen_at_ms = ? WHERE id = 'gone'");
        age.addBindValue(QDateTime::currentMSecsSinceEpoch() - presence::InstanceExpiryMs - 1000);
        Database::exec(age);
        // Bob still has a connection on the live instance; alice has none left.
        QCOMPARE(presence::expireSilentInstances(db), QStringList{w.alice.id});
        // The third argument is the chosen status. alice has no connection left, so hers reads
        // "offline", while bob's "dnd" still shows.
        QCOMPARE(presence::visibleStatus(db, w.alice.id, "dnd"), QStringLiteral("offline"));
        QCOMPARE(presence::visibleStatus(db, w.bob.id, "dnd"), QStringLiteral("dnd"));
        // c1 went with its instance, so closing it reports false. Closing c4, bob's last
        // connection, reports true.
        QVERIFY(!presence::connectionClosed(db, "c1", w.alice.id)); // already gone with its instance
        QVERIFY(presence::connectionClosed(db, "c4", w.bob.id));
    }

    // The fan-out API: a group, a user's connections, a server's members; each skipping
    // one connection on request.
    void fanOut()
    {
        World w = makeWorld();
        auto alice1 = w.service->connect(w.alice);
        auto alice2 = w.service->connect(w.alice);
        auto bob = w.service->connect(w.bob);
        auto carol = w.service->connect(w.carol);
        QVERIFY(alice1 && alice2 && bob && carol);
        // Same order as the connections: alice1, alice2, bob, carol. expect() compares the running
        // totals in this order.
        QList<std::shared_ptr<QList<QJsonArray>>> got;
        for (HubConnection *c : {alice1.get(), alice2.get(), bob.get(), carol.get()})
            got.append(record(*c, "Event"));
        QVERIFY(call(*alice1, "JoinChannel", {w.textChannelId}).isOk());
        QVERIFY(call(*bob, "JoinChannel", {w.textChannelId}).isOk());

        ChatHub *hub = w.service->core.hub();
        // A ping on each connection makes sure every Event sent before it has arrived, then the
        // totals are compared with the expected counts.
        const auto expect = [&](const QList<int> &counts) {
            for (HubConnection *c : {alice1.get(), alice2.get(), bob.get(), carol.get()})
                QVERIFY(call(*c, "Ping").isOk());
            QList<int> actual;
            for (const auto &calls : got)
                actual.append(int(calls->size()));
            QCOMPARE(actual, counts);
        };

        // The return value is the number of connections reached. alice1 and bob joined the
        // channel.
        QCOMPARE(hub->sendToGroup(ChatHub::channelGroup(w.textChannelId), "Event", {1}), 2);
        expect({1, 0, 1, 0});
        // The last argument is a connection id to skip, so only alice1 gets this one.
        QCOMPARE(hub->sendToGroup(ChatHub::channelGroup(w.textChannelId), "Event", {2}, bob->connectionId()),
                 1);
        expect({2, 0, 1, 0});
        // A user's connections are all of that user's live connections, whether they joined any
        // group or not.
        QCOMPARE(hub->sendToUser(w.alice.id, "Event", {3}), 2);
        expect({3, 1, 1, 0});
        QCOMPARE(hub->sendToUser(w.alice.id, "Event", {4}, alice1->connectionId()), 1);
        expect({3, 2, 1, 0});
        // A server's members are reached through every connection they hold: both of alice's and
        // bob's, but not carol's, who is not a member.
        QCOMPARE(hub->sendToServerMembers(w.serverId, "Event", {5}), 3);
        expect({4, 3, 2, 0});
        QCOMPARE(hub->sendToServerMembers(w.serverId, "Event", {6}, alice2->connectionId()), 2);
        expect({5, 3, 3, 0});
        // alice1's latest payload is the 6 from the last server-wide send.
        QCOMPARE(got.at(0)->last(), QJsonArray{6});
        // An unknown group reaches nobody and returns 0 without an error.
        QCOMPARE(hub->sendToGroup("channel:nobody", "Event", {7}), 0);

        // A connection that went away is no longer a target.
        QVERIFY(await(bob->stop()));
        // A stopped connection is removed asynchronously, so QTRY waits for bob to have no ids
        // before sending again.
        QTRY_COMPARE(hub->connectionIds(w.bob.id), QStringList{});
        QCOMPARE(hub->sendToGroup(ChatHub::channelGroup(w.textChannelId), "Event", {8}), 1);
    }

    // Keep-alive pings while the hub has nothing to say; a client silent for the timeout
    // is closed; a client that keeps pinging stays.
    void keepAliveAndTimeout()
    {
        ServiceOptions options = fastOptions();
        // Pings every 150 ms and a 900 ms timeout let the test see two pings and the close within
        // seconds.
        options.hubKeepAliveInterval = 150ms;
        options.hubClientTimeout = 900ms;
        Service service(options);
        const Account alice = service.signUp("alice");
        RawPeer silent;
        RawPeer chatty;
        QVERIFY(silent.connectAndHandshake(service, alice));
        QVERIFY(chatty.connectAndHandshake(service, alice));
        QTimer pinger;
        // chatty sends a type 6 Ping record every 100 ms, well inside the 900 ms timeout.
        QObject::connect(&pinger, &QTimer::timeout, [&chatty] { chatty.sendRecord(R"({"type":6})"); });
        pinger.start(100);

        // The silent peer gets the handshake answer and two keep-alive pings, each type 6.
        QVERIFY(silent.waitForRecords(3, 5000)); // the handshake answer and two pings
        QCOMPARE(parse(silent.records.at(1)), (QJsonObject{{"type", 6}}));
        QCOMPARE(parse(silent.records.at(2)), (QJsonObject{{"type", 6}}));
        // The silent peer is closed with a Close record whose error mentions the timeout.
        QVERIFY(silent.waitClosed(5000));
        const QJsonObject close = parse(silent.records.last());
        QCOMPARE(close.value("type").toInt(), 7);
        QVERIFY(close.value("error").toString().contains("timeout"));
        QCOMPARE(chatty.socket.state(), QAbstractSocket::ConnectedState);
        // Both peers belong to alice, and only chatty's connection remains.
        QCOMPARE(service.core.hub()->connectionCount(), 1);
    }

    // A socket that never sends the handshake is closed after the handshake timeout.
    void handshakeTimeout()
    {
        ServiceOptions options = fastOptions();
        options.hubHandshakeTimeout = 300ms;
        Service service(options);
        const Account alice = service.signUp("alice");
        RawPeer peer;
        // The socket opens but never sends the handshake.
        QVERIFY(peer.open(service.hubUrl(),
                          service.negotiate(alice.token).json.value("connectionToken").toString(),
                          QString::fromUtf8(alice.token)));
        QVERIFY(peer.waitClosed(5000));
        // The server closes the socket without sending any record, not even an error.
        QVERIFY(peer.records.isEmpty());
    }

    // One frame full of invocations: typing reaches others once per interval and scope, and
    // only a burst of invocations runs before the connection's budget refills.
    void invocationFlood()
    {
        // Typing notices at most every 300 ms, a burst of 20 invocations, then 1 per second.
        ServiceOptions options = fastOptions();
        options.hubTypingInterval = 300ms;
        options.hubInvocationBurst = 20;
        options.hubInvocationsPerSecond = 1;
        World w = makeWorld(options);
        RawPeer alice;
        QVERIFY(alice.connectAndHandshake(*w.service, w.alice));
        auto bob = w.service->connect(w.bob);
        QVERIFY(bob);
        const auto typing = record(*bob, "TypingStarted");
        QVERIFY(call(*bob, "JoinChannel", {w.textChannelId}).isOk());

        // A record with an invocationId expects a completion. Without one, the server sends
        // nothing back.
        const auto typingRecord = [&w](const QString &invocationId) {
            QJsonObject invocation{
                {"type", 1}, {"target", "StartTyping"}, {"arguments", QJsonArray{w.textChannelId}}};
            if (!invocationId.isEmpty())
                invocation.insert("invocationId", invocationId);
            return QJsonDocument(invocation).toJson(QJsonDocument::Compact);
        };
        QByteArray flood;
        // 500 invocations in one frame, each with its own id so that each gets a completion.
        for (int i = 0; i < 500; ++i)
            flood += typingRecord("t" + QString::number(i)) + '\x1e';
        alice.socket.sendTextMessage(QString::fromUtf8(flood));
        // 501 records: the handshake answer plus a completion for every invocation, refused or
        // not.
        QVERIFY(alice.waitForRecords(501));
        int completed = 0;
        for (qsizetype i = 1; i < alice.records.size(); ++i) {
            const QJsonObject completion = parse(alice.records.at(i));
            QCOMPARE(completion.value("type").toInt(), 3);
            if (!completion.contains("error"))
                ++completed;
            else
                QCOMPARE(completion.value("error").toString(), "Too many invocations. Slow down.");
        }
        // The burst of 20 runs, plus at most one more if a token refills while the frame is being
        // processed.
        QVERIFY2(completed >= 20 && completed <= 21, qPrintable(QString::number(completed)));
        QVERIFY(call(*bob, "Ping").isOk());
        // Although 20 or more StartTyping calls succeeded within the interval, bob hears the
        // notice only once.
        QCOMPARE(typing->size(), 1);

        // After the interval (and a refilled token) the next notice goes out.
        QTest::qWait(1100);
        alice.sendRecord(typingRecord({}));
        QTRY_COMPARE(typing->size(), 2);
    }

    // Negotiations count towards the user's connections until they lapse, and the hub keeps
    // only so many negotiated connections waiting; both refusals say when to retry.
    void connectionLimits()
    {
        ServiceOptions options = fastOptions();
        // Each user may have 2 connections, live or negotiated. The hub keeps 2 negotiated
        // connections waiting, and a negotiation lapses after 400 ms.
        options.hubMaxConnectionsPerUser = 2;
        options.hubMaxPendingNegotiations = 2;
        options.hubNegotiationLifetime = 400ms;
        World w = makeWorld(options);
        auto alice = w.service->connect(w.alice);
        QVERIFY(alice);
        // alice's live connection plus this waiting negotiation reach her limit of 2.
        QCOMPARE(w.service->negotiate(w.alice.token).status, 200);

        // A third for alice is refused as her own limit, with retry-after set.
        const HttpResult perUser = w.service->negotiate(w.alice.token);
        QCOMPARE(perUser.status, 429);
        QCOMPARE(perUser.code(), "hub.connection_limit");
        QVERIFY(perUser.headers.value("retry-after").toInt() >= 1);

        // bob's negotiation and alice's waiting one fill the hub's two waiting places, so carol
        // gets 503 regardless of her own count.
        QCOMPARE(w.service->negotiate(w.bob.token).status, 200);
        const HttpResult busy = w.service->negotiate(w.carol.token);
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.code(), "server.busy");
        QVERIFY(busy.headers.value("retry-after").toInt() >= 1);

        // After 500 ms both waiting negotiations have lapsed.
        QTest::qWait(500); // the waiting negotiations lapse
        QCOMPARE(w.service->negotiate(w.carol.token).status, 200);
        QCOMPARE(w.service->negotiate(w.alice.token).status, 200);
        // alice's live connection and her new waiting negotiation reach her limit again.
        QCOMPARE(w.service->negotiate(w.alice.token).status, 429);
        // Dropping the client closes alice's live connection. After her waiting negotiation also
        // lapses, she may negotiate again.
        alice.reset();
        QTRY_VERIFY(w.service->core.hub()->connectionIds(w.alice.id).isEmpty());
        QTest::qWait(500);
        QCOMPARE(w.service->negotiate(w.alice.token).status, 200);
    }

    // A connection that stops reading is closed once its unsent output passes the bound;
    // another user's connection is unaffected.
    void backloggedConnectionClosed()
    {
        ServiceOptions options = fastOptions();
        // A 64 KiB bound on the output a connection may hold unsent.
        options.hubMaxUnsentBytes = 64 * 1024;
        World w = makeWorld(options);
        auto bob = w.service->connect(w.bob);
        QVERIFY(bob);

        // A WebSocket client by hand that reads the handshake answer and then nothing.
        const QString token = w.service->negotiate(w.alice.token).json.value("connectionToken").toString();
        // A raw TCP client with a small receive buffer, so that unread data backs up to the server
        // quickly.
        QTcpSocket stalled;
        stalled.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        stalled.connectToHost(QHostAddress::LocalHost, w.service->port);
        QVERIFY(stalled.waitForConnected(5000));
        // The upgrade is written by hand because a WebSocket client would keep reading.
        stalled.write("GET /hubs/chat?id=" + QUrl::toPercentEncoding(token) +
                      "&access_token=" + w.alice.token +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        // Reads until the blank line that ends the HTTP response headers.
        QTRY_VERIFY((answer += stalled.readAll()).contains("\r\n\r\n"));
        QVERIFY(answer.startsWith("HTTP/1.1 101"));
        // With a 1-byte read buffer, Qt stops draining the socket, so the kernel buffers and then
        // the server's unsent output fill.
        stalled.setReadBufferSize(1);
        const QByteArray handshake = "{\"protocol\":\"json\",\"version\":1}\x1e";
        // 0x81 is a final text frame. 0x80 | length sets the mask bit with a 7-bit length, which
        // fits because the handshake is shorter than 126 bytes. Each payload byte is XORed with
        // the 4-byte mask, as client frames must be.
        QByteArray frame{"\x81"};
        frame += char(0x80 | handshake.size());
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame += QByteArray(mask, 4);
        for (qsizetype i = 0; i < handshake.size(); ++i)
            frame += char(handshake.at(i) ^ mask[i % 4]);
        stalled.write(frame);
        ChatHub *hub = w.service->core.hub();
        // After the handshake, the hub counts the stalled socket as alice's connection.
        QTRY_COMPARE(hub->connectionIds(w.alice.id).size(), 1);

        // 8 KiB per message. The loop stops once the hub drops alice, or after 4000 sends;
        // processEvents lets the server try to write and notice the backlog.
        const QString filler(8 * 1024, QLatin1Char('x'));
        for (int i = 0; i < 4000 && !hub->connectionIds(w.alice.id).isEmpty(); ++i) {
            hub->sendToUser(w.alice.id, "Filler", {filler});
            QCoreApplication::processEvents();
        }
        // The stalled connection was dropped, while bob's, which reads normally, still answers.
        QVERIFY(hub->connectionIds(w.alice.id).isEmpty());
        QCOMPARE(hub->connectionIds(w.bob.id).size(), 1);
        QVERIFY(call(*bob, "Ping").isOk());
    }

    // Stopping the service sends a Close message that allows reconnecting.
    void shutdownSendsClose()
    {
        World w = makeWorld();
        RawPeer peer;
        QVERIFY(peer.connectAndHandshake(*w.service, w.alice));
        auto bob = w.service->connect(w.bob);
        QVERIFY(bob);
        QSignalSpy closed(bob.get(), &HubConnection::closed);
        // Stopping the core closes every hub connection.
        w.service->core.stop();
        QVERIFY(peer.waitForRecords(2));
        // The second raw record is a Close that allows reconnecting and carries no error.
        QCOMPARE(parse(peer.records.at(1)), (QJsonObject{{"type", 7}, {"allowReconnect", true}}));
        QVERIFY(peer.waitClosed());
        QTRY_COMPARE(bob->state(), HubConnection::State::Disconnected); // no reconnect delays configured
    }

    // --demo seeds one server for every demo account, with a staff channel that only the
    // moderator sees (and may join on the hub); a second start keeps the same server.
    void demoServer()
    {
        ServiceOptions options = fastOptions();
        // With seedDemo, the service creates the demo accounts and server at start, all with the
        // given password.
        options.seedDemo = true;
        options.demoPassword = "demo password";
        Service service(options);
        // Builds an Account from the login reply, so the demo users can be used like signed-up
        // ones.
        const auto login = [&service](const QString &username) {
            const HttpResult result = service.client->post(
                "/api/auth/login", QJsonObject{{"identifier", username}, {"password", "demo password"}});
            const QJsonObject user = result.json.value("user").toObject();
            return Account{user.value("id").toString(), username, user.value("displayName").toString(),
                           result.json.value("accessToken").toString().toUtf8()};
        };
        // "name:type" of the channels the account sees, by id.
        const auto channels = [&service](const Account &account, const QString &serverId) {
            // Maps channel id to "name:type" for the channels this account is allowed to list.
            QMap<QString, QString> seen;
            const HttpResult result =
                service.client->get("/api/servers/" + serverId + "/channels", account.token);
            const QJsonArray channels = QJsonDocument::fromJson(result.raw).array();
            for (const QJsonValue &value : channels) {
                const QJsonObject channel = value.toObject();
                seen.insert(channel.value("id").toString(),
                            channel.value("name").toString() + ':' + channel.value("type").toString());
            }
            return seen;
        };

        const Account mert = login("mert");
        const Account ayse = login("ayse");
        const QJsonArray servers =
            QJsonDocument::fromJson(service.client->get("/api/servers", mert.token).raw).array();
        QCOMPARE(servers.size(), 1);
        const QString serverId = servers.first().toObject().value("id").toString();
        // Only one demo server exists, and mert is one of its members.
        QCOMPARE(servers.first().toObject().value("memberCount").toInt(), 5); // three people, two bots

        const QMap<QString, QString> forMert = channels(mert, serverId);
        const QMap<QString, QString> forAyse = channels(ayse, serverId);
        QStringList mertSees = forMert.values();
        mertSees.sort();
        // mert sees five channels, without "staff-room".
        QCOMPARE(mertSees, (QStringList{"Gaming:voice", "Lounge:voice", "announcements:text", "general:text",
                                        "history:text"}));
        // ayse sees the same five plus "staff-room".
        QCOMPARE(forAyse.size(), 6);
        const QString staffRoom = forAyse.key("staff-room:text");
        QVERIFY(!staffRoom.isEmpty());
        const QJsonArray roles =
            QJsonDocument::fromJson(
                service.client->get("/api/servers/" + serverId + "/roles", mert.token).raw)
                .array();
        // The first role listed is the demo Moderator with its color.
        QCOMPARE(roles.first().toObject().value("name").toString(), "Moderator");
        QCOMPARE(roles.first().toObject().value("colorHex").toString(), "#3498DB");

        auto mertHub = service.connect(mert);
        auto ayseHub = service.connect(ayse);
        QVERIFY(mertHub && ayseHub);
        QVERIFY(call(*mertHub, "JoinServer", {serverId}).isOk());
        QVERIFY(call(*mertHub, "JoinChannel", {forMert.key("general:text")}).isOk());
        // mert is refused staff-room with the same message as a channel of a foreign server, and
        // ayse may join it.
        QCOMPARE(call(*mertHub, "JoinChannel", {staffRoom}).errorMessage(),
                 "You cannot access this channel.");
        QVERIFY(call(*ayseHub, "JoinChannel", {staffRoom}).isOk());

        // A second start with --demo keeps the one server as it was.
        mertHub.reset();
        ayseHub.reset();
        service.core.stop();
        // Restarts on the same data directory and database, and the returned port must be
        // non-zero. The old client pointed at the old port, so a new one is made.
        QVERIFY(service.core.start(QHostAddress::LocalHost, 0, service.tmp.path(),
                                   service.database.apply(options)) != 0);
        service.client = std::make_unique<ServiceClient>(service.core.port());
        // The same channel ids and names for ayse show that the second start did not seed again.
        QCOMPARE(channels(login("ayse"), serverId), forAyse);
        // The "demo" account also sees exactly one server after the restart.
        QCOMPARE(QJsonDocument::fromJson(service.client->get("/api/servers", login("demo").token).raw)
                     .array()
                     .size(),
                 1);
    }
};

// The GUI-less main provides the event loop for sockets, timers and the QTRY waits.
QTEST_GUILESS_MAIN(TstServiceHub)
#include "tst_service_hub.moc"
