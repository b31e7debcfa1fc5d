// A burst of 1,000 NewMessage events into the open channel: the hub's dispatch table, the
// message store, the timeline rows and the real ChatTimeline in a window of the app's size,
// at the bottom of a channel of 50 messages. The events arrive as the hub connection hands
// them over: a read of the socket holds a number of them (the argument: 50 per read, or all
// 1,000 in one read), and the window may draw between reads. Reports the time from the
// first event until the model holds every message and a frame showing them was swapped
// (goal: under 100 ms), the longest frame interval during the burst and the longest read
// (goal: no frame longer than 50 ms).

#include "i18n/I18n.h"
#include "notifications/UnreadStore.h"
#include "realtime/RealtimeDispatch.h"
#include "startup/SceneGraphChoice.h"
#include "timeline/MessageStore.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineEvents.h"
#include "timeline/TimelineModel.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// kHistory is what the opening page returns and kBurst is the number of events; the completion
// check expects kHistory + kBurst rows.
constexpr int kHistory = 50;
constexpr int kBurst = 1000;
const QString kChannel = QStringLiteral("c1");
const QSize kWindow(1280, 800);
// The timeline's place in the 1280 by 800 window: its top-left corner at (318, 92), 710 wide and
// 628 tall.
const QRect kChatArea(318, 92, 710, 628);

