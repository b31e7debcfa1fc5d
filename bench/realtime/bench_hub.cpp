// Throughput of the hub protocol's receive path: record framing, JSON parsing and dispatch of
// server-to-client invocations to their handlers.

#include "hub/HubHandlers.h"
#include "hub/HubProtocol.h"

#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// A thousand invocations, plus a ping after every seventh one (i = 0, 7, …, 994, so 143 pings),
// make a stream of 1143 records.
constexpr int kMessages = 1000;
constexpr qsizetype kFrameSize = 4096; // transport messages; records straddle their edges

// One invocation per index: every tenth (i = 0, 10, 20, …) targets TypingStarted, the rest
// NewMessage, and the message's id "m<i>" is what the dispatch benchmark's handlers read.
QByteArray smallInvocation(int i)
{
    const QJsonObject message{{"id", QStringLiteral("m%1").arg(i)},
                              {"channelId", "c1"},
                              {"content", "hello world"},
                              {"author", QJsonObject{{"id", "u1"}, {"username", "alice"}}}};
    return HubProtocol::serializeInvocation(
        i % 10 == 0 ? QStringLiteral("TypingStarted") : QStringLiteral("NewMessage"), {message});
}

// The whole stream is built first and then cut into fixed-size slices, so record edges fall
// anywhere inside a slice and the last slice is usually shorter than kFrameSize.
QList<QByteArray> makeFrames()
{
    QByteArray stream;
    for (int i = 0; i < kMessages; ++i) {
        stream += smallInvocation(i);
        if (i % 7 == 0)
            stream += HubProtocol::serializePing();
    }
    QList<QByteArray> frames;
    // For example, a 10,000-byte stream gives slices starting at 0, 4096 and 8192, the last one
    // 1808 bytes long.
    for (qsizetype pos = 0; pos < stream.size(); pos += kFrameSize)
        frames.append(stream.mid(pos, kFrameSize));
    return frames;
}

void BM_FrameSplit(benchmark::State &state)
{
    const QList<QByteArray> frames = makeFrames();
    HubFrameReader reader;
    int64_t records = 0;
    for (auto _ : state) {
        for (const QByteArray &frame : frames) {
            // The callback returns true for every record, and DoNotOptimize keeps the record's
            // pointer live so the split itself cannot be optimized away.
            reader.feed(QByteArrayView(frame), [&](QByteArrayView record) {
                benchmark::DoNotOptimize(record.data());
                ++records;
                return true;
            });
        }
    }
    // The count covers every record over all iterations, pings included, so the reported rate is
    // records per second.
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_FrameSplit);

void BM_ParseAndDispatch(benchmark::State &state)
{
    const QList<QByteArray> frames = makeFrames();
    HubHandlerRegistry handlers;
    int64_t seen = 0;
    // Twelve targets are registered, though the stream only uses NewMessage and TypingStarted, so
    // lookups run against a registry of realistic size.
    for (const char *name : {"NewMessage", "MessageUpdated", "MessageDeleted", "TypingStarted",
                             "PresenceChanged", "ReactionAdded", "ReactionRemoved", "NotificationCreated",
                             "VoiceStateChanged", "ServerUpdated", "ChannelCreated", "ChannelDeleted"}) {
        handlers.on(QString::fromLatin1(name), [&](const QJsonArray &args) {
            // Each handler reads the first argument's id and adds its length, so dispatch does
            // real JSON access.
            seen += args.first().toObject().value(QLatin1String("id")).toString().size();
        });
    }
    HubFrameReader reader;
    int64_t messages = 0;
    for (auto _ : state) {
        for (const QByteArray &frame : frames) {
            reader.feed(QByteArrayView(frame), [&](QByteArrayView record) {
                HubMessage message;
                // Pings parse but are not invocations: they are counted in messages yet never
                // dispatched.
                if (HubProtocol::parseMessage(record, &message) &&
                    message.type == HubMessageType::Invocation) {
                    handlers.dispatch(message.target, message.arguments);
                }
                ++messages;
                return true;
            });
        }
    }
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(messages);
}
BENCHMARK(BM_ParseAndDispatch);

void BM_SerializeInvocation(benchmark::State &state)
{
    const QJsonArray args{QStringLiteral("c1")};
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            HubProtocol::serializeInvocation(QStringLiteral("JoinChannel"), args, QString::number(n)));
        ++n;
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_SerializeInvocation);

} // namespace

BENCHMARK_MAIN();
