// The chat timeline on screen with a channel of 100,000 messages of mixed heights: the real
// ChatTimeline in a window of the app's size, on the scene graph backend the app picks,
// scrolled from the newest message to the oldest by nearly a screen height per frame.
// Reports the time between frames (median and 99th percentile; goal: p99 under 16 ms), the
// busy part of each frame (the scroll step with its delegates, sync, render and flush), the
// main thread's processor time per frame (the scene graph renders there; this figure holds
// when other processes load the machine), and what the messages cost: resident set and
// heap in use with the channel shown after the scroll, against the same window on an empty
// channel (goal: under 40 MiB more).
//
// PARLORA_BENCH_FLICK_STEP (pixels per frame, default 90% of the view) and
// PARLORA_BENCH_FLICK_FRAMES (a cap on the frames) change the scroll.

#include "i18n/I18n.h"
#include "notifications/UnreadStore.h"
#include "startup/SceneGraphChoice.h"
#include "timeline/MessageStore.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineModel.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "FrameTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <random>
#include <vector>

namespace {

using frametiming::backendName;
using frametiming::findItem;
using frametiming::Memory;
using frametiming::memoryNow;
using frametiming::waitFrames;

constexpr int kMessages = 100000;
const QString kEmpty = QStringLiteral("c0");
const QString kFull = QStringLiteral("c1");
// The main window's size, and the chat area inside it (between the channel column and the
// member column, under the title bar and the channel header, above the composer).
const QSize kWindow(1280, 800);
const QRect kChatArea(318, 92, 710, 628);

QString uuid(quint64 n)
{
    return QStringLiteral("%1-%2-4%3-8%4-%5")
        .arg(n >> 32 & 0xffffffffu, 8, 16, QLatin1Char('0'))
        .arg(n >> 16 & 0xffffu, 4, 16, QLatin1Char('0'))
        .arg(n & 0xfffu, 3, 16, QLatin1Char('0'))
        .arg(n >> 4 & 0xfffu, 3, 16, QLatin1Char('0'))
        .arg(n * 2654435761u & 0xffffffffffffu, 12, 16, QLatin1Char('0'));
}

const QStringList kWords = {
    QStringLiteral("the"),     QStringLiteral("build"),    QStringLiteral("is"),
    QStringLiteral("green"),   QStringLiteral("again"),    QStringLiteral("after"),
    QStringLiteral("merge"),   QStringLiteral("review"),   QStringLiteral("tonight"),
    QStringLiteral("channel"), QStringLiteral("release"),  QStringLiteral("looks"),
    QStringLiteral("fine"),    QStringLiteral("could"),    QStringLiteral("someone"),
    QStringLiteral("check"),   QStringLiteral("server"),   QStringLiteral("latency"),
    QStringLiteral("numbers"), QStringLiteral("from"),     QStringLiteral("yesterday"),
    QStringLiteral("thanks"),  QStringLiteral("meeting"),  QStringLiteral("moved"),
    QStringLiteral("to"),      QStringLiteral("Thursday"), QStringLiteral("coffee"),
    QStringLiteral("lunch"),   QStringLiteral("deploy"),   QStringLiteral("window"),
    QStringLiteral("scroll"),  QStringLiteral("works"),
};

struct Author
{
    QString id;
    QString name;
};

// A channel's history as the service would deliver it, oldest first: short lines, long
// paragraphs, several lines, mentions, replies, reactions, edits and pins, by a dozen
// authors writing in runs (so rows with and without a header alternate).
QList<Message> makeChannel(const QString &channelId, int count, const std::vector<Author> &authors)
{
    std::mt19937 random(20261216);
    const auto chance = [&random](int percent) { return int(random() % 100) < percent; };
    const auto words = [&random](int n) {
        QString out;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out += u' ';
            out += kWords.at(int(random() % kWords.size()));
        }
        return out;
    };
    QList<Message> out;
    out.reserve(count);
    qint64 at = 1'700'000'000;
    std::size_t author = 0;
    int run = 0;
    for (int n = 0; n < count; ++n) {
        if (run == 0) {
            author = random() % authors.size();
            run = 1 + int(random() % 5);
        }
        --run;
        at += 20 + qint64(random() % 400);
        Message m;
        m.id = uuid(quint64(n) + 0x5a1d0000'00000000u);
        m.channelId = channelId;
        m.authorId = authors[author].id;
        m.authorDisplayName = authors[author].name;
        m.createdAt = QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODateWithMs);
        const int shape = int(random() % 100);
        if (shape < 50) {
            m.content = words(3 + int(random() % 10));
        } else if (shape < 75) {
            m.content = words(30 + int(random() % 60)) + u'.';
        } else {
            const int lines = 2 + int(random() % 4);
            for (int l = 0; l < lines; ++l)
                m.content += (l ? QStringLiteral("\n") : QString()) + words(4 + int(random() % 14));
        }
        if (chance(12))
            m.content = QStringLiteral("<@%1> ").arg(authors[random() % authors.size()].id) + m.content;
        if (chance(12)) {
            ReplyReference reply;
            const Author &to = authors[random() % authors.size()];
            reply.authorId = to.id;
            reply.authorDisplayName = to.name;
            reply.content = words(5 + int(random() % 25));
            m.replyTo = reply;
        }
        if (chance(15)) {
            const int kinds = 1 + int(random() % 3);
            const QString emoji[] = {QStringLiteral("👍"), QStringLiteral("🎉"), QStringLiteral("❤️")};
            for (int k = 0; k < kinds; ++k) {
                Reaction r;
                r.key = emoji[k];
                r.unicodeEmoji = r.key;
                r.count = 1 + int(random() % 6);
                r.reactedByCurrentUser = chance(30);
                m.reactions.append(r);
            }
        }
        if (chance(5))
            m.editedAt = QDateTime::fromSecsSinceEpoch(at + 60, Qt::UTC).toString(Qt::ISODateWithMs);
        if (chance(2))
            m.pinnedAt = QDateTime::fromSecsSinceEpoch(at + 120, Qt::UTC).toString(Qt::ISODateWithMs);
        out.append(std::move(m));
    }
    return out;
}

