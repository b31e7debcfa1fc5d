// The chat timeline on screen with a channel of 1,000 messages that each carry an image
// (every fifth one a second file): the real ChatTimeline with its attachment blocks, in a
// window of the app's size, scrolled from the first message to the last by nearly a
// screen height per frame, twice: first while the thumbnails are fetched and decoded (on
// worker threads), then again once they are cached. Reports the time between frames, the
// busy part of each frame and the main thread's processor time per frame for both runs
// (goal: p99 under 16 ms once cached), the thumbnails fetched in each run (all of them,
// the distinct attachments, those asked for under another message's id) and the peak
// resident memory.
//
// The thumbnails' bytes come from memory after one turn of the event loop (standing for
// the access URL and the download); 24 distinct 1600x1000 JPEG images.

#include "FrameTiming.h"
#include "attachments/AttachmentActions.h"
#include "attachments/ThumbnailProvider.h"
#include "i18n/I18n.h"
#include "notifications/UnreadStore.h"
#include "startup/SceneGraphChoice.h"
#include "timeline/MessageStore.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineModel.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSet>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

constexpr int kMessages = 1000;
constexpr int kImages = 24;
const QString kChannel = QStringLiteral("c1");
// The window matches the app's size. kChatArea is where ChatTimeline sits inside it: origin (318,
// 92), size 710 × 628.
const QSize kWindow(1280, 800);
const QRect kChatArea(318, 92, 710, 628);

// Builds a UUID-shaped id with kind as the first group and n zero-padded to 12 digits as the last
// group. For example, idOf("0000000a", 7) ends in "000000000007". A message and its attachments
// share those last 12 digits.
QString idOf(const char *kind, int n)
{
    return QStringLiteral("%1-0000-4000-8000-%2").arg(QLatin1String(kind)).arg(n, 12, 10, QLatin1Char('0'));
}

