// The reference SignalR JavaScript client (@microsoft/signalr from npm, run by Node) against
// parlora-service's hub, with our C++ HubConnection typing in the same channel: both ends
// speak the published protocol, not just each other. Loopback only.

#include "HubTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

using namespace hubtest;

// Test class whose slots Qt Test runs in order: initTestCase first, then each test. Each test
// builds its own Service, starts a node script as a hub peer, and reads the script's standard
// output as one JSON object per line.
class TstServiceHubPeer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // If the test database is unavailable, the whole class is skipped with the reason instead
        // of failing.
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void referenceClientReceivesTyping()
    {
        const QString nodeDir = QDir(qEnvironmentVariable("PARLORA_SOURCE_DIR")).filePath("tests/node");
        // A missing package fails the test rather than skipping it, so a forgotten npm install is
        // reported instead of hidden.
        if (!QFileInfo::exists(QDir(nodeDir).filePath("node_modules/@microsoft/signalr/package.json"))) {
            QFAIL(qPrintable("tests/node/node_modules is missing (looked in " + nodeDir +
                             "): run scripts/install-deps.sh, or npm ci in tests/node"));
        }
        const QString node = QStandardPaths::findExecutable("node");
        if (node.isEmpty())
            QFAIL("node is not on PATH: run scripts/install-deps.sh");

        // alice owns the server and types; bob's token is the one the node peer connects with.
        Service service;
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        const QString serverId = service.core.createServer(alice.id, "Guild");
        const QString channelId = service.core.createChannel(serverId, "general");
        QVERIFY(service.core.addMember(serverId, bob.id));

        QProcess peer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The token reaches the script through its environment, not its command line.
        env.insert("PARLORA_HUB_TOKEN", QString::fromUtf8(bob.token));
        peer.setProcessEnvironment(env);
        peer.setWorkingDirectory(nodeDir);
        // Separate channels keep standard error out of the line parser, so it stays readable for
        // the failure messages below.
        peer.setProcessChannelMode(QProcess::SeparateChannels);
        QList<QJsonObject> lines;
        QByteArray pending;
        // Output can arrive split mid-line, so bytes collect in pending and only
        // newline-terminated lines are parsed. For example, a chunk {"event":"joi waits until
        // ned"}\n arrives. A line that is not a JSON object is stored as an empty object.
        QObject::connect(&peer, &QProcess::readyReadStandardOutput, [&] {
            pending += peer.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                qInfo().noquote() << "node peer:" << pending.left(end);
                lines.append(QJsonDocument::fromJson(pending.left(end)).object());
                pending.remove(0, end + 1);
            }
        });
        // Returns the first line with that event, or an empty object when there is none, so
        // isEmpty() means "not seen". Later lines with the same event are ignored.
        const auto seen = [&lines](const QString &event) {
            for (const QJsonObject &line : lines) {
                if (line.value("event").toString() == event)
                    return line;
            }
            return QJsonObject();
        };
        // The script gets the hub URL, the server id and the channel id as arguments after its own
        // path.
        peer.start(
            node, {QDir(nodeDir).filePath("hub-peer.mjs"), service.hubUrl().toString(), serverId, channelId});
        QVERIFY2(peer.waitForStarted(10000), qPrintable(peer.errorString()));

        // Also stops waiting when the process exits, so a peer that crashed ends the wait early.
        // The next check then shows its standard error.
        QTRY_VERIFY2_WITH_TIMEOUT(!seen("joined").isEmpty() || peer.state() == QProcess::NotRunning,
                                  "the node peer did not join", 30000);
        QVERIFY2(!seen("joined").isEmpty(), peer.readAllStandardError().constData());
        QVERIFY(!seen("connected").value("connectionId").toString().isEmpty());
        QVERIFY(!seen("ping").isEmpty());
        // The peer is also expected to report a refused call carrying exactly this not-a-member
        // message.
        QCOMPARE(seen("refused").value("message").toString(), "You are not a member of this server.");

        // alice types from the C++ client; the peer, connected as bob, should receive
        // TypingStarted.
        auto typist = service.connect(alice);
        QVERIFY(typist);
        const auto typed = await(typist->invoke("StartTyping", {channelId}));
        QVERIFY(typed && typed->isOk());

        // The peer is expected to exit by itself once it has heard the event. An exit code of 0 is
        // its sign of success.
        QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 30000);
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
        // The payload is compared whole, so an extra, missing or renamed field fails.
        QCOMPARE(seen("TypingStarted").value("payload").toObject(),
                 QJsonObject({{"channelId", channelId},
                              {"userId", alice.id},
                              {"username", "alice"},
                              {"displayName", alice.displayName}}));
    }

    // The server events reach the reference client with the names and payloads it is told to
    // listen for: ChannelLayoutChanged after a channel is created and NewMessage after a post,
    // the message as the REST answer shows it.
    void referenceClientReceivesServerEvents()
    {
        const QString nodeDir = QDir(qEnvironmentVariable("PARLORA_SOURCE_DIR")).filePath("tests/node");
        if (!QFileInfo::exists(QDir(nodeDir).filePath("node_modules/@microsoft/signalr/package.json")))
            QFAIL("tests/node/node_modules is missing: run scripts/install-deps.sh, or npm ci in tests/node");
        const QString node = QStandardPaths::findExecutable("node");
        if (node.isEmpty())
            QFAIL("node is not on PATH: run scripts/install-deps.sh");

        Service service;
        const Account alice = service.signUp("alice");
        const Account bob = service.signUp("bob");
        const QString serverId = service.core.createServer(alice.id, "Guild");
        const QString channelId = service.core.createChannel(serverId, "general");
        QVERIFY(service.core.addMember(serverId, bob.id));

        QProcess peer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PARLORA_HUB_TOKEN", QString::fromUtf8(bob.token));
        peer.setProcessEnvironment(env);
        peer.setWorkingDirectory(nodeDir);
        // Unlike the list in the first test, this maps each event name to the args of its latest
        // line. A repeated event overwrites the earlier one.
        QHash<QString, QJsonArray> seen;
        QByteArray pending;
        QObject::connect(&peer, &QProcess::readyReadStandardOutput, [&] {
            pending += peer.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                qInfo().noquote() << "node peer:" << pending.left(end);
                const QJsonObject line = QJsonDocument::fromJson(pending.left(end)).object();
                seen.insert(line.value("event").toString(), line.value("args").toArray());
                pending.remove(0, end + 1);
            }
        });
        // The two names after the ids are the events the script is told to listen for.
        peer.start(node, {QDir(nodeDir).filePath("hub-events.mjs"), service.hubUrl().toString(), serverId,
                          channelId, "ChannelLayoutChanged", "NewMessage"});
        QVERIFY2(peer.waitForStarted(10000), qPrintable(peer.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(seen.contains("joined") || peer.state() == QProcess::NotRunning,
                                  "the node peer did not join", 30000);
        QVERIFY2(seen.contains("joined"), peer.readAllStandardError().constData());

        // Creating a channel through REST is what should raise ChannelLayoutChanged at the peer.
        QCOMPARE(
            service.client
                ->post("/api/servers/" + serverId + "/channels", QJsonObject{{"name", "news"}}, alice.token)
                .status,
            201);
        const HttpResult posted = service.client->post("/api/channels/" + channelId + "/messages",
                                                       QJsonObject{{"content", "hello"}}, alice.token);
        QCOMPARE(posted.status, 201);

        // Only after the peer exits is seen read, so both events must have arrived by then.
        QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 30000);
        QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
        // ChannelLayoutChanged carries a single argument: an object holding only serverId.
        const QJsonArray layout{QJsonObject{{"serverId", serverId}}};
        QCOMPARE(seen.value("ChannelLayoutChanged"), layout);
        // NewMessage's single argument must equal the body of the REST answer exactly.
        QCOMPARE(seen.value("NewMessage"), QJsonArray{posted.json});
        QCOMPARE(posted.json.value("content").toString(), "hello");
        QCOMPARE(posted.json.value("channelId").toString(), channelId);
    }
};

// A GUI-less main gives a QCoreApplication, whose event loop serves QProcess signals and the QTRY
// waits.
QTEST_GUILESS_MAIN(TstServiceHubPeer)
#include "tst_service_hub_peer.moc"
