// The picked-file list and its limits, the rules of media types and sizes, the upload
// step (reuse of uploaded entries, the status and error of each entry), the presigned
// upload inside (through the host's real command) and outside the desktop host, saving,
// and the drop counter.

#include "PngBytes.h"
#include "attachments/AttachmentActions.h"
#include "attachments/AttachmentList.h"
#include "attachments/AttachmentRules.h"
#include "attachments/AttachmentUpload.h"
#include "attachments/DropTracker.h"
#include "attachments/StorageTransfer.h"
#include "attachments/ThumbnailProvider.h"
#include "bridge/HostBridge.h"
#include "commands/DesktopCommands.h"
#include "i18n/Localisation.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QNetworkAccessManager>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroSignal>

namespace {

// The declared size drives the limit checks, but the content is at most 64 'x' bytes, so a 25 MiB
// file costs nothing to build. file("b.JPG", 4) carries "xxxx", which uploadReusesUploaded
// compares later.
PickedFile file(const QString &name, qint64 size, const QString &type = {})
{
    return PickedFile{name, size, type, {}, QByteArray(int(std::min<qint64>(size, 64)), 'x')};
}

template <typename T> T await(QCoro::Task<T> task)
{
    // Blocks until the task finishes, running an event loop meanwhile so sockets and signals are
    // served.
    return QCoro::waitFor(std::move(task));
}

// Answers every request with a fixed status and keeps the bodies it got.
class StorageStub : public QObject
{
public:
    // The HTTP status sent back for every request; tests set it before the upload.
    int status = 204;
    QList<QByteArray> requests;

    StorageStub()
    {
        // Listens on a free localhost port; url() reports which one.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Each connection gets its own buffer, shared with the readyRead lambda so it
                // lives as long as the socket's handler.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // Nothing is answered until the blank line that ends the headers has arrived.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // The lowered copy makes the header-name match case-insensitive. The offset 15
                    // is the length of "content-length:". For "content-length: 7\r" the slice " 7"
                    // trims to 7.
                    const QByteArray head = buffer->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const qsizetype length =
                        at < 0 ? 0
                               : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    // Waits for the whole body as well: header bytes, the 4-byte separator and the
                    // declared length.
                    if (buffer->size() < end + 4 + length)
                        return;
                    // The full raw request, headers and body in their original case, is kept for
                    // the tests to search.
                    requests.append(*buffer);
                    // The reply has an empty body and closes the connection, so each upload makes
                    // its own connection.
                    socket->write("HTTP/1.1 " + QByteArray::number(status) +
                                  " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/bucket").arg(server.serverPort()); }

private:
    QTcpServer server;
};

// The host's commands as scripted answers.
struct ScriptedDesktop : HostCommands
{
    // Uploads are recorded in call order, which shows which entries a retry sent again.
    QStringList uploads; // file names
    QByteArray lastBytes;
    // File names that get an error outcome; all others succeed.
    QSet<QString> failing;
    // Returned as is for every save, so a test scripts cancelled, saved or failed by assigning it.
    CommandOutcome saveAnswer;
    QStringList opened;

    QCoro::Task<CommandOutcome> uploadPresignedPost(QString, QList<std::pair<QString, QString>>,
                                                    QString fileName, QByteArray bytes) override
    {
        uploads << fileName;
        lastBytes = bytes;
        if (failing.contains(fileName))
            co_return CommandOutcome{QStringLiteral("Dosya yüklenemedi (500)."), std::nullopt};
        co_return CommandOutcome{};
    }
    QCoro::Task<CommandOutcome> downloadAttachmentToPath(QString, QString) override { co_return saveAnswer; }
    QCoro::Task<CommandOutcome> openExternalUrl(QString url) override
    {
        opened << url;
        co_return CommandOutcome{};
    }
};

struct ScriptedSessions : AttachmentUploadTransport
{
    QList<UploadRequest> requests;
    std::optional<ApiError> refusal;
    // Every request is recorded. With a refusal set every session fails. Otherwise the key is
    // "key/" plus the file name. The URLs are never contacted, because these routes send uploads
    // to ScriptedDesktop.
    ApiTask<UploadSession> createSession(QString, UploadRequest upload) override
    {
        requests.append(upload);
        if (refusal)
            co_return ApiResult<UploadSession>::fail(*refusal);
        UploadSession session;
        session.uploadUrl = QStringLiteral("http://127.0.0.1:9/upload");
        session.objectKey = QStringLiteral("key/") + upload.fileName;
        session.publicUrl = QStringLiteral("http://127.0.0.1:9/public/") + upload.fileName;
        session.fields = {{QStringLiteral("key"), session.objectKey}};
        co_return ApiResult<UploadSession>::ok(session);
    }
};

} // namespace

