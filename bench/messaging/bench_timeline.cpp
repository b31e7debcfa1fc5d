// MessageStore on a channel that already holds 100,000 messages: putting an older page of
// 50 in front (goal: under 1 ms) and a live message at the end (goal: under 50 µs). Each
// runs on the store alone and with a TimelineModel showing the channel, as the chat panel
// has it (the model's row signals included).

#include "notifications/UnreadStore.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineModel.h"

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kLoaded = 100000;
constexpr int kPage = 50;
const QString kChannel = QStringLiteral("c1");

// A message of realistic size: ids like the service's, a sentence of content, reactions.
Message makeMessage(qint64 n)
{
    Message m;
    m.id = QStringLiteral("0b7c4f2e-5a1d-4c3b-9e8f-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.channelId = kChannel;
    m.authorId = QStringLiteral("4f1e2d3c-0000-4000-8000-%1").arg(n % 7, 12, 10, QLatin1Char('0'));
    m.authorDisplayName = QStringLiteral("Member %1").arg(n % 7);
    m.content = QStringLiteral("Message number %1 with a few words of ordinary chat text in it.").arg(n);
    m.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + n * 30, Qt::UTC).toString(Qt::ISODateWithMs);
    Reaction r;
    r.key = QStringLiteral("👍");
    r.unicodeEmoji = r.key;
    r.count = 2;
    m.reactions.append(r);
    return m;
}

struct Channel
{
    MessageStore store;
    UnreadStore unread;
    std::unique_ptr<TimelineModel> model;
    qint64 front = 0; // number of the oldest message
    qint64 back = 0;  // number after the newest

    explicit Channel(bool withModel)
    {
        QList<Message> list;
        list.reserve(kLoaded);
        front = 1'000'000'000;
        for (qint64 n = front; n < front + kLoaded; ++n)
            list.append(makeMessage(n));
        back = front + kLoaded;
        store.setMessages(kChannel, list, true, list.first().id);
        if (withModel) {
            model = std::make_unique<TimelineModel>(&store, &unread);
            model->setChannelId(kChannel);
        }
    }
};

void BM_PrependOlderPage(benchmark::State &state)
{
    Channel channel(state.range(0) != 0);
    // Pages are made before the clock runs.
    const int pages = int(state.max_iterations);
    std::vector<QList<Message>> prepared;
    prepared.reserve(std::size_t(pages));
    qint64 next = channel.front;
    for (int p = 0; p < pages; ++p) {
        QList<Message> page;
        for (qint64 n = next - kPage; n < next; ++n)
            page.append(makeMessage(n));
        next -= kPage;
        prepared.push_back(std::move(page));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const QList<Message> &page = prepared[i++];
        channel.store.prependMessages(kChannel, page, true, page.first().id);
    }
    state.counters["rows"] = double(channel.store.count(kChannel));
}

void BM_AppendLiveMessage(benchmark::State &state)
{
    Channel channel(state.range(0) != 0);
    std::vector<Message> prepared;
    prepared.reserve(std::size_t(state.max_iterations));
    for (qint64 n = 0; n < qint64(state.max_iterations); ++n)
        prepared.push_back(makeMessage(channel.back + n));
    std::size_t i = 0;
    for (auto _ : state)
        channel.store.appendMessage(prepared[i++]);
    state.counters["rows"] = double(channel.store.count(kChannel));
}

} // namespace

// Arg 0: the store alone; 1: with the chat panel's model attached.
BENCHMARK(BM_PrependOlderPage)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendLiveMessage)->Arg(0)->Arg(1)->Iterations(20000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
