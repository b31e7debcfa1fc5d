// Attachments end to end: two signed-in clients in one process, each with its own window
// and a host bridge carrying the real desktop commands, against parlora-service on
// loopback with its object storage. The writer picks an image and a file through the
// picker hook and sends them; the reader's row shows the thumbnail (through an access
// URL) and the file row, and saving writes the same bytes where the save dialog's test
// answer points. A sixth file and a file over 25 MiB are refused with the Turkish
// toasts; a failed upload keeps the list, and the retry uploads only what failed. A send
// keeps its channel and its files while the user drops more or opens another channel.

#include "../../core/session/SessionFixture.h"
#include "../../shell/WindowedClient.h"
#include "PngBytes.h"
#include "api/MessageApi.h"
#include "api/ServerApi.h"
#include "attachments/AttachmentList.h"
#include "bridge/HostBridge.h"
#include "commands/DesktopCommands.h"
#include "composer/Composer.h"
#include "facilities/UrlOpener.h"
#include "i18n/Localisation.h"
#include "module/MessagingModule.h"
#include "realtime/ConnectionStore.h"
#include "servers/ServerActions.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "shell/ClientApp.h"
#include "shell/LinkOpenStore.h"
#include "shell/ToastStore.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineController.h"

#include <QImage>
#include <QMutex>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

// The save dialog's test answer: the path it was told to give.
struct AnsweringSaveDialog : SavePathAsker
{
    QString path;
    QStringList offered;
    SaveChoice askSavePath(const QString &suggestedName) override
    {
        offered << suggestedName;
        return path.isEmpty() ? SaveChoice{SaveChoice::Kind::Cancelled, {}}
                              : SaveChoice{SaveChoice::Kind::Chosen, path};
    }
};

// The browser's test stand-in: the addresses it was given to open.
struct RecordingBrowser : UrlOpener
{
    bool openUrl(const QString &url) override
    {
        const QMutexLocker lock(&mutex);
        opened << url;
        return true;
    }
    QStringList urls()
    {
        const QMutexLocker lock(&mutex);
        return opened;
    }
    QMutex mutex;
    QStringList opened;
};

struct Client : WindowedClient
{
    std::unique_ptr<HostBridge> host = std::make_unique<HostBridge>();
    std::shared_ptr<AnsweringSaveDialog> saveDialog = std::make_shared<AnsweringSaveDialog>();
    std::shared_ptr<std::atomic<int>> uploads = std::make_shared<std::atomic<int>>(0);
    // While set, each upload waits on its worker thread until the test lets it go.
    std::shared_ptr<std::atomic<bool>> holding = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<QSemaphore> held = std::make_shared<QSemaphore>();
    std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();

    Client()
    {
        desktop_commands::registerAll(*host, browser, saveDialog);
        // The real upload command, counted and held when the test asks for it.
        CommandSpec upload = desktop_commands::uploadPresignedPost();
        upload.handler = [inner = upload.handler, count = uploads, holding = holding,
                          held = held](const QJsonObject &args, const CommandContext &context) {
            ++*count;
            if (*holding)
                held->acquire();
            return inner(args, context);
        };
        host->registerCommand(upload);
    }
    ~Client() { letUploadsGo(); }
    void letUploadsGo() const
    {
        *holding = false;
        held->release(8);
    }

    ServersModule *servers() const { return app->servers(); }
    MessageStore *store() const { return app->messaging()->store(); }
    Composer *composer() const { return app->messaging()->composer(); }
    AttachmentList *picked() const { return composer()->attachments(); }
    // The first item of that name on screen.
    QQuickItem *item(const QString &name) const
    {
        return findItem(window->contentItem(),
                        [&name](QQuickItem *i) { return i->objectName() == name && i->isVisible(); });
    }
    QStringList toasts() const
    {
        QStringList out;
        for (const ToastStore::Toast &toast : app->toasts()->toasts())
            out << toast.message;
        return out;
    }
    void pick(const QStringList &paths) const
    {
        picked()->setPickHook([paths] {
            QList<QUrl> urls;
            for (const QString &path : paths)
                urls << QUrl::fromLocalFile(path);
            return urls;
        });
        click(item(QStringLiteral("attachButton")));
    }
    std::optional<Message> lastMessage(const QString &channelId) const
    {
        const int count = store()->count(channelId);
        return count > 0 ? store()->at(channelId, count - 1) : std::nullopt;
    }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class AttachmentsEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    Client m_writer, m_reader;
    QTemporaryDir m_dir;
    QString m_serverId;
    QString m_channelId;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        i18n::setSystemLocale(QStringLiteral("en-US"));
        QVERIFY(m_dir.isValid());
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        QVERIFY(m_writer.signIn(m_service->origin, QStringLiteral("writer"), m_writer.host.get()));
        QVERIFY(m_reader.signIn(m_service->origin, QStringLiteral("reader"), m_reader.host.get()));
        QVERIFY(m_writer.app->desktop());