class AttachmentsTest : public QObject
{
    Q_OBJECT

private slots:
    // Sets the i18n system locale once before all tests; several expectations come from
    // i18n::translate.
    void initTestCase() { i18n::setSystemLocale(QStringLiteral("en-US")); }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The units are 1024-based with one decimal: 1023 stays in bytes, and 1 048 575 is still
        // shown in KB as "1024.0 KB".
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a KB") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("just below a MB") << qint64(1'048'575) << "1024.0 KB";
        QTest::newRow("one MB") << qint64(1'048'576) << "1.0 MB";
        QTest::newRow("limit") << attachments::MaxFileBytes << "25.0 MB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The separator stays "." in a language that writes ",".
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
        QCOMPARE(attachments::formatSize(bytes), text);
        QLocale::setDefault(QLocale::c());
    }

    void mediaTypes_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        // The extension is matched without regard to case and only after the last dot. A trailing
        // dot or no extension gives application/octet-stream. A non-empty reported type wins over
        // the name.
        QTest::newRow("upper-case JPG") << ""
                                        << "photo.JPG"
                                        << "image/jpeg";
        QTest::newRow("jpeg") << ""
                              << "a.b.jpeg"
                              << "image/jpeg";
        QTest::newRow("png") << ""
                             << "x.png"
                             << "image/png";
        QTest::newRow("webp") << ""
                              << "x.webp"
                              << "image/webp";
        QTest::newRow("gif") << ""
                             << "x.Gif"
                             << "image/gif";
        QTest::newRow("pdf") << ""
                             << "report.pdf"
                             << "application/pdf";
        QTest::newRow("unknown") << ""
                                 << "notes.txt"
                                 << "application/octet-stream";
        QTest::newRow("no extension") << ""
                                      << "Makefile"
                                      << "application/octet-stream";
        QTest::newRow("trailing dot") << ""
                                      << "photo.jpg."
                                      << "application/octet-stream";
        QTest::newRow("reported wins") << "text/plain"
                                       << "x.png"
                                       << "text/plain";
    }
    void mediaTypes()
    {
        QFETCH(QString, reported);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(attachments::mediaType(reported, name), type);
    }

    // Limits: five files, names not blank, sizes 1..25 MiB; one toast per pick with the
    // count of rejected files, whatever the reason.
    void addFiles()
    {
        QStringList toasts;
        AttachmentList list([&](const QString &text) { toasts << text; });
        QAbstractItemModelTester tester(&list);
        // addFiles returns how many files it rejected; with none rejected no toast is shown.
        QCOMPARE(list.addFiles({file("a.txt", 1), file("b.txt", 2)}), 0);
        QVERIFY(toasts.isEmpty());
        // 7 more with 2 picked: the first 3 are taken, 4 refused.
        QList<PickedFile> seven;
        for (int i = 0; i < 7; ++i)
            seven << file(QStringLiteral("f%1.txt").arg(i), 10);
        // With 2 already picked and a limit of 5, f0 to f2 are taken and f3 to f6 refused, so the
        // last item is f2.
        QCOMPARE(list.addFiles(seven), 4);
        QCOMPARE(list.count(), 5);
        QCOMPARE(list.items().at(4).file.fileName, QStringLiteral("f2.txt"));
        QVERIFY(!list.canAddMoreAttachments());
        // One toast per call carries the count; its text names only the size limit, whatever the
        // reason.
        QCOMPARE(toasts, QStringList{"4 dosya eklenemedi. Dosya başına sınır 25 MB."});

        toasts.clear();
        list.clearAttachments();
        // A file of exactly MaxFileBytes is accepted and one byte more is rejected. With a count
        // of one the text uses words instead of a numeral.
        QCOMPARE(list.addFiles({file("exact.bin", attachments::MaxFileBytes),
                                file("over.bin", attachments::MaxFileBytes + 1)}),
                 1);
        QCOMPARE(toasts, QStringList{"Bir dosya eklenemedi. Dosya başına sınır 25 MB."});
        toasts.clear();
        // A zero size and a name that is only spaces are both rejected. The list then holds
        // exact.bin and ok.png, the new entry Pending.
        QCOMPARE(list.addFiles({file("empty.txt", 0), file("   ", 5), file("ok.png", 5, "image/png")}), 2);
        QCOMPARE(toasts, QStringList{"2 dosya eklenemedi. Dosya başına sınır 25 MB."});
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.items().at(1).status, AttachmentStatus::Pending);
        QVERIFY(list.items().at(0).id != list.items().at(1).id);

        const QString first = list.items().at(0).id;
        // Removal is by id, and find no longer returns it afterwards.
        list.removeAttachment(first);
        QCOMPARE(list.count(), 1);
        QVERIFY(!list.find(first));
    }

    // Picked from disk: name, size, type and the preview of images; a URL that is not a
    // local file is refused.
    void addUrls()
    {
        QTemporaryDir dir;
        QFile image(dir.filePath(QStringLiteral("shot.png")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        QImage(4, 4, QImage::Format_ARGB32).save(&image, "PNG");
        image.close();
        QStringList toasts;
        AttachmentList list([&](const QString &text) { toasts << text; });
        // The hook stands in for the file dialog: one local file and one remote URL.
        list.setPickHook([&] {
            return QList<QUrl>{QUrl::fromLocalFile(image.fileName()),
                               QUrl(QStringLiteral("https://x.test/a.png"))};
        });
        // Only the local file is added; the remote URL is refused with a single toast.
        list.pick();
        QCOMPARE(list.count(), 1);
        const AttachmentDraft &picked = list.items().at(0);
        QCOMPARE(picked.file.fileName, QStringLiteral("shot.png"));
        QCOMPARE(picked.sizeBytes, image.size());
        QCOMPARE(picked.file.mediaType, QStringLiteral("image/png"));
        // For images the preview points at the picked file itself.
        QCOMPARE(picked.previewUrl, QUrl::fromLocalFile(image.fileName()));
        QCOMPARE(toasts.size(), 1);
    }

    // The second upload fails: the first keeps its key and shows ready, the second shows
    // the fallback text; the retry uploads only the second and sends both in order.
    void uploadReusesUploaded()
    {
        AttachmentList list;
        QAbstractItemModelTester tester(&list);
        list.addFiles({file("a.txt", 3), file("b.JPG", 4)});
        ScriptedSessions sessions;
        ScriptedDesktop desktop;
        desktop.failing.insert(QStringLiteral("b.JPG"));
        // The route goes through host commands only (no network manager, no browser opener), so
        // every upload reaches ScriptedDesktop.
        const TransferRoute route{&desktop, nullptr, {}};

        ApiResult<QList<OutgoingAttachment>> first =
            await(uploadAttachments(&list, QStringLiteral("c1"), &sessions, route));
        QVERIFY(!first);
        // The result's error reads as the translated fallback, not the host's own "(500)" text,
        // and the failed entry shows the same text.
        QCOMPARE(i18n::errorText(first.error(), QStringLiteral("chat.uploadFailed")),
                 i18n::translate(QStringLiteral("chat.uploadFailed")));
        QCOMPARE(list.items().at(0).status, AttachmentStatus::Uploaded);
        QCOMPARE(list.items().at(0).objectKey, std::optional<QString>(QStringLiteral("key/a.txt")));
        QCOMPARE(list.items().at(1).status, AttachmentStatus::Error);
        QCOMPARE(list.items().at(1).error, i18n::translate(QStringLiteral("chat.uploadFailed")));
        // The session request gets its content type from the extension (.JPG becomes image/jpeg)
        // and the declared size.
        QCOMPARE(sessions.requests.at(1).contentType, QStringLiteral("image/jpeg"));
        QCOMPARE(sessions.requests.at(1).size, qint64(4));

        desktop.failing.clear();
        // a.txt is already Uploaded with its key, so the retry sends only b.JPG. Three host
        // uploads in total: two in the first run, one in the retry.
        ApiResult<QList<OutgoingAttachment>> retry =
            await(uploadAttachments(&list, QStringLiteral("c1"), &sessions, route));
        QVERIFY(retry);
        QCOMPARE(desktop.uploads, (QStringList{"a.txt", "b.JPG", "b.JPG"}));
        // The outgoing list keeps the list's order and includes the reused entry.
        QCOMPARE(retry.value().size(), 2);
        QCOMPARE(retry.value().at(0).objectKey, QStringLiteral("key/a.txt"));
        QCOMPARE(retry.value().at(1).fileName, QStringLiteral("b.JPG"));
        QCOMPARE(list.items().at(1).status, AttachmentStatus::Uploaded);
        QVERIFY(list.items().at(1).error.isEmpty());
        // The bytes sent are the file's content, "xxxx" from file().
        QCOMPARE(desktop.lastBytes, QByteArray(4, 'x'));
    }

    // A refused upload session: the entry shows the code's text.
    void sessionRefused()
    {
        AttachmentList list;
        list.addFiles({file("a.txt", 3)});
        ScriptedSessions sessions;
        // A 400 whose body names a code: the entry shows that code's text, and the host is never
        // asked to upload.
        sessions.refusal = ApiError::fromResponse(
            400, R"({"code":"messages.attachment_limit_exceeded","message":"too many"})");
        ScriptedDesktop desktop;
        QVERIFY(!await(
            uploadAttachments(&list, QStringLiteral("c1"), &sessions, TransferRoute{&desktop, nullptr, {}})));
        QCOMPARE(list.items().at(0).error,
                 *i18n::apiErrorText(QStringLiteral("messages.attachment_limit_exceeded")));
        QVERIFY(desktop.uploads.isEmpty());
    }

    // A multipart form with the fields in the session's order (not in name order) then the
    // file, without the host and through the host's real command; without the host the
    // status decides the text, through it every failure reads as no connection.
    void plainUpload_data()
    {
        // Without the host, 404 and 413 have their own texts, any other failure shows its code,
        // and 200 and 204 succeed. Through the host any failure gives the connection text.
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        const QString noConnection = QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı.");
        QTest::newRow("204") << false << 204 << QString();
        QTest::newRow("200") << false << 200 << QString();
        QTest::newRow("404") << false << 404 << "Dosya depolama alanı hazır değil.";
        QTest::newRow("413") << false << 413 << "Dosya boyutu izin verilen sınırı aşıyor.";
        QTest::newRow("403") << false << 403 << "Dosya yüklenemedi (403).";
        QTest::newRow("host 204") << true << 204 << QString();
        QTest::newRow("host 413") << true << 413 << noConnection;
    }
    void plainUpload()
    {
        QFETCH(bool, desktop);
        QFETCH(int, status);
        QFETCH(QString, failure);
        StorageStub storage;
        storage.status = status;
        QNetworkAccessManager network;
        HostBridge bridge;
        // The real host command is registered on the bridge and reached through
        // BridgeHostCommands, so "host" rows send a real request to the stub.
        bridge.registerCommand(desktop_commands::uploadPresignedPost());
        BridgeHostCommands host(&bridge);
        const TransferRoute route =
            desktop ? TransferRoute{&host, nullptr, {}} : TransferRoute{nullptr, &network, {}};
        UploadSession session;
        session.uploadUrl = storage.url();
        // The session's order is key, Content-Type, policy, while name order would put
        // Content-Type first; the form must keep the session's order.
        session.fields = {{QStringLiteral("key"), QStringLiteral("k/1")},
                          {QStringLiteral("Content-Type"), QStringLiteral("image/png")},
                          {QStringLiteral("policy"), QStringLiteral("p")}};
        const StorageFile stored{
            QStringLiteral("a.png"), QStringLiteral("image/png"), {}, QByteArray("PNGDATA")};
        const std::optional<QString> result = await(presignedUpload(route, session, stored));
        // An empty expected text stands for success (nullopt).
        QCOMPARE(result.value_or(QString()), failure);
        QCOMPARE(storage.requests.size(), 1);
        const QByteArray &body = storage.requests.at(0);
        const qsizetype key = body.indexOf("name=\"key\"");
        const qsizetype type = body.indexOf("name=\"Content-Type\"");
        const qsizetype policy = body.indexOf("name=\"policy\"");
        const qsizetype filePart = body.indexOf("name=\"file\"; filename=\"a.png\"");
        // The key part cannot be at offset 0 because a boundary line comes first. Each field must
        // come before the next, and all of them before the file part.
        QVERIFY(key > 0 && key < type && type < policy && policy < filePart);
        // The file's bytes follow its part header.
        QVERIFY(body.indexOf("PNGDATA") > filePart);
    }

    // No storage at the address, whatever the route: the connection text.
    void noConnection()
    {
        QNetworkAccessManager network;
        QTcpServer closed;
        // Borrowing a free port and closing it leaves an address where the connection is refused.
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        UploadSession session;
        session.uploadUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        const StorageFile stored{QStringLiteral("a.bin"), {}, {}, QByteArray("1")};
        const QString text = QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı.");
        QCOMPARE(await(presignedUpload(TransferRoute{nullptr, &network, {}}, session, stored)),
                 std::optional<QString>(text));
        ScriptedDesktop desktop;
        // The scripted host answers with its "(500)" text, yet presignedUpload still returns the
        // connection text.
        desktop.failing.insert(QStringLiteral("a.bin"));
        QCOMPARE(await(presignedUpload(TransferRoute{&desktop, nullptr, {}}, session, stored)),
                 std::optional<QString>(text));
    }

    // Saving: cancelled shows nothing, saved with a path "File saved", the browser
    // "Download started", a host failure its own text, a failed access URL the fallback.
    void save()
    {
        QStringList errors;
        QStringList successes;
        ScriptedDesktop desktop;
        bool accessFails = false;
        QList<QUrl> browsed;
        AttachmentActions::Services services;
        services.accessUrl = [&](QString, QString, QString attachmentId) -> ApiTask<QString> {
            if (accessFails)
                co_return ApiResult<QString>::fail(ApiError::fromResponse(500, {}));
            co_return ApiResult<QString>::ok(QStringLiteral("https://files.test/") + attachmentId);
        };
        services.route = TransferRoute{&desktop, nullptr, {}};
        services.toastError = [&](const QString &text) { errors << text; };
        services.toastSuccess = [&](const QString &text) { successes << text; };
        AttachmentActions actions(services);
        // desktop() is true because the route has host commands.
        QVERIFY(actions.desktop());

        // An empty outcome stands for a cancelled dialog: neither toast appears.
        desktop.saveAnswer = CommandOutcome{};
        QCoro::waitFor(actions.runSave("c", "m", "a1", "a.txt"));
        QVERIFY(errors.isEmpty() && successes.isEmpty());
        desktop.saveAnswer = CommandOutcome{std::nullopt, QStringLiteral("/tmp/a.txt")};
        QCoro::waitFor(actions.runSave("c", "m", "a1", "a.txt"));
        QCOMPARE(successes, QStringList{i18n::translate(QStringLiteral("chat.fileSaved"))});
        desktop.saveAnswer = CommandOutcome{QStringLiteral("Dosya diske yazılamadı."), std::nullopt};
        QCoro::waitFor(actions.runSave("c", "m", "a1", "a.txt"));
        QCOMPARE(errors, QStringList{"Dosya diske yazılamadı."});
        // The saving flag for a1 is cleared once the save ends, whether it succeeded or failed.
        QVERIFY(!actions.isSaving(QStringLiteral("a1")));
        accessFails = true;
        QCoro::waitFor(actions.runSave("c", "m", "a1", "a.txt"));
        // When the access URL fails, the fallback fileSaveFailed text is shown.
        QCOMPARE(errors.last(), i18n::translate(QStringLiteral("chat.fileSaveFailed")));

        accessFails = false;
        successes.clear();
        // A route with only a browser opener: saving opens the access URL and reports that the
        // download started.
        actions.setRoute(TransferRoute{nullptr, nullptr, [&](const QUrl &url) {
                                           browsed << url;
                                           return true;
                                       }});
        QVERIFY(!actions.desktop());
        QCoro::waitFor(actions.runSave("c", "m", "a2", "b.txt"));
        QCOMPARE(successes, QStringList{i18n::translate(QStringLiteral("chat.downloadStarted"))});
        QCOMPARE(browsed, QList<QUrl>{QUrl(QStringLiteral("https://files.test/a2"))});
    }

    void externalLinks()
    {
        ScriptedDesktop desktop;
        const TransferRoute route{&desktop, nullptr, {}};
        // Only http and https are opened; mailto and text that is not a URL get the same refusal.
        QCOMPARE(await(openExternalLink(route, QStringLiteral("mailto:a@b.test"))),
                 std::optional<QString>(QStringLiteral("Yalnızca http veya https bağlantıları açılabilir.")));
        QCOMPARE(await(openExternalLink(route, QStringLiteral("not a url"))),
                 std::optional<QString>(QStringLiteral("Yalnızca http veya https bağlantıları açılabilir.")));
        // The accepted URL reaches the host as given, space included, and success is nullopt.
        QCOMPARE(await(openExternalLink(route, QStringLiteral("https://example.test/a b"))), std::nullopt);
        QCOMPARE(desktop.opened, QStringList{"https://example.test/a b"});
        // An opener that returns false gives the pop-up-blocked text.
        const TransferRoute blocked{nullptr, nullptr, [](const QUrl &) { return false; }};
        QCOMPARE(await(openExternalLink(blocked, QStringLiteral("http://example.test/"))),
                 std::optional<QString>(
                     QStringLiteral("Bağlantı açılamadı. Tarayıcı açılır pencereleri engelliyor olabilir.")));
    }

    // Enter and leave of nested parts; only file drags count; a drop resets.
    void dropCounter()
    {
        DropTracker tracker;
        QSignalSpy shown(&tracker, &DropTracker::overlayShownChanged);
        // A drag without files does not count, so the overlay stays hidden.
        tracker.enter(false);
        QVERIFY(!tracker.overlayShown());
        tracker.enter(true);
        tracker.enter(true);
        // Enter and leave are counted by depth: after two enters and one leave the overlay is
        // still shown.
        tracker.leave(true);
        QVERIFY(tracker.overlayShown());
        tracker.leave(true);
        tracker.leave(true);
        QVERIFY(!tracker.overlayShown());
        QCOMPARE(tracker.depth(), 0);
        tracker.enter(true);
        tracker.reset();
        QVERIFY(!tracker.overlayShown());
        // Four changes: shown at the first file enter, hidden at the last leave, shown again, then
        // hidden by reset.
        QCOMPARE(shown.size(), 4);
    }

    // Thumbnails are scaled while decoded; the source names the attachment.
    void thumbnailDecode()
    {
        const QByteArray png = pngBytes({1200, 600}, Qt::red);
        const QImage small = ThumbnailProvider::decode(png, QSize(248, 150));
        // The aspect ratio is kept: 1200×600 limited by width 248 gives 248×124.
        QCOMPARE(small.size(), QSize(248, 124));
        // Bytes that do not decode give a null image.
        QVERIFY(ThumbnailProvider::decode("not an image", QSize(10, 10)).isNull());
        QVERIFY(ThumbnailProvider::sourceFor("c", "m", "a", "https://x/y?z=1")
                    .startsWith("image://attachments/c/m/a/"));
    }

    // Rows asking for a thumbnail on its way share one fetch and one decode; a row that
    // goes away does not take the thumbnail from the others; the cache keeps it at the
    // size asked for; a fetch that ends without bytes frees its thumbnail for a new try.
    void thumbnailSharedFetch()
    {
        const QByteArray png = pngBytes({1200, 600}, Qt::blue);

        // Each fetch stores its completion callback here unanswered; a test answers by calling it
        // with bytes.
        QList<std::function<void(QByteArray)>> fetches; // not yet answered
        int fetched = 0;
        auto source =
            std::make_unique<ThumbnailSource>([&](const QString &, const QString &, const QString &,
                                                  const QString &, std::function<void(QByteArray)> done) {
                ++fetched;
                fetches.append(std::move(done));
            });
        ThumbnailProvider provider(source.get());
        const QString id = ThumbnailProvider::sourceFor("c", "m", "a", "https://x/a.png")
                               .mid(int(qstrlen("image://attachments/")));
        const QSize box(248, 150);
        const auto imageOf = [](QQuickImageResponse *response) {
            // The factory is owned here and deleted after its image is taken; no factory gives a
            // null image.
            std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
            return factory ? factory->image() : QImage();
        };

        std::unique_ptr<QQuickImageResponse> gone(provider.requestImageResponse(id, box));
        std::unique_ptr<QQuickImageResponse> kept(provider.requestImageResponse(id, box));
        QSignalSpy keptDone(kept.get(), &QQuickImageResponse::finished);
        // Two requests for the same id and size start only one fetch.
        QTRY_COMPARE(fetched, 1);
        gone->cancel();
        gone.reset();
        // Answering after one response was cancelled and deleted still completes the other.
        fetches.takeFirst()(png);
        QTRY_COMPARE(keptDone.size(), 1);
        QCOMPARE(imageOf(kept.get()).size(), QSize(248, 124));

        // From the cache, at the size asked for; another size is a thumbnail of its own.
        std::unique_ptr<QQuickImageResponse> again(provider.requestImageResponse(id, box));
        QSignalSpy againDone(again.get(), &QQuickImageResponse::finished);
        QTRY_COMPARE(againDone.size(), 1);
        QCOMPARE(imageOf(again.get()).size(), QSize(248, 124));
        // The cached thumbnail is served without a new fetch; a different size starts a second
        // one.
        QCOMPARE(fetched, 1);
        std::unique_ptr<QQuickImageResponse> larger(provider.requestImageResponse(id, QSize(496, 300)));
        QTRY_COMPARE(fetched, 2);

        // A fetch dropped unanswered settles as missing, and a later request fetches again.
        fetches.removeFirst();
        QSignalSpy largerDone(larger.get(), &QQuickImageResponse::finished);
        QTRY_COMPARE(largerDone.size(), 1);
        QVERIFY(!larger->errorString().isEmpty());
        std::unique_ptr<QQuickImageResponse> retry(provider.requestImageResponse(id, QSize(496, 300)));
        // The failed fetch no longer blocks that size, so a new request fetches a third time.
        QTRY_COMPARE(fetched, 3);

        // The source going away answers whoever still waits.
        QSignalSpy retryDone(retry.get(), &QQuickImageResponse::finished);
        // The source goes first, then the callbacks it handed out; the waiting retry finishes with
        // an error.
        source.reset();
        fetches.clear();
        QTRY_COMPARE(retryDone.size(), 1);
        QVERIFY(!retry->errorString().isEmpty());
    }
};

QTEST_MAIN(AttachmentsTest)
#include "tst_attachments.moc"
