// The host's commands for links, downloads and uploads, through the bridge as the client
// calls them: file-name cleaning and address checks as tables, uploads to the real service's
// object storage on loopback, downloads answered through the save-dialog hook, and every
// failure text.

#include "../service/ServiceClient.h"
#include "../service/TestDatabase.h"

#include "bridge/HostBridge.h"
#include "commands/DesktopCommands.h"
#include "facilities/UrlOpener.h"
#include "service/ServiceCore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

using namespace parlora::service;

namespace {

// Runs the event loop in 10 ms slices until the future finishes, so answers queued to this thread
// are delivered while the test waits.
BridgeResult wait(QFuture<BridgeResult> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

// Remembers what it was asked to open.
class RecordingOpener : public UrlOpener
{
public:
    // Records the address and reports success without opening anything; the mutex guards the list
    // against a call from another thread than the one that reads it.
    bool openUrl(const QString &url) override
    {
        const QMutexLocker lock(&mutex);
        opened.append(url);
        return true;
    }
    QMutex mutex;
    QStringList opened;
};

// Answers the save dialog as the test says.
class AnsweringDialog : public SavePathAsker
{
public:
    // Records each suggested name and returns whatever answer the test set last, with no dialog
    // shown.
    SaveChoice askSavePath(const QString &suggestedName) override
    {
        suggested.append(suggestedName);
        return answer;
    }
    SaveChoice answer;
    QStringList suggested;
};

// An HTTP server on loopback that keeps each whole request and answers with a fixed
// status and body; with `cutBody` it announces more body than it sends and hangs up.
class RecordingServer : public QTcpServer
{
public:
    // Each connection gets its own buffer, kept alive by the lambda, that grows until the blank
    // line after the headers and the announced body have both arrived; the request is then stored
    // once and answered. For example, with the blank line at offset 120 and Content-Length 7, the
    // request is complete at 120 + 4 + 7 = 131 bytes.
    RecordingServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    qsizetype length = 0;
                    // Lines are split on '\n', so each keeps its '\r', which trimmed() removes;
                    // the name is matched case-insensitively, and 15 is the length of
                    // "content-length:".
                    for (const QByteArray &line : buffer->first(headerEnd).split('\n')) {
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    // A request without Content-Length counts as complete at the blank line.
                    if (buffer->size() < headerEnd + 4 + length)
                        return;
                    requests.append(*buffer);
                    const QByteArray announced =
                        QByteArray::number(cutBody ? body.size() + 100 : body.size());
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                                  announced + "\r\nConnection: close\r\n\r\n" + body);
                    socket->flush();
                    // One answer per connection; "Connection: close" tells the client not to reuse
                    // the socket.
                    socket->disconnectFromHost();
                });
                // Each socket deletes itself once the peer is gone.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port; url() reads it back.
        listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    // Defaults to 204 with an empty body, a success with nothing to read.
    int status = 204;
    QByteArray body;
    bool cutBody = false;
    QList<QByteArray> requests;
};

