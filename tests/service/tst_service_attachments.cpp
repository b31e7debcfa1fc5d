// Message attachments of parlora-service over real HTTP on loopback: upload sessions, the
// presigned form posted to the service's object storage, sending messages with the stored
// keys, short-lived file addresses, deleting and sweeping stored files.

#include "HubTestSupport.h"
#include "StorageForm.h"

#include "service/Communities.h"
#include "service/Database.h"
#include "service/FrontDoor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

using namespace hubtest;

// Exercises the attachment flow of a service that each test starts afresh, through its HTTP
// client, raw sockets and direct database calls. makeWorld signs up three accounts, creates a
// server with two text channels and adds bob as a member. The World helpers then chain the steps
// in order: open a session, post the storage form to its upload address, send a message with the
// returned object key, ask for an access address, and fetch it. A shared atomic offset moves the
// service's wall clock forward, so expiry and sweeping are tested without waiting. Each
// data-driven test pairs a _data function with its body through the QFETCH column names.
class TstServiceAttachments : public QObject
{
    Q_OBJECT

private:
    // alice owns "Guild" with the text channels `general` and `chat`; bob is a member, carol
    // is not. The service's wall clock runs `offset` milliseconds ahead of the real one.
    struct World
    {
        // Held through a shared_ptr so the wallClock lambda keeps its own copy. Stores made later
        // through any World still move the service's clock, even after makeWorld returns the World
        // by value.
        std::shared_ptr<std::atomic<qint64>> offset = std::make_shared<std::atomic<qint64>>(0);
        std::unique_ptr<Service> service;
        // A second connection to the service's database, used to add members and set channel rules
        // directly instead of through the HTTP API.
        std::unique_ptr<Database> db;
        Account alice, bob, carol;
        QString serverId, generalId, chatId;

        // Dereferences service, so it is only usable after makeWorld has created it.
        ServiceClient &client() { return *service->client; }
        static QString channel(const QString &id, const QString &rest = {})
        {
            // Builds a relative API path; for example, channel("abc", "/messages") gives
            // "/api/channels/abc/messages".
            return "/api/channels/" + id + rest;
        }
        HttpResult session(const Account &who, const QString &channelId, qint64 size,
                           const QString &fileName = QStringLiteral("notes.pdf"),
                           const QString &contentType = QStringLiteral("application/pdf"))
        {
            // The size goes out as a JSON number, so the service itself must reject fractions;
            // sessionRefusals posts 1.5 directly because this helper only takes whole sizes.
            return client().post(
                channel(channelId, "/messages/attachments/upload-session"),
                {{"fileName", fileName}, {"contentType", contentType}, {"size", double(size)}}, who.token);
        }
        // A stored upload of `bytes`; returns its object key (empty on failure).
        QString upload(const Account &who, const QString &channelId, const QByteArray &bytes,
                       const QString &fileName = QStringLiteral("notes.pdf"),
                       const QString &contentType = QStringLiteral("application/pdf"))
        {
            // The announced size is exactly bytes.size(), and the storage refuses a body larger
            // than that with 413.
            const HttpResult opened = session(who, channelId, bytes.size(), fileName, contentType);
            const int status =
                postForm(opened.json.value("uploadUrl").toString(), orderedFields(opened.raw), bytes);
            // Either failure only warns. The key still comes from the session reply, so it is
            // empty only when that reply carries no objectKey.
            if (opened.status != 200 || status != 204)
                qWarning() << "upload failed" << opened.raw << status;
            return opened.json.value("objectKey").toString();
        }
        HttpResult send(const Account &who, const QString &channelId, const QJsonArray &attachments,
                        const QString &content = {})
        {
            // content defaults to an empty string; roundTrip shows that attachments alone are
            // enough for a 201.
            return client().post(channel(channelId, "/messages"),
                                 {{"content", content}, {"attachments", attachments}}, who.token);
        }
        static QJsonObject ref(const QString &key, const QString &fileName = QStringLiteral("notes.pdf"))
        {
            // The attachment reference a send expects: the stored key plus the name to show.
            return {{"objectKey", key}, {"fileName", fileName}};
        }
        QString storedPath(const QString &key) const
        {
            // Accepted uploads land on disk under the service's temporary directory; for example,
            // key "attachments/k" maps to <tmp>/objects/attachments/k. Tests check this file
            // directly.
            return QDir(service->tmp.path()).filePath("objects/" + key);
        }
        // A GET of a full address the service handed out.
        HttpResult fetch(const QString &url)
        {
            const QUrl parsed(url);
            // The service hands out absolute addresses, but the client talks to its own port. Only
            // the path and query are reused, and the query carries the signed parameters.
            return client().get(parsed.path() + (parsed.hasQuery() ? "?" + parsed.query() : QString()));
        }
    };