// The id is zero-padded to six digits, so ids compare as text in the order of n (m-000049 before
// m-000050). createdAt is n seconds past a fixed second. The content gets 4 + n % 20 extra words,
// from 4 at n = 0 up to 23 at n = 19, so row texts vary in length.
QJsonObject messageJson(int n)
{
    const QString author = QStringLiteral("author-%1").arg(n % 7);
    QString content = QStringLiteral("message %1:").arg(n);
    for (int w = 0; w < 4 + n % 20; ++w)
        content += QStringLiteral(" word%1").arg((n * 31 + w) % 97);
    return QJsonObject{
        {"id", QStringLiteral("m-%1").arg(n, 6, 10, QLatin1Char('0'))},
        {"channelId", kChannel},
        {"authorId", author},
        {"authorDisplayName", QStringLiteral("Author %1").arg(n % 7)},
        {"authorAvatarUrl", QJsonValue()},
        {"content", content},
        {"createdAt", QDateTime::fromSecsSinceEpoch(1'700'000'000 + n, Qt::UTC).toString(Qt::ISODateWithMs)},
        {"editedAt", QJsonValue()},
        {"pinnedAt", QJsonValue()},
        {"isDeleted", false},
        {"replyTo", QJsonValue()},
        {"linkPreview", QJsonValue()},
        {"attachments", QJsonArray()},
        {"reactions", QJsonArray()}};
}

// The channel's opening page, answered in process.
class LocalTransport : public MessageTransport
{
public:
    // Any request for messages, whatever its channel or arguments, returns messages 0 to 49, with
    // oldestId set to the first of them, m-000000.
    ApiTask<MessagePage> messages(QString, std::optional<QString>, int) override
    {
        MessagePage page;
        for (int n = 0; n < kHistory; ++n)
            page.messages.append(*Message::fromJson(messageJson(n)));
        page.oldestId = page.messages.first().id;
        co_return ApiResult<MessagePage>::ok(std::move(page));
    }
    // Context lookups always fail with a transport error. updateReadState echoes the ids it was
    // given, and deleteMessage always succeeds.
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

// Same as the frame wait in the conversations bench, but the timeout is 10 seconds.
void waitFrames(QQuickWindow *window, int frames)
{
    QEventLoop loop;
    int left = frames;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (--left <= 0)
            loop.quit();
        else
            window->update();
    });
    window->update();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
}

void BM_NewMessageBurst(benchmark::State &state)
{
    // The number of events dispatched in one read: 50 or 1000, as registered below.
    const int perRead = int(state.range(0));
    double totalMs = 0, worstFrame = 0, worstRead = 0;
    int complete = 0;
    for (auto _ : state) {
        // Everything is rebuilt for each iteration, the window included, so each burst starts on a
        // channel of exactly kHistory messages.
        MessageStore store;
        UnreadStore unread;
        LocalTransport transport;
        TimelineController timeline(&store, &unread, &transport);
        TimelineModel rows(&store, &unread);
        // This connection makes the model follow the controller's channel, so openChannel below
        // also points the rows at c1.
        QObject::connect(&timeline, &TimelineController::channelIdChanged, &rows,
                         [&] { rows.setChannelId(timeline.channelId()); });
        TimelineRowContext context;
        context.currentUserId = [] { return QStringLiteral("me"); };
        rows.setContext(context);
        TimelineEvents sink(&store);
        RealtimeDispatch dispatch;
        // The events sink wraps the same store the model reads, so dispatched messages reach the
        // rows through the store.
        dispatch.attachMessages(&sink, &sink);
        dispatch.attachUnread(&unread);
        dispatch.setCurrentUser([] { return QStringLiteral("me"); });
        I18n i18n;

        QQuickWindow window;
        window.setFlags(Qt::Window | Qt::FramelessWindowHint);
        window.resize(kWindow);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Parlora.Timeline\nChatTimeline {}",
                          QUrl(QStringLiteral("qrc:/bench_message_burst/View.qml")));
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{"timeline", QVariant::fromValue(&timeline)},
                                                   {"rows", QVariant::fromValue(&rows)},
                                                   {"store", QVariant::fromValue(&store)},
                                                   {"i18n", QVariant::fromValue(&i18n)}}));
        auto *view = qobject_cast<QQuickItem *>(object.get());
        if (!view) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        view->setParentItem(window.contentItem());
        view->setPosition(kChatArea.topLeft());
        view->setSize(kChatArea.size());
        // The channel is opened before the window shows. The 20 frames give the page time to
        // arrive and the view time to settle, after which exactly kHistory rows must be present.
        timeline.openChannel(kChannel);
        window.show();
        waitFrames(&window, 20);
        if (rows.rowCount() != kHistory) {
            state.SkipWithError("the channel did not open");
            return;
        }

        // Each event is a one-element array holding one message. The numbers continue after the
        // history, m-000050 through m-001049, and all of them are built before the clock starts.
        std::vector<QJsonArray> events;
        events.reserve(kBurst);
        for (int n = 0; n < kBurst; ++n)
            events.push_back(QJsonArray{messageJson(kHistory + n)});

        QElapsedTimer clock;
        QEventLoop loop;
        qint64 lastSwap = -1, done = -1;
        double longestFrame = 0, longestRead = 0;
        int next = 0;
        bool allIn = false;
        // Each swap updates the longest gap between swaps, in milliseconds. Once allIn is set, the
        // next swap records the completion time and ends the loop.
        const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (lastSwap >= 0)
                longestFrame = std::max(longestFrame, double(now - lastSwap) / 1e6);
            lastSwap = now;
            if (allIn) {
                done = now;
                loop.quit();
            }
        });
        // One read of the socket: its events one after the other, then back to the loop.
        std::function<void()> read = [&] {
            // One read dispatches up to perRead events in a row. With 50 per read, the 1,000
            // events take 20 reads, each queued by a zero timer so the loop can draw in between;
            // with 1000 it is a single read.
            const qint64 start = clock.nsecsElapsed();
            for (int i = 0; i < perRead && next < kBurst; ++i, ++next)
                dispatch.dispatch(QStringLiteral("NewMessage"), events[std::size_t(next)]);
            longestRead = std::max(longestRead, double(clock.nsecsElapsed() - start) / 1e6);
            // After the last read, allIn becomes true only if all 1,050 rows are in, and a frame
            // is then requested. If the count falls short, done is never set and the 20-second
            // timer ends the loop.
            if (next < kBurst) {
                QTimer::singleShot(0, &loop, read);
            } else {
                allIn = rows.rowCount() == kHistory + kBurst;
                window.update();
            }
        };
        clock.start();
        // lastSwap starts at 0 rather than -1, so the first frame's interval is measured from the
        // start of the burst.
        lastSwap = 0;
        QTimer::singleShot(0, &loop, read);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(swapped);
        if (done < 0) {
            state.SkipWithError("the burst was not shown");
            return;
        }
        ++complete;
        // done is in nanoseconds since clock.start(), taken just before the first read is queued.
        totalMs += double(done) / 1e6;
        worstFrame = std::max(worstFrame, longestFrame);
        worstRead = std::max(worstRead, longestRead);
        // Converted to seconds, this becomes the iteration's reported manual time.
        state.SetIterationTime(double(done) / 1e9);
    }
    // shown_ms averages only the bursts that completed, while longest_frame_ms and longest_read_ms
    // are the worst seen across all iterations.
    state.counters["events"] = kBurst;
    state.counters["per_read"] = perRead;
    state.counters["shown_ms"] = complete ? totalMs / complete : 0;
    state.counters["longest_frame_ms"] = worstFrame;
    state.counters["longest_read_ms"] = worstRead;
}
// Five iterations per argument, since each one builds a whole window and view.
BENCHMARK(BM_NewMessageBurst)
    ->Arg(50)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// The offscreen platform is chosen when no display is set, and the style is set before the
// application object is created.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    applySceneGraphChoice();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
