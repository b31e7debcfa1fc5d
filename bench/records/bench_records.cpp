// Reading one page of 50 channel messages (as GET /channels/{id}/messages answers)
// into records. Goal: under 0.5 ms for the whole page, JSON parsing included.
#include "records/Message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Zero-padded to twelve digits: id("m", 5) gives "m-7f3c2a90-4b1e-4c8d-9a6f-000000000005", so
// every id of one kind has the same length.
QString id(const char *kind, int n)
{
    return QString::asprintf("%s-7f3c2a90-4b1e-4c8d-9a6f-%012d", kind, n);
}

// Every message fills all optional parts: a reply, a link preview, two attachments and two
// reactions (one unicode, one custom with its own object). Authors cycle over seven ids by n % 7,
// and only every fifth message (n % 5 == 0, so 10 of 50) has editedAt set.
QJsonObject message(int n)
{
    // The author id is reused in the avatar URL, and the content mentions the next author ((n + 1)
    // % 7) and one role.
    const QString author = id("u", n % 7);
    QJsonObject m{
        {"id"_L1, id("m", n)},
        {"channelId"_L1, id("c", 1)},
        {"authorId"_L1, author},
        {"authorDisplayName"_L1, u"Member %1 Ünal"_s.arg(n % 7)},
        {"authorAvatarUrl"_L1, u"https://cdn.parlora.example/avatars/%1.webp"_s.arg(author)},
        {"authorUsername"_L1, u"member%1"_s.arg(n % 7)},
        {"content"_L1, u"Hey <@%1>, the build on staging is green again; can you check the release notes "
                       "before <@&%2> picks them up? 🚀 https://docs.parlora.example/releases/0.1.3"_s.arg(
                           id("u", (n + 1) % 7), id("r", 2))},
        {"createdAt"_L1, u"2026-12-16T12:%1:%2.1234567Z"_s.arg(n / 60 + 10, 2, 10, QChar(u'0'))
                             .arg(n % 60, 2, 10, QChar(u'0'))},
        {"editedAt"_L1, n % 5 == 0 ? QJsonValue(u"2026-12-16T13:00:00.000Z"_s) : QJsonValue()},
        {"pinnedAt"_L1, QJsonValue()},
        {"isDeleted"_L1, false},
        {"replyTo"_L1,
         QJsonObject{{"authorId"_L1, id("u", (n + 3) % 7)},
                     {"authorDisplayName"_L1, u"Member %1"_s.arg((n + 3) % 7)},
                     {"authorAvatarUrl"_L1, QJsonValue()},
                     {"content"_L1, u"Did anyone look at the flaky voice test from yesterday?"_s},
                     {"isDeleted"_L1, false}}},
        {"linkPreview"_L1, QJsonObject{{"url"_L1, u"https://docs.parlora.example/releases/0.1.3"_s},
                                       {"siteName"_L1, u"Parlora Docs"_s},
                                       {"title"_L1, u"Release notes 0.1.3"_s},
                                       {"description"_L1, u"Voice fixes, faster timelines and more."_s},
                                       {"imageUrl"_L1, QJsonValue()}}},
        {"attachments"_L1,
         QJsonArray{
             QJsonObject{{"id"_L1, id("a", 2 * n)},
                         {"fileName"_L1, u"screenshot-%1.png"_s.arg(n)},
                         {"sizeBytes"_L1, 482113 + n},
                         {"contentType"_L1, u"image/png"_s},
                         {"isImage"_L1, true},
                         {"url"_L1, u"https://storage.parlora.example/att/%1.png"_s.arg(id("a", 2 * n))}},
             QJsonObject{
                 {"id"_L1, id("a", 2 * n + 1)},
                 {"fileName"_L1, u"build-log.txt"_s},
                 {"sizeBytes"_L1, 91234},
                 {"contentType"_L1, u"text/plain"_s},
                 {"isImage"_L1, false},
                 {"url"_L1, u"https://storage.parlora.example/att/%1.txt"_s.arg(id("a", 2 * n + 1))}}}},
        {"reactions"_L1,
         QJsonArray{QJsonObject{{"key"_L1, u"👍"_s},
                                {"kind"_L1, u"unicode"_s},
                                {"unicodeEmoji"_L1, u"👍"_s},
                                {"customEmoji"_L1, QJsonValue()},
                                {"count"_L1, 3},
                                {"reactedByCurrentUser"_L1, true}},
                    QJsonObject{{"key"_L1, id("e", 9)},
                                {"kind"_L1, u"custom"_s},
                                {"unicodeEmoji"_L1, QJsonValue()},
                                {"customEmoji"_L1,
                                 QJsonObject{{"id"_L1, id("e", 9)},
                                             {"name"_L1, u"partyparrot"_s},
                                             {"imageUrl"_L1, u"https://cdn.parlora.example/e/9.gif"_s},
                                             {"isAnimated"_L1, true}}},
                                {"count"_L1, 1},
                                {"reactedByCurrentUser"_L1, false}}}},
    };
    // For n in 0..49 the minute n / 60 + 10 is always 10 and the second is n % 60, two digits
    // each: n = 49 gives "12:10:49.1234567Z".
    return m;
}

// The page holds 50 messages with hasMore true and oldestId set to message 0's id, written as
// compact JSON as a service response would be.
QByteArray pageBytes()
{
    QJsonArray messages;
    for (int n = 0; n < 50; ++n)
        messages.append(message(n));
    const QJsonObject page{{"messages"_L1, messages}, {"hasMore"_L1, true}, {"oldestId"_L1, id("m", 0)}};
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

void BM_ReadMessagePage(benchmark::State &state)
{
    // The bytes are built once, outside the timed loop, so only reading is measured.
    const QByteArray bytes = pageBytes();
    for (auto _ : state) {
        QList<Message> messages = Message::listFromBytes(bytes);
        benchmark::DoNotOptimize(messages);
        // A read that yields anything but 50 messages marks the run as an error instead of
        // reporting a misleading time.
        if (messages.size() != 50)
            state.SkipWithError("page did not read 50 messages");
    }
    // Bytes processed is iterations times page size, which gives a throughput figure beside the
    // time per page.
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["pageBytes"] = double(bytes.size());
}
BENCHMARK(BM_ReadMessagePage)->Unit(benchmark::kMicrosecond);

// The two halves of the above, to see where the time goes.
void BM_ParseJsonOnly(benchmark::State &state)
{
    const QByteArray bytes = pageBytes();
    for (auto _ : state) {
        // Only the JSON parse, without conversion to records.
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ParseJsonOnly)->Unit(benchmark::kMicrosecond);

void BM_ConvertParsedPage(benchmark::State &state)
{
    // The page is parsed once before the loop, so the loop times only the conversion from JSON
    // objects to Message records.
    const QJsonObject page = QJsonDocument::fromJson(pageBytes()).object();
    for (auto _ : state) {
        QList<Message> messages = Message::listFromJson(page);
        benchmark::DoNotOptimize(messages);
    }
}
BENCHMARK(BM_ConvertParsedPage)->Unit(benchmark::kMicrosecond);

} // namespace

// The standard benchmark main, since these benchmarks need no Qt application object.
BENCHMARK_MAIN();