// The service with alice in her own server; she opens upload sessions in its first channel.
struct Service
{
    // The libsodium minimum limits make password hashing cheap, so registration is fast. Port 0
    // lets start choose the port and return it. The access token from registration is sent with
    // each later call, and the first channel of the newly created server is where upload sessions
    // are opened.
    Service()
    {
        ServiceOptions options;
        options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
        options.liftWriteLimits();
        options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
        options.logRequests = false;
        port = core.start(QHostAddress::LocalHost, 0, dir.path(), database.apply(options));
        client = std::make_unique<ServiceClient>(port);
        const QJsonArray legal{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}},
                               QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}};
        token = client
                    ->post("/api/auth/register", {{"username", "alice"},
                                                  {"email", "alice@example.com"},
                                                  {"password", "correct horse"},
                                                  {"acceptedLegalDocuments", legal}})
                    .json["accessToken"]
                    .toString()
                    .toUtf8();
        const QString serverId =
            client->post("/api/servers", {{"name", "Guild"}}, token).json["id"].toString();
        channelId =
            client->get("/api/servers/" + serverId + "/channels", token).array().first()["id"].toString();
    }
    // The reply holds the uploadUrl, fields and objectKey that the tests below read; its size must
    // match the bytes later uploaded.
    QJsonObject session(qint64 size, const QString &contentType = QStringLiteral("application/pdf"))
    {
        return client
            ->post("/api/channels/" + channelId + "/messages/attachments/upload-session",
                   {{"fileName", "r.pdf"}, {"contentType", contentType}, {"size", double(size)}}, token)
            .json;
    }
    // Stored objects live under "objects/<key>" in the service's data folder, so tests can read
    // back exactly what was written.
    QString storedPath(const QString &key) const { return QDir(dir.path()).filePath("objects/" + key); }

    // Declared before core, so the database and folder are built before the service starts and
    // destroyed only after it.
    TestDatabase database;
    QTemporaryDir dir;
    ServiceCore core;
    quint16 port = 0;
    std::unique_ptr<ServiceClient> client;
    QByteArray token;
    QString channelId;
};

// Builds the command's JSON arguments from the session; the file bytes are passed separately
// beside them.
QJsonObject uploadArgs(const QJsonObject &session, const QString &fileName = QStringLiteral("r.pdf"))
{
    return {{"url", session["uploadUrl"]}, {"fields", session["fields"]}, {"fileName", fileName}};
}

} // namespace

class TstDesktopCommands : public QObject
{
    Q_OBJECT

private slots:
    // Skips every test when the TestDatabase reports a reason it cannot be used.
    void initTestCase()
    {
        if (const QString reason = TestDatabase::unavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void sanitizeFileName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept") << "rapor.pdf"
                              << "rapor.pdf";
        QTest::newRow("separators and dots around") << "  ..report:v2?.pdf  "
                                                    << "report_v2_.pdf";
        QTest::newRow("every replaced character") << "a\"b*c/d:e<f>g?h\\i|j"
                                                  << "a_b_c_d_e_f_g_h_i_j";
        QTest::newRow("a path stays one name") << "../../etc/passwd"
                                               << "_.._etc_passwd";
        QTest::newRow("control characters dropped") << QString("a\u0001b\u007fc\u0085d\ne") << "abcde";
        QTest::newRow("leading dash") << "--rm -rf.txt"
                                      << "rm -rf.txt";
        QTest::newRow("trailing dots and blanks") << "notes. . "
                                                  << "notes";
        QTest::newRow("only dots and blanks") << " . .. "
                                              << "parlora-ek";
        QTest::newRow("empty") << ""
                               << "parlora-ek";
        QTest::newRow("only controls") << QString("\u0001\u0002") << "parlora-ek";
        QTest::newRow("reserved name") << "con.txt"
                                       << "_con.txt";
        QTest::newRow("reserved, upper case") << "LPT9.log"
                                              << "_LPT9.log";
        QTest::newRow("reserved, mixed case, no extension") << "cOm1"
                                                            << "_cOm1";
        QTest::newRow("reserved NUL") << "Nul.tar"
                                      << "_Nul.tar";
        QTest::newRow("stem is con.tar") << "con.tar.gz"
                                         << "con.tar.gz";
        QTest::newRow("COM0 is no device") << "com0.txt"
                                           << "com0.txt";
        QTest::newRow("dotless i is not I") << "cın.txt"
                                            << "cın.txt";
        QTest::newRow("unicode kept") << "şubat raporu 📎.pdf"
                                      << "şubat raporu 📎.pdf";
    }

    void sanitizeFileName()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(desktop_commands::sanitizeFileName(input), expected);
    }