// The service's answers, in process: a channel's whole history as its only page, read from
// JSON as the API client reads it (so every message has strings of its own, as on the
// wire) and handed over (so only the store keeps the messages); read states confirmed.
class LocalTransport : public MessageTransport
{
public:
    QHash<QString, QByteArray> channels; // channel id -> its messages as the service's JSON

    ApiTask<MessagePage> messages(QString channelId, std::optional<QString>, int) override
    {
        MessagePage page;
        page.messages = Message::listFromBytes(channels.take(channelId));
        if (!page.messages.isEmpty())
            page.oldestId = page.messages.first().id;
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

QJsonObject toJson(const Message &m)
{
    const auto optional = [](const std::optional<QString> &v) { return v ? QJsonValue(*v) : QJsonValue(); };
    QJsonArray reactions;
    for (const Reaction &r : m.reactions)
        reactions.append(QJsonObject{{"key", r.key},
                                     {"unicodeEmoji", optional(r.unicodeEmoji)},
                                     {"count", r.count},
                                     {"reactedByCurrentUser", r.reactedByCurrentUser}});
    QJsonValue reply;
    if (m.replyTo)
        reply = QJsonObject{{"authorId", m.replyTo->authorId},
                            {"authorDisplayName", m.replyTo->authorDisplayName},
                            {"authorAvatarUrl", QJsonValue()},
                            {"content", m.replyTo->content},
                            {"isDeleted", false}};
    return QJsonObject{{"id", m.id},
                       {"channelId", m.channelId},
                       {"authorId", m.authorId},
                       {"authorDisplayName", m.authorDisplayName},
                       {"authorAvatarUrl", QJsonValue()},
                       {"content", m.content},
                       {"createdAt", m.createdAt},
                       {"editedAt", optional(m.editedAt)},
                       {"pinnedAt", optional(m.pinnedAt)},
                       {"isDeleted", false},
                       {"replyTo", reply},
                       {"linkPreview", QJsonValue()},
                       {"attachments", QJsonArray()},
                       {"reactions", reactions}};
}

QByteArray toJson(const QList<Message> &messages)
{
    QJsonArray out;
    for (const Message &m : messages)
        out.append(toJson(m));
    return QJsonDocument(QJsonObject{{"messages", out}, {"hasMore", false}}).toJson(QJsonDocument::Compact);
}

void BM_TimelineFlick(benchmark::State &state)
{
    std::vector<Author> authors;
    for (int i = 0; i < 12; ++i)
        authors.push_back(
            {uuid(0x0a000000'00000000u + quint64(i) * 977), QStringLiteral("Member %1").arg(i + 1)});

    MessageStore store;
    UnreadStore unread;
    LocalTransport transport;
    TimelineController timeline(&store, &unread, &transport);
    TimelineModel rows(&store, &unread);
    QObject::connect(&timeline, &TimelineController::channelIdChanged, &rows,
                     [&] { rows.setChannelId(timeline.channelId()); });
    TimelineRowContext context;
    const QString me = authors[0].id;
    context.currentUserId = [me] { return me; };
    context.mentions.userFallback = QStringLiteral("unknown-user");
    context.mentions.roleFallback = QStringLiteral("unknown-role");
    context.mentions.lookup = [&authors](MentionKind kind, const QString &id) -> std::optional<MentionLabel> {
        if (kind == MentionKind::User) {
            for (const Author &a : authors) {
                if (a.id == id)
                    return MentionLabel{a.name, QString()};
            }
        }
        return std::nullopt;
    };
    rows.setContext(context);
    I18n i18n;

    QQuickWindow window;
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.resize(kWindow);
    window.setColor(QColor(QStringLiteral("#111214")));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Parlora.Timeline\nChatTimeline {}",
                      QUrl(QStringLiteral("qrc:/bench_timeline_render/View.qml")));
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
    QQuickItem *list = findItem(view, QStringLiteral("timelineList"));

    // The empty channel on screen.
    transport.channels.insert(kEmpty, {});
    timeline.openChannel(kEmpty);
    window.show();
    waitFrames(&window, 30);
    const Memory empty = memoryNow();

    // The full channel, opened at its newest message.
    double contentChars = 0;
    {
        const QList<Message> history = makeChannel(kFull, kMessages, authors);
        for (const Message &m : history)
            contentChars += double(m.content.size());
        transport.channels.insert(kFull, toJson(history));
    }
    timeline.openChannel(kFull);
    waitFrames(&window, 30);
    if (rows.rowCount() != kMessages || !timeline.atBottom()) {
        state.SkipWithError("the channel did not open at its newest message");
        return;
    }
    const Memory loaded = memoryNow();

    const qreal viewHeight = list->height();
    const qreal step = qEnvironmentVariableIsSet("PARLORA_BENCH_FLICK_STEP")
                           ? qEnvironmentVariable("PARLORA_BENCH_FLICK_STEP").toDouble()
                           : viewHeight * 0.9;
    const int frameCap = qEnvironmentVariableIsSet("PARLORA_BENCH_FLICK_FRAMES")
                             ? qEnvironmentVariableIntValue("PARLORA_BENCH_FLICK_FRAMES")
                             : 1'000'000;

    // Each frame that reaches the screen moves the view up by one step; the next frame
    // shows it. Intervals between frames, and the busy part of each: the step (the list
    // lays out, creates or reuses delegates) plus polish, sync, render and flush.
    frametiming::Flick run;
    for (auto _ : state)
        run = frametiming::flick(&window, list, step, frameCap);
    waitFrames(&window, 5);
    const Memory full = memoryNow();

    run.report(state);
    // The name the earlier figures carry.
    state.counters["reached_top"] = run.reachedEnd ? 1 : 0;
    state.counters["rss_empty_MiB"] = empty.rssMiB;
    state.counters["rss_full_MiB"] = full.rssMiB;
    state.counters["rss_delta_MiB"] = full.rssMiB - empty.rssMiB;
    state.counters["heap_delta_MiB"] = full.heapMiB - empty.heapMiB;
    // Right after the opening (before the scroll), for the share of the scroll.
    state.counters["heap_open_delta_MiB"] = loaded.heapMiB - empty.heapMiB;
    state.counters["content_chars_avg"] = contentChars / kMessages;
    state.SetLabel(QStringLiteral("%1 scene graph, %2 platform, step %3 px, view %4x%5")
                       .arg(backendName(&window), QGuiApplication::platformName())
                       .arg(step)
                       .arg(list->width())
                       .arg(viewHeight)
                       .toStdString());
}

BENCHMARK(BM_TimelineFlick)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Without a display (scripts/bench.sh on a headless machine) the window renders offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the app starts: its scene graph choice, its style, a widgets application.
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