        shareServer(m_writer, m_reader, QStringLiteral("Photos"), &m_serverId, &m_channelId);
    }

    void cleanupTestCase()
    {
        for (Client *client : {&m_writer, &m_reader})
            QVERIFY(client->close());
        m_service.reset();
    }

    // An image and a file: the reader sees the thumbnail and the file row, and saves the
    // file with the same bytes.
    void sendShowAndSave()
    {
        const QByteArray image = pngBytes({640, 400}, Qt::darkCyan);
        QByteArray notes;
        for (int i = 0; i < 70'000; ++i)
            notes.append(char(i * 7 % 256));
        QVERIFY(writeFile(path("view.png"), image));
        QVERIFY(writeFile(path("notes.bin"), notes));
        m_writer.pick({path("view.png"), path("notes.bin")});
        QTRY_COMPARE(m_writer.picked()->count(), 2);
        QVERIFY(m_writer.item(QStringLiteral("pickedAttachment")));
        m_writer.click(m_writer.item(QStringLiteral("sendButton")));
        QTRY_COMPARE(m_writer.picked()->count(), 0);
        QCOMPARE(m_writer.uploads->load(), 2);

        QTRY_VERIFY(m_reader.lastMessage(m_channelId) &&
                    m_reader.lastMessage(m_channelId)->attachments.size() == 2);
        const Message received = *m_reader.lastMessage(m_channelId);
        QCOMPARE(received.attachments.at(0).fileName, QStringLiteral("view.png"));
        QVERIFY(received.attachments.at(0).isImage);
        QCOMPARE(received.attachments.at(1).sizeBytes, qint64(notes.size()));

        // The thumbnail loads through the provider (access URL, then decoding off the GUI thread).
        QQuickItem *thumbnail = nullptr;
        QTRY_VERIFY((thumbnail = m_reader.item(QStringLiteral("thumbnail"))));
        QVERIFY(thumbnail->property("source").toString().startsWith(QLatin1String("image://attachments/")));
        QTRY_COMPARE_WITH_TIMEOUT(thumbnail->property("status").toInt(), 1 /* Image.Ready */, 15000);
        QCOMPARE(thumbnail->property("sourceSize").toSize().width() > 0, true);

        // The viewer: opened by the thumbnail's button, closed by Escape.
        m_reader.click(m_reader.item(QStringLiteral("imageAttachment")));
        QQuickItem *viewer = nullptr;
        QTRY_VERIFY((viewer = m_reader.item(QStringLiteral("viewerDialog"))));
        QCOMPARE(m_reader.item(QStringLiteral("viewerFileName"))->property("text").toString(),
                 QStringLiteral("view.png"));
        QVERIFY(m_reader.item(QStringLiteral("viewerCloseButton")));
        QTRY_VERIFY(m_reader.item(QStringLiteral("viewerImage"))
                        ->property("source")
                        .toString()
                        .startsWith(m_service->origin.toString()));
        QTest::keyClick(m_reader.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_reader.item(QStringLiteral("viewerDialog")));

        QQuickItem *save = m_reader.item(QStringLiteral("saveAttachmentButton"));
        QVERIFY(save);
        QCOMPARE(save->property("text").toString(), i18n::translate(QStringLiteral("common.save")));
        m_reader.saveDialog->path = path("saved.bin");
        m_reader.click(save);
        QTRY_VERIFY2(m_reader.toasts().contains(i18n::translate(QStringLiteral("chat.fileSaved"))),
                     qPrintable(m_reader.toasts().join(u'|') + QStringLiteral(" offered:") +
                                m_reader.saveDialog->offered.join(u',') + QStringLiteral(" enabled:") +
                                QString::number(save->isEnabled())));
        QCOMPARE(m_reader.saveDialog->offered, QStringList{"notes.bin"});
        QCOMPARE(readFile(path("saved.bin")), notes);

        // A cancelled dialog shows nothing.
        const int toastsBefore = int(m_reader.toasts().size());
        m_reader.saveDialog->path.clear();
        m_reader.click(save);
        QTRY_COMPARE(m_reader.saveDialog->offered.size(), 2);
        QTRY_VERIFY(save->isEnabled());
        QCOMPARE(m_reader.toasts().size(), toastsBefore);
    }

    // A link in another person's message asks before it leaves the app: the dialog shows the
    // address, Cancel opens nothing, and Open hands exactly that address to the host.
    void linkOpensAfterConfirmation()
    {
        const QString url = QStringLiteral("https://example.org/notes/7?part=2#end");
        ChannelMessageDraft draft;
        draft.content = url;
        const ApiResult<Message> sent = await(m_writer.app->api()->messages().send(m_channelId, draft));
        QVERIFY(sent);
        QTRY_VERIFY(m_reader.lastMessage(m_channelId) && m_reader.lastMessage(m_channelId)->id == sent->id);
        const auto row = [&] {
            return findItem(m_reader.window->contentItem(), [&](QQuickItem *i) {
                return i->isVisible() && i->property("messageId").toString() == sent->id;
            });
        };
        QTRY_VERIFY(row());
        QCOMPARE(row()->property("links").toStringList(), QStringList{url});
        // The link is the whole text: its middle is on the link.
        const auto clickLink = [&] {
            QQuickItem *content = findItem(row(), QStringLiteral("messageContent"));
            QVERIFY(content);
            const QPointF middle(content->property("contentWidth").toDouble() / 2,
                                 content->property("contentHeight").toDouble() / 2);
            QString hit;
            QVERIFY(QMetaObject::invokeMethod(content, "linkAt", Q_RETURN_ARG(QString, hit),
                                              Q_ARG(qreal, middle.x()), Q_ARG(qreal, middle.y())));
            QVERIFY2(!hit.isEmpty(), "no link under the click");
            m_reader.clickAt(content, middle);
        };

        clickLink();
        QVERIFY(!QTest::currentTestFailed());
        QQuickItem *shown = nullptr;
        QTRY_VERIFY((shown = m_reader.item(QStringLiteral("externalLinkUrl"))));
        QCOMPARE(shown->property("text").toString(), url);
        m_reader.click(m_reader.item(QStringLiteral("externalLinkCancel")));
        QTRY_VERIFY(!m_reader.item(QStringLiteral("externalLinkUrl")));
        QVERIFY(m_reader.app->links()->pendingLink().isNull());
        QCOMPARE(m_reader.browser->urls(), QStringList());

        clickLink();
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY((shown = m_reader.item(QStringLiteral("externalLinkUrl"))));
        QCOMPARE(shown->property("text").toString(), url);
        m_reader.click(m_reader.item(QStringLiteral("externalLinkOpen")));
        QTRY_COMPARE(m_reader.browser->urls(), QStringList{url});
        QTRY_VERIFY(!m_reader.item(QStringLiteral("externalLinkUrl")));
        QVERIFY(m_reader.app->links()->pendingLink().isNull());
    }

    // A sixth file, and a file over 25 MiB, are refused with the Turkish toasts.
    void limits()
    {
        QStringList five;
        for (int i = 0; i < 6; ++i) {
            const QString name = path(QStringLiteral("f%1.txt").arg(i));
            QVERIFY(writeFile(name, QByteArray("file ") + QByteArray::number(i)));
            five << name;
        }
        m_writer.pick(five);
        QTRY_COMPARE(m_writer.picked()->count(), 5);
        QTRY_VERIFY(
            m_writer.toasts().contains(QStringLiteral("Bir dosya eklenemedi. Dosya başına sınır 25 MB.")));
        QVERIFY(!m_writer.item(QStringLiteral("attachButton"))->isEnabled());
        m_writer.picked()->clearAttachments();

        QFile big(path("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(26 * 1024 * 1024));
        big.close();
        const int toastsBefore = int(m_writer.toasts().size());
        m_writer.pick({big.fileName()});
        QTRY_COMPARE(m_writer.toasts().size(), toastsBefore + 1);
        QCOMPARE(m_writer.toasts().constLast(),
                 QStringLiteral("Bir dosya eklenemedi. Dosya başına sınır 25 MB."));
        QCOMPARE(m_writer.picked()->count(), 0);
    }

    // The second file cannot be read when the send runs: the first stays uploaded, the
    // second shows the failure, the toast says so; the retry uploads only the second.
    void failedUploadIsRetried()
    {
        QVERIFY(writeFile(path("one.txt"), "first file"));
        QVERIFY(writeFile(path("two.txt"), "second file"));
        m_writer.pick({path("one.txt"), path("two.txt")});
        QTRY_COMPARE(m_writer.picked()->count(), 2);
        QVERIFY(QFile::remove(path("two.txt")));
        const int uploadsBefore = m_writer.uploads->load();
        m_writer.click(m_writer.item(QStringLiteral("sendButton")));
        const QString failed = i18n::translate(QStringLiteral("chat.uploadFailed"));
        QTRY_VERIFY(m_writer.toasts().contains(failed));
        QTRY_VERIFY(!m_writer.composer()->sending());
        QCOMPARE(m_writer.picked()->count(), 2);
        const AttachmentDraft first = m_writer.picked()->items().at(0);
        QCOMPARE(first.status, AttachmentStatus::Uploaded);
        QVERIFY(first.objectKey);
        QCOMPARE(m_writer.picked()->items().at(1).status, AttachmentStatus::Error);
        QCOMPARE(m_writer.picked()->items().at(1).error, failed);
        QCOMPARE(m_writer.uploads->load(), uploadsBefore + 1);

        QVERIFY(writeFile(path("two.txt"), "second file"));
        // The toasts so far stand over the composer's corner: they go first.
        const QList<ToastStore::Toast> shown = m_writer.app->toasts()->toasts();
        for (const ToastStore::Toast &toast : shown)
            m_writer.app->toasts()->remove(toast.id);
        m_writer.click(m_writer.item(QStringLiteral("sendButton")));
        QTRY_COMPARE(m_writer.picked()->count(), 0);
        QCOMPARE(m_writer.uploads->load(), uploadsBefore + 2);
        QTRY_VERIFY(
            m_reader.lastMessage(m_channelId) && m_reader.lastMessage(m_channelId)->attachments.size() == 2 &&
            m_reader.lastMessage(m_channelId)->attachments.at(1).fileName == QStringLiteral("two.txt"));
    }

    // While a send uploads, a file dropped on the panel waits for the next message; opening
    // another channel neither stops the send nor cuts its files: it reaches the channel it
    // started in with all of them, and the other channel starts empty.
    void sendKeepsItsChannelAndFiles()
    {
        const QString other = m_service->core.createChannel(m_serverId, QStringLiteral("elsewhere"));
        QVERIFY(!other.isEmpty());
        await(m_writer.servers()->navigation()->reloadServer(m_serverId));
        QTRY_VERIFY(m_writer.item(QStringLiteral("row_") + other));
        for (const char *name : {"h1.txt", "h2.txt", "h3.txt", "h4.txt"})
            QVERIFY(writeFile(path(QString::fromLatin1(name)), name));
        const auto lastNames = [this] {
            QStringList names;
            if (const std::optional<Message> last = m_reader.lastMessage(m_channelId))
                for (const Attachment &attachment : last->attachments)
                    names << attachment.fileName;
            return names;
        };

        // A drop during the send.
        m_writer.pick({path("h1.txt"), path("h2.txt")});
        QTRY_COMPARE(m_writer.picked()->count(), 2);
        int before = m_writer.uploads->load();
        *m_writer.holding = true;
        m_writer.click(m_writer.item(QStringLiteral("sendButton")));
        QTRY_COMPARE(m_writer.uploads->load(), before + 1);
        m_writer.picked()->addUrls({QUrl::fromLocalFile(path("h3.txt"))}); // as the drop zone does
        m_writer.letUploadsGo();
        QTRY_COMPARE(lastNames(), (QStringList{"h1.txt", "h2.txt"}));
        QTRY_VERIFY(!m_writer.composer()->sending());
        QCOMPARE(m_writer.picked()->count(), 1);
        QCOMPARE(m_writer.picked()->items().at(0).file.fileName, QStringLiteral("h3.txt"));

        // Another channel during the send.
        m_writer.picked()->addUrls({QUrl::fromLocalFile(path("h4.txt"))});
        m_writer.composer()->edit(QStringLiteral("on its way"), 10);
        before = m_writer.uploads->load();
        *m_writer.holding = true;
        m_writer.click(m_writer.item(QStringLiteral("sendButton")));
        QTRY_COMPARE(m_writer.uploads->load(), before + 1);
        m_writer.click(m_writer.item(QStringLiteral("row_") + other));
        QTRY_COMPARE(m_writer.app->messaging()->timeline()->channelId(), other);
        QCOMPARE(m_writer.composer()->text(), QString());
        QCOMPARE(m_writer.picked()->count(), 0);
        m_writer.letUploadsGo();
        QTRY_COMPARE(lastNames(), (QStringList{"h3.txt", "h4.txt"}));
        QCOMPARE(m_reader.lastMessage(m_channelId)->content, QStringLiteral("on its way"));
        QTRY_VERIFY(!m_writer.composer()->sending());
        QCOMPARE(m_writer.composer()->text(), QString());
        QCOMPARE(m_writer.picked()->count(), 0);
        QCOMPARE(m_writer.store()->count(other), 0);
        m_writer.click(m_writer.item(QStringLiteral("row_") + m_channelId));
        QTRY_COMPARE(m_writer.app->messaging()->timeline()->channelId(), m_channelId);
    }
};

QTEST_MAIN(AttachmentsEndToEndTest)
#include "tst_attachments_e2e.moc"