QList<Message> makeChannel()
{
    QList<Message> out;
    for (int n = 0; n < kMessages; ++n) {
        Message m;
        m.id = idOf("0000000a", n);
        m.channelId = kChannel;
        // Authors rotate through seven ids and names by n % 7.
        m.authorId = idOf("0000000b", n % 7);
        m.authorDisplayName = QStringLiteral("Member %1").arg(n % 7 + 1);
        // Messages are 90 s apart from a fixed start and are stored as ISO text with milliseconds.
        m.createdAt =
            QDateTime::fromSecsSinceEpoch(1'700'000'000 + n * 90, Qt::UTC).toString(Qt::ISODateWithMs);
        // Messages whose n is divisible by 3 have no text, only attachments.
        m.content = n % 3 == 0 ? QString() : QStringLiteral("photos from the trip, number %1").arg(n);
        Attachment image;
        image.id = idOf("0000000c", n);
        image.fileName = QStringLiteral("IMG_%1.jpg").arg(4000 + n);
        image.sizeBytes = 2'400'000 + n;
        image.contentType = QStringLiteral("image/jpeg");
        image.isImage = true;
        image.url = QStringLiteral("https://storage.test/a/%1").arg(image.id);
        m.attachments.append(image);
        // Messages 0, 5, 10 and so on (200 of the 1,000) also carry a PDF.
        if (n % 5 == 0) {
            Attachment file;
            file.id = idOf("0000000d", n);
            file.fileName = QStringLiteral("notes-%1.pdf").arg(n);
            file.sizeBytes = 120'000;
            file.contentType = QStringLiteral("application/pdf");
            file.url = QStringLiteral("https://storage.test/a/%1").arg(file.id);
            m.attachments.append(file);
        }
        out.append(m);
    }
    return out;
}

// Serves the channel from memory. The first messages() call hands over the whole history and
// empties it, so later pages come back empty. context() always fails, and read-state updates and
// deletions succeed without further effect.
class LocalTransport : public MessageTransport
{
public:
    QList<Message> history;
    ApiTask<MessagePage> messages(QString, std::optional<QString>, int) override
    {
        MessagePage page;
        page.messages = std::exchange(history, {});
        co_return ApiResult<MessagePage>::ok(std::move(page));
    }
    ApiTask<MessageContext> context(QString, QString) override
    {
        co_return ApiResult<MessageContext>::fail(ApiError::transportFailure());
    }
    ApiTask<ReadState> updateReadState(QString channelId, QString lastReadMessageId) override
    {
        ReadState state;
        state.channelId = channelId;
        state.lastReadMessageId = lastReadMessageId;
        co_return ApiResult<ReadState>::ok(state);
    }
    ApiTask<void> deleteMessage(QString, QString) override { co_return ApiResult<void>::ok(); }
};

// Draws the n-th test image: a base hue spread evenly over 360° across the 24 images, plus 40
// squares whose positions and colours depend on n. It is encoded as JPEG at quality 85, so each
// image has distinct bytes.
QByteArray photo(int n)
{
    QImage image(1600, 1000, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(n * 360 / kImages, 160, 200));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i)
        painter.fillRect((i * 97 + n * 31) % 1500, (i * 53 + n * 17) % 900, 100, 100,
                         QColor::fromHsv((n * 40 + i * 9) % 360, 200, 120 + i * 3));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

void BM_AttachmentTimeline(benchmark::State &state)
{
    MessageStore store;
    UnreadStore unread;
    LocalTransport transport;
    TimelineController timeline(&store, &unread, &transport);
    TimelineModel rows(&store, &unread);
    // Keeps the row model on the same channel as the controller.
    QObject::connect(&timeline, &TimelineController::channelIdChanged, &rows,
                     [&] { rows.setChannelId(timeline.channelId()); });
    I18n i18n;

    std::vector<QByteArray> photos;
    for (int i = 0; i < kImages; ++i)
        photos.push_back(photo(i));
    std::atomic<int> fetched{0};
    std::atomic<int> mismatched{0}; // an attachment asked for under another message's id
    QSet<QString> fetchedIds;
    ThumbnailSource source([&](const QString &, const QString &messageId, const QString &attachmentId,
                               const QString &, std::function<void(QByteArray)> done) {
        ++fetched;
        fetchedIds.insert(attachmentId);
        // A message and its attachments end in the same 12 digits (see idOf). A request whose
        // message id ends differently was made under another message's id.
        if (messageId.right(12) != attachmentId.right(12))
            ++mismatched;
        // The image is chosen by a hash of the attachment id, so the same attachment gets the same
        // bytes on every fetch in a run.
        const QByteArray bytes = photos[std::size_t(qHash(attachmentId) % kImages)];
        // The bytes are captured by value, so the delayed callback does not depend on the photos
        // vector.
        QTimer::singleShot(0, [done = std::move(done), bytes] { done(bytes); });
    });
    AttachmentActions actions(AttachmentActions::Services{});

    QQuickWindow window;
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.resize(kWindow);
    window.setColor(QColor(QStringLiteral("#111214")));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine owns the provider. The source it reads from is declared earlier, so the source is
    // destroyed after the engine.
    engine.addImageProvider(QStringLiteral("attachments"), new ThumbnailProvider(&source));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Parlora.Timeline\nChatTimeline {}",
                      QUrl(QStringLiteral("qrc:/bench_attachments_render/View.qml")));
    // The controller, models and helpers are passed as initial properties, so ChatTimeline's
    // bindings see them from creation. The unique_ptr is declared after the engine, so the view is
    // deleted first.
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"timeline", QVariant::fromValue(&timeline)},
                                               {"rows", QVariant::fromValue(&rows)},
                                               {"store", QVariant::fromValue(&store)},
                                               {"i18n", QVariant::fromValue(&i18n)},
                                               {"attachmentActions", QVariant::fromValue(&actions)}}));
    auto *view = qobject_cast<QQuickItem *>(object.get());
    // A failed creation leaves no item, and the component's errors become the skip message.
    if (!view) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    view->setParentItem(window.contentItem());
    view->setPosition(kChatArea.topLeft());
    view->setSize(kChatArea.size());
    // The list is found by objectName. flick() drives it through its contentY, origin and margin
    // properties.
    QQuickItem *list = frametiming::findItem(view, QStringLiteral("timelineList"));

    // The history has to be set before openChannel(), because the transport's first messages()
    // call takes all of it.
    transport.history = makeChannel();
    timeline.openChannel(kChannel);
    window.show();
    // Thirty frames let the channel load and lay out before the row count is checked.
    frametiming::waitFrames(&window, 30);
    if (rows.rowCount() != kMessages) {
        state.SkipWithError("the channel did not open");
        return;
    }
    // The memory baseline is taken after opening. heap_delta_MiB compares the heap after both
    // scrolls against it.
    const frametiming::Memory opened = frametiming::memoryNow();
    // A negative step scrolls towards the end. At 90% of the list height, consecutive frames
    // overlap by a tenth of the view: a 628 px list gives a step of −565.2 px.
    const qreal step = -list->height() * 0.9; // downwards
    const auto toTop = [&] {
        // The ListView method is called through the meta-object, because list is only known as a
        // QQuickItem.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        frametiming::waitFrames(&window, 20);
    };

    toTop();
    frametiming::Flick cold;
    frametiming::Flick warm;
    for (auto _ : state) {
        // The cap of 100,000 frames is far above what 1,000 messages need, so the scroll ends by
        // reaching the end.
        cold = frametiming::flick(&window, list, step, 100000);
        frametiming::waitFrames(&window, 60); // the last thumbnails land
        // Snapshot of the fetch count after the first scroll. The second scroll's count is the
        // difference from it.
        const int fetchedCold = fetched.load();
        // Back to the first message, so the second scroll covers the same path with the thumbnails
        // already loaded.
        toTop();
        warm = frametiming::flick(&window, list, step, 100000);
        state.counters["fetched_cold"] = fetchedCold;
        state.counters["fetched_warm"] = fetched.load() - fetchedCold;
        state.counters["fetched_distinct"] = double(fetchedIds.size());
        state.counters["fetched_mismatched"] = mismatched.load();
    }
    // A few frames are allowed before the final memory reading.
    frametiming::waitFrames(&window, 5);
    const frametiming::Memory after = frametiming::memoryNow();
    cold.report(state, QStringLiteral("cold_"));
    warm.report(state, QStringLiteral("warm_"));
    state.counters["heap_delta_MiB"] = after.heapMiB - opened.heapMiB;
    state.counters["rss_peak_MiB"] = after.peakRssMiB;
    state.SetLabel(QStringLiteral("%1 scene graph, %2 platform, step %3 px, view %4x%5")
                       .arg(frametiming::backendName(&window), QGuiApplication::platformName())
                       .arg(-step)
                       .arg(list->width())
                       .arg(list->height())
                       .toStdString());
}

// One iteration, because each one already performs both full scrolls. Results are reported in
// seconds.
BENCHMARK(BM_AttachmentTimeline)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Falls back to offscreen rendering only when no platform is chosen and there is neither an
    // X11 nor a Wayland display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The scene graph choice, the platform and the style are all set before the application object
    // is constructed.
    applySceneGraphChoice();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Unrecognised command-line arguments end the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