    static World makeWorld(ServiceOptions options = fastOptions())
    {
        World w;
        // Every time the service asks for the time, it gets the real time plus whatever offset the
        // test has stored at that moment.
        options.wallClock = [offset = w.offset] {
            return QDateTime::currentMSecsSinceEpoch() + offset->load();
        };
        w.service = std::make_unique<Service>(options);
        w.alice = w.service->signUp("alice");
        w.bob = w.service->signUp("bob");
        w.carol = w.service->signUp("carol");
        w.db = std::make_unique<Database>();
        // Opened on the service's own database inside its temporary directory. A failure only
        // warns, and the later communities calls then act on an unopened database.
        if (!w.db->open(w.service->database.urlIn(w.service->tmp.path())))
            qWarning() << "cannot open the database" << w.db->errorString();
        w.serverId =
            w.client().post("/api/servers", {{"name", "Guild"}}, w.alice.token).json["id"].toString();
        // The new server's first listed channel is taken as general; the test never creates it, so
        // the server comes with it.
        w.generalId = w.client()
                          .get("/api/servers/" + w.serverId + "/channels", w.alice.token)
                          .array()
                          .first()["id"]
                          .toString();
        w.chatId = w.client()
                       .post("/api/servers/" + w.serverId + "/channels", {{"name", "chat"}, {"type", "text"}},
                             w.alice.token)
                       .json["id"]
                       .toString();
        // Adds bob straight through the database. carol is never added, which is why her requests
        // in later tests expect 404.
        communities::addMember(*w.db, w.serverId, w.bob.id);
        return w;
    }

private slots:
    void initTestCase()
    {
        // Skips every test in the class when the test database cannot be used; a non-empty reason
        // is the signal.
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Session, upload, send, access address, the bytes back with their type: an image is
    // shown inline, any other file only as a download, and neither is sniffed.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<QByteArray>("disposition");
        // Each row names the file, its announced type, the expected isImage flag and the expected
        // start of Content-Disposition.
        QTest::newRow("image") << "kedi.png"
                               << "image/png" << true << QByteArray("inline");
        // A name with a space and non-ASCII letters, checked to come back unchanged.
        QTest::newRow("pdf") << "rapor şubat.pdf"
                             << "application/pdf" << false << QByteArray("attachment");
        // Declared as an image type, yet expected as a download and with isImage false.
        QTest::newRow("svg is no inline image") << "x.svg"
                                                << "image/svg+xml" << false << QByteArray("attachment");
        QTest::newRow("html") << "page.html"
                              << "text/html" << false << QByteArray("attachment");
    }