    // open_external_url: the address checks and the normalised form the opener gets.
    void openExternalUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("opened");
        QTest::newRow("normalised") << "HTTPS://Example.COM/a b?q=1"
                                    << ""
                                    << "https://example.com/a%20b?q=1";
        QTest::newRow("empty path becomes /") << "http://example.com"
                                              << ""
                                              << "http://example.com/";
        QTest::newRow("blanks and line breaks") << "  https://exa\nmple.com/x \t"
                                                << ""
                                                << "https://example.com/x";
        QTest::newRow("mailto") << "mailto:a@example.com"
                                << "Yalnızca http veya https bağlantıları açılabilir."
                                << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "Yalnızca http veya https bağlantıları açılabilir."
                              << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "Yalnızca http veya https bağlantıları açılabilir."
                                    << "";
        QTest::newRow("relative") << "/channels/1"
                                  << "Geçersiz bağlantı."
                                  << "";
        QTest::newRow("no host") << "https://"
                                 << "Geçersiz bağlantı."
                                 << "";
        QTest::newRow("empty") << ""
                               << "Geçersiz bağlantı."
                               << "";
        QTest::newRow("text") << "not a link"
                              << "Geçersiz bağlantı."
                              << "";
    }

    void openExternalUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, failure);
        QFETCH(QString, opened);
        // Each row gets a fresh bridge with a recording opener and no save dialog; the opener must
        // be called once with the normalised form on success and never on refusal.
        HostBridge bridge;
        auto opener = std::make_shared<RecordingOpener>();
        desktop_commands::registerAll(bridge, opener, nullptr);
        const BridgeResult result = wait(bridge.invoke("open_external_url", {{"url", input}}));
        QCOMPARE(result.ok, failure.isEmpty());
        QCOMPARE(result.error, failure);
        QCOMPARE(opener->opened, opened.isEmpty() ? QStringList() : QStringList{opened});
        if (result.ok)
            QVERIFY(result.value.isNull());
    }

    // The system opener starts the platform's program detached; a program that cannot be
    // started gives the browser text.
    void systemOpener()
    {
        // "true" starts and exits at once, so the launch counts as success; a program that cannot
        // start gives the browser failure text.
        HostBridge bridge;
        desktop_commands::registerAll(bridge, std::make_shared<SystemUrlOpener>("true"), nullptr);
        QVERIFY(wait(bridge.invoke("open_external_url", {{"url", "https://example.com"}})).ok);
        // Registering again on the same bridge makes the next call use the new opener.
        desktop_commands::registerAll(bridge, std::make_shared<SystemUrlOpener>("/nonexistent/opener"),
                                      nullptr);
        QCOMPARE(wait(bridge.invoke("open_external_url", {{"url", "https://example.com"}})).error,
                 "Varsayılan tarayıcı başlatılamadı.");
        // The test expects xdg-open as the platform program.
        QCOMPARE(SystemUrlOpener::platformProgram(), "xdg-open");
    }

    // The bytes cross the bridge beside the JSON; the service stores them exactly and a send
    // takes the key.
    void uploadToTheService()
    {
        // 300000 bytes made by (i*31) ^ (i>>8), so a dropped, repeated or reordered byte changes
        // the stored file; the session asks for exactly that size.
        Service service;
        QByteArray bytes(300000, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 31) ^ (i >> 8));
        const QJsonObject session = service.session(bytes.size());
        HostBridge bridge;
        desktop_commands::registerAll(bridge, nullptr, nullptr);
        const BridgeResult result =
            wait(bridge.invoke("upload_presigned_post", uploadArgs(session), {{"fileBytes", bytes}}));
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.value.isNull());
        QFile stored(service.storedPath(session["objectKey"].toString()));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
        // The service accepts a message that attaches the uploaded object by its key, answering
        // 201.
        const HttpResult sent = service.client->post(
            "/api/channels/" + service.channelId + "/messages",
            {{"content", "file"},
             {"attachments",
              QJsonArray{QJsonObject{{"objectKey", session["objectKey"]}, {"fileName", "r.pdf"}}}}},
            service.token);
        QCOMPARE(sent.status, 201);

        // The JSON list form still works for small files.
        const QJsonObject small = service.session(3);
        // The bytes go inside the JSON as a number list; 1, 2, 255 must be stored as those three
        // bytes.
        QJsonObject args = uploadArgs(small);
        args["fileBytes"] = QJsonArray{1, 2, 255};
        QVERIFY(wait(bridge.invoke("upload_presigned_post", args)).ok);
        QFile smallFile(service.storedPath(small["objectKey"].toString()));
        QVERIFY(smallFile.open(QIODevice::ReadOnly));
        QCOMPARE(smallFile.readAll(), QByteArray("\x01\x02\xff", 3));
    }

    // What the service refuses, as the host reports it.
    void uploadFailures()
    {
        // One 10-byte session; each case changes a single thing and must leave the session usable,
        // as the last call, a plain upload that still succeeds, shows.
        Service service;
        HostBridge bridge;
        desktop_commands::registerAll(bridge, nullptr, nullptr);
        const auto upload = [&](const QJsonObject &args, const QByteArray &bytes) {
            return wait(bridge.invoke("upload_presigned_post", args, {{"fileBytes", bytes}})).error;
        };
        const QJsonObject session = service.session(10);

        // 11 bytes against a 10-byte session gives the size-limit text.
        QCOMPARE(upload(uploadArgs(session), QByteArray(11, 'x')),
                 "Dosya boyutu izin verilen sınırı aşıyor.");
        QJsonObject tampered = uploadArgs(session);
        QJsonObject fields = session["fields"].toObject();
        // The key of a second session swapped into the fields is refused by the service with 403,
        // which the host reports with the number.
        fields["key"] = service.session(10)["objectKey"];
        tampered["fields"] = fields;
        QCOMPARE(upload(tampered, QByteArray(10, 'x')), "Dosya yüklenemedi (403).");
        QJsonObject missing = uploadArgs(session);
        // A path on the service that is not the storage endpoint gives the storage-not-ready text.
        missing["url"] = QStringLiteral("http://127.0.0.1:%1/storage/elsewhere").arg(service.port);
        QCOMPARE(upload(missing, QByteArray(10, 'x')), "Dosya depolama alanı hazır değil.");
        QJsonObject badType = uploadArgs(session);
        fields = session["fields"].toObject();
        // A CR LF inside the Content-Type field is refused before anything is sent.
        fields["Content-Type"] = "text/plain\r\nX-Injected: 1";
        badType["fields"] = fields;
        QCOMPARE(upload(badType, QByteArray(10, 'x')), "Dosya türü yükleme isteğine eklenemedi.");
        QJsonObject ftp = uploadArgs(session);
        ftp["url"] = "ftp://127.0.0.1/storage";
        QCOMPARE(upload(ftp, QByteArray(10, 'x')),
                 "Yalnızca http veya https yükleme bağlantıları desteklenir.");
        QJsonObject relative = uploadArgs(session);
        relative["url"] = "storage/attachments";
        QCOMPARE(upload(relative, QByteArray(10, 'x')), "Geçersiz yükleme bağlantısı.");
        // Nobody listening.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        QJsonObject refused = uploadArgs(session);
        refused["url"] = QStringLiteral("http://127.0.0.1:%1/storage/attachments").arg(port);
        QCOMPARE(upload(refused, QByteArray(10, 'x')),
                 "Dosya depolama servisine güvenli bağlantı kurulamadı.");
        // After all that the session still takes its file.
        QCOMPARE(upload(uploadArgs(session), QByteArray(10, 'x')), QString());
    }

    // The form as it goes out: fields in the order given, the media type on the file part
    // only when a field names one, the file last under "file" with a name that cannot break
    // the header; any 2xx is success, other statuses carry their number.
    void uploadForm()
    {
        // The fieldOrder list fixes the order of the form parts, here key, content-type, policy,
        // with the file last. A quote, CR and LF in the file name are percent-encoded (%22,
        // %0D%0A), so no new header line appears. The "content-type" field also becomes the file
        // part's Content-Type.
        RecordingServer server;
        HostBridge bridge;
        desktop_commands::registerAll(bridge, nullptr, nullptr);
        QJsonObject args{
            {"url", server.url("/bucket")},
            {"fields", QJsonObject{{"key", "k1"}, {"policy", "p"}, {"content-type", "image/png"}}},
            {"fieldOrder", QJsonArray{"key", "content-type", "policy"}},
            {"fileName", "a\"b\r\nX: y.png"}};
        QVERIFY(
            wait(bridge.invoke("upload_presigned_post", args, {{"fileBytes", QByteArray("PNGDATA")}})).ok);
        QCOMPARE(server.requests.size(), 1);
        const QByteArray request = server.requests.first();
        const qsizetype key = request.indexOf("name=\"key\"");
        const qsizetype type = request.indexOf("name=\"content-type\"");
        const qsizetype policy = request.indexOf("name=\"policy\"");
        const qsizetype file = request.indexOf("name=\"file\"; filename=\"a%22b%0D%0AX: y.png\"");
        QVERIFY(key > 0 && key < type && type < policy && policy < file);
        QVERIFY(request.indexOf("Content-Type: image/png", file) > file);
        QVERIFY(!request.contains("\r\nX: y.png"));

        // Without fieldOrder and without a content-type field the file part carries no
        // Content-Type header; a 403 answer is reported with its number, and 200 counts as success
        // like the default 204.
        args["fields"] = QJsonObject{{"key", "k2"}};
        args.remove("fieldOrder");
        server.status = 403;
        QCOMPARE(wait(bridge.invoke("upload_presigned_post", args, {{"fileBytes", QByteArray("x")}})).error,
                 "Dosya yüklenemedi (403).");
        const QByteArray plain = server.requests.last();
        QVERIFY(!plain.mid(plain.indexOf("name=\"file\"")).contains("Content-Type"));
        server.status = 200;
        QVERIFY(wait(bridge.invoke("upload_presigned_post", args, {{"fileBytes", QByteArray("x")}})).ok);
    }

    // A download answered through the dialog hook writes exactly the stored bytes.
    void downloadFromTheService()
    {
        // Uploads a 200009-byte file, attaches it to a message and fetches its access address from
        // the service, so the download reads through the service's own signed link.
        Service service;
        const QByteArray bytes = QByteArray("%PDF-1.4 ") + QByteArray(200000, '\xfe');
        const QJsonObject session = service.session(bytes.size());
        HostBridge bridge;
        desktop_commands::registerAll(bridge, nullptr, nullptr);
        QVERIFY(wait(bridge.invoke("upload_presigned_post", uploadArgs(session), {{"fileBytes", bytes}})).ok);
        const QJsonObject message =
            service.client
                ->post("/api/channels/" + service.channelId + "/messages",
                       {{"attachments", QJsonArray{QJsonObject{{"objectKey", session["objectKey"]},
                                                               {"fileName", "r.pdf"}}}}},
                       service.token)
                .json;
        const QString url =
            service.client
                ->get("/api/channels/" + service.channelId + "/messages/" + message["id"].toString() +
                          "/attachments/" + message["attachments"][0]["id"].toString() + "/access-url",
                      service.token)
                .json["url"]
                .toString();

        QTemporaryDir target;
        auto dialog = std::make_shared<AnsweringDialog>();
        // The dialog is offered the cleaned name: "  ../r:1.pdf " is trimmed to "../r:1.pdf",
        // becomes ".._r_1.pdf", then loses its leading dots to give "_r_1.pdf". The command
        // returns the chosen path.
        dialog->answer = {SaveChoice::Kind::Chosen, target.filePath("saved.pdf")};
        desktop_commands::registerAll(bridge, nullptr, dialog);
        const BridgeResult saved =
            wait(bridge.invoke("download_attachment_to_path", {{"url", url}, {"fileName", "  ../r:1.pdf "}}));
        QVERIFY2(saved.ok, qPrintable(saved.error));
        QCOMPARE(saved.value.toString(), target.filePath("saved.pdf"));
        QCOMPARE(dialog->suggested, QStringList{"_r_1.pdf"});
        QFile file(target.filePath("saved.pdf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);

        // An address that no longer holds is a failed download, and nothing is written.
        QString expired = url;
        // Inserting a 0 after "signature=" spoils the signature, so the service refuses it; the
        // download fails and nothing is written.
        expired.replace("signature=", "signature=0");
        dialog->answer.path = target.filePath("second.pdf");
        QCOMPARE(wait(bridge.invoke("download_attachment_to_path", {{"url", expired}, {"fileName", "r.pdf"}}))
                     .error,
                 "Dosya indirilemedi.");
        QVERIFY(!QFile::exists(target.filePath("second.pdf")));
        // A chosen path in a folder that does not exist fails at writing, after a good fetch.
        dialog->answer.path = target.filePath("missing/folder/r.pdf");
        QCOMPARE(
            wait(bridge.invoke("download_attachment_to_path", {{"url", url}, {"fileName", "r.pdf"}})).error,
            "Dosya diske yazılamadı.");
    }

    // Cancelling asks nothing of the network; the other failures in their order.
    void downloadFailures()
    {
        // The server answers 200 with "partial" unless a case changes it.
        RecordingServer server;
        server.status = 200;
        server.body = "partial";
        HostBridge bridge;
        auto dialog = std::make_shared<AnsweringDialog>();
        desktop_commands::registerAll(bridge, nullptr, dialog);
        const auto download = [&](const QString &url) {
            return wait(bridge.invoke("download_attachment_to_path", {{"url", url}, {"fileName", "f.txt"}}));
        };
        // A cancelled dialog is a success with a null value, and no request reaches the server.
        dialog->answer = {SaveChoice::Kind::Cancelled, {}};
        const BridgeResult cancelled = download(server.url());
        QVERIFY(cancelled.ok);
        QVERIFY(cancelled.value.isNull());
        QCOMPARE(server.requests.size(), 0);

        // Both addresses are refused before the dialog; the single suggestion so far is from the
        // cancelled call.
        QCOMPARE(download("no link").error, "Geçersiz dosya bağlantısı.");
        QCOMPARE(download("ftp://example.com/f").error, "Yalnızca http veya https dosyaları indirilebilir.");
        QCOMPARE(dialog->suggested.size(), 1); // refused addresses never reach the dialog
        // A dialog that fails gives the dialog failure text, before any request is made.
        dialog->answer = {SaveChoice::Kind::Failed, {}};
        QCOMPARE(download(server.url()).error, "Kaydetme penceresi açılamadı.");

        QTemporaryDir target;
        dialog->answer = {SaveChoice::Kind::Chosen, target.filePath("f.txt")};
        // A 500 answer fails the download.
        server.status = 500;
        QCOMPARE(download(server.url()).error, "Dosya indirilemedi.");
        server.status = 200;
        // A body shorter than announced gives the read failure text and leaves no file at the
        // chosen path.
        server.cutBody = true;
        QCOMPARE(download(server.url()).error, "Dosya verisi okunamadı.");
        QVERIFY(!QFile::exists(target.filePath("f.txt")));
        server.cutBody = false;
        QVERIFY(download(server.url()).ok);

        // Without a widget application the system dialog cannot be shown.
        desktop_commands::registerAll(bridge, nullptr, std::make_shared<SystemSaveDialog>());
        QCOMPARE(download(server.url()).error, "Kaydetme penceresi açılamadı.");
    }
};

// Runs the tests under a QCoreApplication, which is why the system save dialog cannot be shown.
QTEST_GUILESS_MAIN(TstDesktopCommands)
#include "tst_desktop_commands.moc"