    void roundTrip()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, contentType);
        QFETCH(bool, isImage);
        QFETCH(QByteArray, disposition);
        World w = makeWorld();
        // The bytes follow a varied pattern, so a truncated, shifted or reordered body fails the
        // comparison. For example, i = 300 gives 300*7 + 1 = 2101, which the char conversion keeps
        // as 2101 mod 256 = 53.
        QByteArray bytes(70000, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 256);

        const HttpResult opened = w.session(w.alice, w.generalId, bytes.size(), fileName, contentType);
        QCOMPARE(opened.status, 200);
        const QString key = opened.json["objectKey"].toString();
        QVERIFY(key.startsWith("attachments/"));
        // The upload address is the shared storage endpoint, while the public address names this
        // key.
        QVERIFY(opened.json["uploadUrl"].toString().endsWith("/storage/attachments"));
        QVERIFY(opened.json["publicUrl"].toString().endsWith("/storage/" + key));
        // The form in the order S3 lists it: the key first, the signature last.
        QStringList names;
        // orderedFields keeps the fields in the order they appear in the raw reply, so this
        // comparison checks order as well as names.
        for (const auto &[name, value] : orderedFields(opened.raw))
            names.append(name);
        QCOMPARE(names, QStringList({"key", "Content-Type", "policy", "x-amz-algorithm", "x-amz-credential",
                                     "x-amz-date", "x-amz-signature"}));
        // 204 is the storage's answer for an accepted form post, and the file exists right after
        // it.
        QCOMPARE(postForm(opened.json["uploadUrl"].toString(), orderedFields(opened.raw), bytes), 204);
        QVERIFY(QFile::exists(w.storedPath(key)));

        const HttpResult sent = w.send(w.alice, w.generalId, {World::ref(key, fileName)});
        QCOMPARE(sent.status, 201);
        QCOMPARE(sent.json["content"].toString(), QString()); // files alone make a message
        const QJsonArray files = sent.json["attachments"].toArray();
        QCOMPARE(files.size(), 1);
        const QJsonObject file = files.first().toObject();
        QCOMPARE(file["fileName"].toString(), fileName);
        // The recorded size is the posted body's length, 70000 here.
        QCOMPARE(file["sizeBytes"].toInteger(), bytes.size());
        QCOMPARE(file["contentType"].toString(), contentType);
        QCOMPARE(file["isImage"].toBool(), isImage);
        // The message's url is the public address from the session; the last check shows it cannot
        // be read on its own.
        QCOMPARE(file["url"].toString(), opened.json["publicUrl"].toString());
        // Pages carry them too.
        const QJsonArray page =
            w.client().get(World::channel(w.generalId, "/messages"), w.bob.token).json["messages"].toArray();
        // bob, who is not the sender, reads the page. The newest message is last, and its
        // attachment must equal the one in the send reply field for field.
        QCOMPARE(page.last()["attachments"].toArray().first().toObject(), file);

        const QString messageId = sent.json["id"].toString();
        const HttpResult access =
            w.client().get(World::channel(w.generalId, "/messages/" + messageId + "/attachments/" +
                                                           file["id"].toString() + "/access-url"),
                           w.bob.token);
        // The access address is requested by bob, so any member who reads the channel gets one,
        // not only the uploader.
        QCOMPARE(access.status, 200);
        const HttpResult fetched = w.fetch(access.json["url"].toString());
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.raw, bytes);
        // The stored bytes come back with the announced type exactly, plus nosniff, so browsers do
        // not guess a different type.
        QCOMPARE(fetched.headers.value("content-type"), contentType.toLatin1());
        QCOMPARE(fetched.headers.value("x-content-type-options"), QByteArray("nosniff"));
        QVERIFY(fetched.headers.value("content-disposition").startsWith(disposition));
        // The stored address alone reads nothing.
        QCOMPARE(w.fetch(file["url"].toString()).status, 403);
    }

    // A file goes out as the client reads it: while the reader takes its time, the service
    // holds only a few pieces unsent, and the reader gets every byte.
    void slowReaderHoldsLittle()
    {
        World w = makeWorld();
        // 16 MiB, 32 times the 512 KiB bound checked at the end, so a service that buffered the
        // whole file would clearly exceed it.
        QByteArray bytes(16 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31 + i / 4096);
        const QString key = w.upload(w.alice, w.generalId, bytes);
        const HttpResult sent = w.send(w.alice, w.generalId, {World::ref(key)});
        QCOMPARE(sent.status, 201);
        const QString attachmentId = sent.json["attachments"].toArray().first()["id"].toString();
        const QUrl url(
            w.client()
                .get(World::channel(w.generalId, "/messages/" + sent.json["id"].toString() + "/attachments/" +
                                                     attachmentId + "/access-url"),
                     w.alice.token)
                .json["url"]
                .toString());

        // A raw socket instead of the client, so the test decides how fast the response is read.
        QTcpSocket reader;
        // A small kernel receive buffer and a 64 KiB Qt read buffer keep unread data backing up
        // into the service's send queue instead of piling up on the reader's side.
        reader.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        reader.connectToHost(QHostAddress::LocalHost, w.service->port);
        QVERIFY(reader.waitForConnected(5000));
        reader.setReadBufferSize(64 * 1024);
        // Only the path and query of the access address are sent. The Host value is arbitrary,
        // because the socket already points at the service's port.
        reader.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                     " HTTP/1.1\r\nHost: x\r\n\r\n");
        // The front door's child sockets are the service's server-side connections; their
        // bytesToWrite is the data queued but not yet sent.
        FrontDoor *door = w.service->core.frontDoor();
        QVERIFY(door);
        qint64 mostQueued = 0;
        QByteArray received;
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            // Each pass runs the event loop for 2 ms so the service, which shares this thread, can
            // write. The pass then records the largest send queue seen and reads at most 32 KiB.
            QTest::qWait(2);
            const QList<QTcpSocket *> sockets = door->findChildren<QTcpSocket *>();
            for (const QTcpSocket *socket : sockets)
                mostQueued = std::max(mostQueued, socket->bytesToWrite());
            received += reader.read(32 * 1024);
            const qsizetype end = received.indexOf("\r\n\r\n");
            // Stops once the body after the blank line is complete. For example, if the headers
            // end at 150, the body starts at 154, and the loop ends when size - 154 reaches
            // 16777216.
            if (end >= 0 && received.size() - end - 4 >= bytes.size())
                break;
        }
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        QVERIFY(received.contains("Content-Length: " + QByteArray::number(bytes.size())));
        QVERIFY(received.mid(received.indexOf("\r\n\r\n") + 4) == bytes);
        // The reader got every byte, and no connection ever held more than 512 KiB unsent.
        QVERIFY2(mostQueued <= 512 * 1024, qPrintable(QString::number(mostQueued)));
    }

    // What the storage refuses, and with which status the host reports it.
    void uploadRefusals_data()
    {
        // change picks one alteration of the issued form or body; status is what postForm must
        // return.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::newRow("accepted as issued") << "" << 204;
        QTest::newRow("expired policy") << "expire" << 403;
        QTest::newRow("tampered signature") << "signature" << 403;
        QTest::newRow("another session's key") << "key" << 403;
        // Swaps in both the key and the policy from the other session while keeping this session's
        // signature.
        QTest::newRow("a key nobody issued, policy resigned by nobody") << "policy" << 403;
        QTest::newRow("content type changed") << "type" << 403;
        QTest::newRow("an unsigned extra field") << "extra" << 403;
        QTest::newRow("larger than announced") << "larger" << 413;
        QTest::newRow("empty file") << "empty" << 400;
        QTest::newRow("no fields at all") << "bare" << 403;
    }

    void uploadRefusals()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        World w = makeWorld();
        QByteArray bytes(1000, 'x');
        // The second session supplies a valid key and policy that belong to a different signature.
        const HttpResult opened = w.session(w.alice, w.generalId, bytes.size());
        const HttpResult other = w.session(w.alice, w.generalId, bytes.size());
        FormFields fields = orderedFields(opened.raw);
        // Replaces the value of every field with that name; a name that is not present is not
        // added.
        const auto set = [&fields](const QString &name, const QString &value) {
            for (auto &field : fields) {
                if (field.first == name)
                    field.second = value;
            }
        };
        if (change == "expire") {
            // Moves the service's clock 16 minutes ahead. The expected 403 means the issued policy
            // lasts less than that.
            w.offset->store(16 * 60 * 1000);
        } else if (change == "signature") {
            // Relies on the signature being the last field, the order roundTrip checks.
            QString signature = fields.last().second;
            // Flips the first character between '0' and '1' so it always differs; for example,
            // "0ab…" becomes "1ab…", and any other first character becomes '0'.
            signature[0] = signature[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
            set("x-amz-signature", signature);
        } else if (change == "key") {
            set("key", other.json["objectKey"].toString());
        } else if (change == "policy") {
            // The other session's policy under this session's signature.
            for (const auto &[name, value] : orderedFields(other.raw)) {
                if (name == "policy" || name == "key")
                    set(name, value);
            }
        } else if (change == "type") {
            set("Content-Type", "text/html");
        } else if (change == "extra") {
            // A field the policy does not list, so the signature does not cover it.
            fields.append(
                std::pair<QString, QString>("success_action_redirect", "https://elsewhere.example"));
        } else if (change == "larger") {
            // 1001 bytes against the 1000 announced in the session.
            bytes.append('!');
        } else if (change == "empty") {
            bytes.clear();
        } else if (change == "bare") {
            fields.clear();
        }
        QCOMPARE(postForm(opened.json["uploadUrl"].toString(), fields, bytes), status);
        // The session's file exists exactly when the post was accepted, so a refused post leaves
        // nothing behind.
        QCOMPARE(QFile::exists(w.storedPath(opened.json["objectKey"].toString())), status == 204);
        // The other session never posts, even when its key was put into this form.
        QVERIFY(!QFile::exists(w.storedPath(other.json["objectKey"].toString())));
    }

    // The 25 MiB limit: exactly the limit is stored, one byte more is 413; a session cannot
    // announce more.
    void sizeLimit()
    {
        World w = makeWorld();
        // 26214400 is 25 * 1024 * 1024 bytes.
        constexpr qint64 limit = 26214400;
        QCOMPARE(w.session(w.alice, w.generalId, limit + 1).code(), "messages.attachment_limit_exceeded");
        // A zero-byte announcement gets the same code as one over the limit.
        QCOMPARE(w.session(w.alice, w.generalId, 0).code(), "messages.attachment_limit_exceeded");
        const HttpResult opened = w.session(w.alice, w.generalId, limit);
        QCOMPARE(opened.status, 200);
        const QByteArray exact(limit, 'a');
        // The oversized post is tried first; the exact post then still succeeds, so a refused post
        // does not use up the session.
        QCOMPARE(postForm(opened.json["uploadUrl"].toString(), orderedFields(opened.raw), exact + 'b'), 413);
        QCOMPARE(postForm(opened.json["uploadUrl"].toString(), orderedFields(opened.raw), exact), 204);
        QCOMPARE(QFileInfo(w.storedPath(opened.json["objectKey"].toString())).size(), limit);
    }

    // Each user holds at most their storage quota: stored files (used or not) and announced
    // uploads count alike; other users are not affected. Sessions are also limited per minute.
    void storageQuotaAndUploadRate()
    {
        ServiceOptions options = fastOptions();
        // A 1000-byte quota makes the arithmetic below easy to follow.
        options.storageQuotaBytes = 1000;
        World w = makeWorld(options);
        // 600 bytes are stored and then used by a message, leaving 400 of alice's quota.
        const QString stored = w.upload(w.alice, w.generalId, QByteArray(600, 'a'));
        QVERIFY(!stored.isEmpty());
        QCOMPARE(w.send(w.alice, w.generalId, {World::ref(stored)}).status, 201);
        // 600 + 401 = 1001 exceeds 1000, so the announcement alone is refused.
        const HttpResult over = w.session(w.alice, w.generalId, 401);
        QCOMPARE(over.status, 413);
        QCOMPARE(over.code(), "messages.attachment_limit_exceeded");
        // 400 bytes fit exactly. This session is never posted, yet it counts: the next single byte
        // is refused.
        QCOMPARE(w.session(w.alice, w.generalId, 400).status, 200);
        QCOMPARE(w.session(w.alice, w.generalId, 1).status, 413);
        // bob's quota is separate, so his full 1000 bytes are accepted.
        QCOMPARE(w.session(w.bob, w.generalId, 1000).status, 200);

        ServiceOptions limited = fastOptions();
        // At most two sessions per user in 60 seconds.
        limited.uploadLimit = {2, 60s};
        World v = makeWorld(limited);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(v.session(v.bob, v.generalId, 10).status, 200);
        const HttpResult rated = v.session(v.bob, v.generalId, 10);
        QCOMPARE(rated.status, 429);
        QCOMPARE(rated.code(), "messages.attachment_rate_limited");
        QVERIFY(!rated.headers.value("retry-after").isEmpty());
        // alice is still allowed, so the rate is counted per user.
        QCOMPARE(v.session(v.alice, v.generalId, 10).status, 200);
    }

    // Upload sessions need SendMessages in a channel the user sees, a usable file name and
    // a size within the limit.
    void sessionRefusals()
    {
        World w = makeWorld();
        // carol is not a member, and the channel is hidden from her with 404 rather than refused
        // with 403.
        QCOMPARE(w.session(w.carol, w.generalId, 10).status, 404);
        // A name of only spaces, a name with a line break, and a 256-character name are all
        // refused.
        QCOMPARE(w.session(w.bob, w.generalId, 10, "   ").code(), "messages.attachment_file_name_invalid");
        QCOMPARE(w.session(w.bob, w.generalId, 10, QString("a\nb")).code(),
                 "messages.attachment_file_name_invalid");
        QCOMPARE(w.session(w.bob, w.generalId, 10, QString(256, 'a')).code(),
                 "messages.attachment_file_name_invalid");
        // Posted directly because the session helper only takes whole sizes.
        const HttpResult fraction =
            w.client().post(World::channel(w.generalId, "/messages/attachments/upload-session"),
                            {{"fileName", "a"}, {"contentType", "text/plain"}, {"size", 1.5}}, w.bob.token);
        QCOMPARE(fraction.code(), "messages.request_invalid");
        // An unusable media type is stored as plain bytes.
        const HttpResult odd = w.session(w.bob, w.generalId, 10, "a.bin", "not a type");
        QCOMPARE(odd.status, 200);
        // The form in the reply carries the replacement type in place of the unusable one.
        QVERIFY(odd.raw.contains("\"Content-Type\":\"application/octet-stream\""));
        // The 403 with permission metadata that follows shows that this rule takes SendMessages
        // from bob in general.
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Member, {}, w.bob.id, {}, {Permission::SendMessages}});
        const HttpResult refused = w.session(w.bob, w.generalId, 10);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.metadata("permission"), "SendMessages");
    }

    // A send takes only keys this user uploaded for this channel and no message used yet;
    // a refused send stores nothing and leaves its uploads usable.
    void sendRefusals()
    {
        World w = makeWorld();
        const QByteArray bytes("hello");
        const QString mine = w.upload(w.alice, w.generalId, bytes);
        const QString bobs = w.upload(w.bob, w.generalId, bytes);
        const QString otherChannel = w.upload(w.alice, w.chatId, bytes);
        // A session of five bytes whose form is never posted.
        const QString notUploaded = w.session(w.alice, w.generalId, 5).json["objectKey"].toString();
        const QString used = w.upload(w.alice, w.generalId, bytes);
        // This key is consumed by a message, so every later send of it is refused.
        QCOMPARE(w.send(w.alice, w.generalId, {World::ref(used)}).status, 201);

        struct Case
        {
            const char *name;
            QJsonArray attachments;
            const char *code;
        };
        // Each case is sent by alice into general, and each must be refused with the given code.
        const QList<Case> cases{
            {"unknown key",
             {World::ref("attachments/00000000000000000000000000000000")},
             "messages.attachment_upload_invalid"},
            {"not a key", {World::ref("../../signing.key")}, "messages.attachment_upload_invalid"},
            {"another user's upload", {World::ref(bobs)}, "messages.attachment_upload_invalid"},
            {"another channel's upload", {World::ref(otherChannel)}, "messages.attachment_upload_invalid"},
            {"never uploaded", {World::ref(notUploaded)}, "messages.attachment_upload_invalid"},
            {"used already", {World::ref(used)}, "messages.attachment_upload_invalid"},
            {"a good one with a used one",
             {World::ref(mine), World::ref(used)},
             "messages.attachment_upload_invalid"},
            {"twice in one send", {World::ref(mine), World::ref(mine)}, "messages.attachment_duplicate"},
            {"blank file name", {World::ref(mine, " ")}, "messages.attachment_file_name_invalid"},
            {"six files",
             {World::ref(mine), World::ref("a"), World::ref("b"), World::ref("c"), World::ref("d"),
              World::ref("e")},
             "messages.attachment_limit_exceeded"},
        };
        // The message count before the refusals, compared afterwards to show that no refused send
        // left a message behind.
        const int before = w.client()
                               .get(World::channel(w.generalId, "/messages"), w.alice.token)
                               .json["messages"]
                               .toArray()
                               .size();
        for (const Case &c : cases) {
            // Non-empty content, so the only grounds for refusal are the attachments.
            const HttpResult refused = w.send(w.alice, w.generalId, c.attachments, "with files");
            QVERIFY2(refused.status == 400, c.name);
            QVERIFY2(refused.code() == QLatin1String(c.code), c.name);
        }
        QCOMPARE(w.client()
                     .get(World::channel(w.generalId, "/messages"), w.alice.token)
                     .json["messages"]
                     .toArray()
                     .size(),
                 before);
        // Bob's key is good for bob, and mine still for me.
        QCOMPARE(w.send(w.bob, w.generalId, {World::ref(bobs)}).status, 201);
        // Files alone, without any content field.
        const HttpResult bare =
            w.client().post(World::channel(w.generalId, "/messages"),
                            {{"attachments", QJsonArray{World::ref(mine)}}}, w.alice.token);
        // mine was part of two refused sends and is still accepted, so refusals do not consume
        // keys.
        QCOMPARE(bare.status, 201);
        QCOMPARE(bare.json["content"].toString(), QString());
    }

    // Access addresses only for those who may read the channel's history, only for the
    // message's own files, and only for a short while.
    void accessRules()
    {
        World w = makeWorld();
        const QString key = w.upload(w.alice, w.generalId, "secret");
        const QJsonObject sent = w.send(w.alice, w.generalId, {World::ref(key)}).json;
        // A message without attachments, used to ask for this attachment under the wrong message.
        const QString other = w.send(w.alice, w.generalId, {}, "plain").json["id"].toString();
        const QString attachmentId = sent["attachments"].toArray().first()["id"].toString();
        const auto path = [&](const QString &channelId, const QString &messageId) {
            return World::channel(channelId,
                                  "/messages/" + messageId + "/attachments/" + attachmentId + "/access-url");
        };
        const QString messageId = sent["id"].toString();
        // Refusals here are 404: a non-member, the wrong message, and the wrong channel for the
        // right message.
        QCOMPARE(w.client().get(path(w.generalId, messageId), w.carol.token).status, 404);
        QCOMPARE(w.client().get(path(w.generalId, other), w.bob.token).status, 404);
        QCOMPARE(w.client().get(path(w.chatId, messageId), w.bob.token).status, 404);

        const QString url = w.client().get(path(w.generalId, messageId), w.bob.token).json["url"].toString();
        QCOMPARE(w.fetch(url).raw, QByteArray("secret"));
        QUrl tampered(url);
        QUrlQuery query(tampered);
        query.removeQueryItem("expires");
        // Pushes expires a day ahead without re-signing. The 403 shows that expires is covered by
        // the signature.
        query.addQueryItem("expires", QString::number(QDateTime::currentSecsSinceEpoch() + 86400));
        tampered.setQuery(query);
        QCOMPARE(w.fetch(tampered.toString()).status, 403);
        // Six minutes ahead, the untouched address is refused, so it lasts less than that; the
        // offset is then reset so later requests are unaffected.
        w.offset->store(6 * 60 * 1000);
        QCOMPARE(w.fetch(url).status, 403);
        w.offset->store(0);

        // With ReadMessageHistory taken from bob, the request is refused and names that
        // permission.
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Member, {}, w.bob.id, {}, {Permission::ReadMessageHistory}});
        const HttpResult refused = w.client().get(path(w.generalId, messageId), w.bob.token);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.metadata("permission"), "ReadMessageHistory");
        communities::setChannelRule(*w.db, w.generalId,
                                    {RuleTarget::Member, {}, w.bob.id, {}, {Permission::ViewChannel}});
        // With ViewChannel rule set, the channel is hidden from bob and he gets 404 instead of
        // 403.
        QCOMPARE(w.client().get(path(w.generalId, messageId), w.bob.token).status, 404);
    }

    // Deleting the message removes its files (also when a reply keeps the message's row);
    // the sweep removes uploads no message used within a day, and only those.
    // Addresses come from the service's origin, never from the Host a client names: another
    // reader's client would fetch the file from there. Beyond loopback the origin must be given.
    void addressesIgnoreTheHostHeader()
    {
        World w = makeWorld();
        // The origin the service is expected to use: its loopback address and actual port.
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(w.service->port);
        const QByteArray body = R"({"fileName":"notes.pdf","contentType":"application/pdf","size":5})";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, w.service->port);
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // A hand-written request naming a foreign Host. Connection: close makes the service close
        // the socket once it has answered.
        socket.write("POST /api/channels/" + w.generalId.toUtf8() +
                     "/messages/attachments/upload-session HTTP/1.1\r\nHost: attacker.example:8080\r\n"
                     "Authorization: Bearer " +
                     w.alice.token +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                     "Content-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray answer;
        QDeadlineTimer deadline(10000);
        // The service answers on this thread: wait with its event loop running.
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            QTest::qWait(5);
            answer += socket.readAll();
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        const QJsonObject opened =
            QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        QCOMPARE(opened["uploadUrl"].toString(), origin + "/storage/attachments");
        const QString key = opened["objectKey"].toString();
        QCOMPARE(opened["publicUrl"].toString(), origin + "/storage/" + key);
        // A five-byte body, matching the announced size of 5.
        QCOMPARE(postForm(opened["uploadUrl"].toString(),
                          orderedFields(answer.mid(answer.indexOf("\r\n\r\n") + 4)), "hello"),
                 204);
        const HttpResult sent = w.send(w.alice, w.generalId, {World::ref(key)});
        // The address stored in the message also uses the service's origin.
        QCOMPARE(sent.json["attachments"][0]["url"].toString(), origin + "/storage/" + key);

        ServiceCore wide;
        QTemporaryDir dir;
        // Started on every address with fastOptions, the core refuses to start: it returns port 0
        // and names the missing public origin.
        QCOMPARE(wide.start(QHostAddress::Any, 0, dir.path(), fastOptions()), quint16(0));
        QVERIFY2(wide.errorString().contains("public origin"), qPrintable(wide.errorString()));
    }

    void removingFiles()
    {
        // The access address is taken before deletion, so the test can check that it stops working
        // afterwards.
        World w = makeWorld();
        const QString deleted = w.upload(w.alice, w.generalId, "one");
        const QString kept = w.upload(w.alice, w.generalId, "two");
        const QJsonObject message = w.send(w.alice, w.generalId, {World::ref(deleted)}).json;
        const QString url =
            w.client()
                .get(World::channel(w.generalId, "/messages/" + message["id"].toString() + "/attachments/" +
                                                     message["attachments"][0]["id"].toString() +
                                                     "/access-url"),
                     w.alice.token)
                .json["url"]
                .toString();
        // bob's reply points at the message, so the delete must remove the files even though the
        // message row is kept for the reply; the reply's own result is not checked.
        w.client().post(World::channel(w.generalId, "/messages"),
                        {{"content", "a reply"}, {"replyToMessageId", message["id"].toString()}},
                        w.bob.token);
        QCOMPARE(w.client()
                     .del(World::channel(w.generalId, "/messages/" + message["id"].toString()), w.alice.token)
                     .status,
                 204);
        QVERIFY(!QFile::exists(w.storedPath(deleted)));
        // The signature is still within its lifetime, so the 404 comes from the file being gone.
        QCOMPARE(w.fetch(url).status, 404);

        // kept is used by a message, so the sweep must leave it alone.
        QCOMPARE(w.send(w.alice, w.generalId, {World::ref(kept)}).status, 201);
        const QString unused = w.upload(w.alice, w.generalId, "three");
        // A session that is never posted.
        const QString fresh = w.session(w.alice, w.generalId, 4).json["objectKey"].toString();
        // The sweep returns how many entries it removed. Right away there are none, because
        // nothing is yet older than a day.
        QCOMPARE(w.service->core.sweepAttachments(), 0);
        // One day and one second ahead, unused and fresh are past the age limit.
        w.offset->store(24LL * 60 * 60 * 1000 + 1000);
        // Uploaded after the clock moved, so its age is near zero.
        const QString young = w.upload(w.alice, w.generalId, "four");
        QCOMPARE(w.service->core.sweepAttachments(), 2); // the unused upload and the session never posted
        QVERIFY(!QFile::exists(w.storedPath(unused)));
        QVERIFY(QFile::exists(w.storedPath(kept)));
        QVERIFY(QFile::exists(w.storedPath(young)));
        // Swept keys can no longer be sent, whether they were stored or only announced.
        QCOMPARE(w.send(w.alice, w.generalId, {World::ref(unused)}).code(),
                 "messages.attachment_upload_invalid");
        QCOMPARE(w.send(w.alice, w.generalId, {World::ref(fresh)}).code(),
                 "messages.attachment_upload_invalid");
        // The young upload survived the sweep and is still usable.
        QCOMPARE(w.send(w.alice, w.generalId, {World::ref(young)}).status, 201);
    }
};

// Runs the tests with a core application and its event loop but no GUI; the moc include supplies
// the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TstServiceAttachments)
#include "tst_service_attachments.moc"
