// Reading a channel's history: GET of a 50-message page from a channel holding 1,000,000
// messages, the newest page and pages from cursors deeper and deeper in the history, and
// the context around a message half-way back; on SQLite and, with PARLORA_BENCH_POSTGRES_URL
// set, on PostgreSQL. One keep-alive connection on loopback, the service on its own thread.
//
// The history is written straight into the service's tables in one statement (the order
// values as the message_order counter would have handed them out), then the counter is
// moved past them.

#include "ServiceBench.h"

#include "service/Database.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

using namespace parlora::service;
using namespace servicebench;

namespace {

constexpr int kMessages = 1000000;
constexpr int kPageSize = 50;

QJsonObject parse(const std::string &body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// A service with one user, one server and its `general` channel full of history.
struct History
{
    std::unique_ptr<PostgresDatabase> postgres;
    std::unique_ptr<ThreadedService> service;
    std::string token;
    std::string channelId;
    double fillSeconds = 0;
};

std::unique_ptr<History> makeHistory(bool postgres)
{
    auto history = std::make_unique<History>();
    ServiceOptions options;
    options.logRequests = false;
    options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN; // registration is not measured here
    options.liftWriteLimits();
    options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    if (postgres) {
        history->postgres = std::make_unique<PostgresDatabase>();
        options.database = history->postgres->url();
    }
    history->service = std::make_unique<ThreadedService>(options);
    const quint16 port = history->service->port();

    Connection connection(port);
    std::string body;
    connection.send(
        postRequest("/api/auth/register",
                    R"({"username":"bench","email":"bench@example.com","password":"benchmark password",)"
                    R"("acceptedLegalDocuments":[{"slug":"terms-of-service","version":"2026-01-15"},)"
                    R"({"slug":"privacy-policy","version":"2026-01-15"}]})"));
    if (connection.receive(&body) != 201)
        throw std::runtime_error("registration failed");
    const QJsonObject auth = parse(body);
    history->token = auth.value(QStringLiteral("accessToken")).toString().toStdString();
    const QString userId =
        auth.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();

    std::string request = postRequest("/api/servers", R"({"name":"Bench"})");
    request.insert(request.find("\r\n") + 2, "Authorization: Bearer " + history->token + "\r\n");
    connection.send(request);
    if (connection.receive(&body) != 201)
        throw std::runtime_error("creating the server failed");
    const std::string serverId = parse(body).value(QStringLiteral("id")).toString().toStdString();
    connection.send("GET /api/servers/" + serverId +
                    "/channels HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + history->token +
                    "\r\n\r\n");
    if (connection.receive(&body) != 200)
        throw std::runtime_error("listing the channels failed");
    const QString channelId = QJsonDocument::fromJson(QByteArray::fromStdString(body))
                                  .array()
                                  .first()
                                  .toObject()
                                  .value(QStringLiteral("id"))
                                  .toString();
    history->channelId = channelId.toStdString();

    // The history, on a connection of this thread.
    const auto started = std::chrono::steady_clock::now();
    Database db;
    if (!db.open(options.database.value_or(
            DatabaseUrl::sqlite(history->service->dataDir() + QStringLiteral("/parlora.sqlite3")))))
        throw std::runtime_error(db.errorString().toStdString());
    {
        Transaction transaction(db);
        QSqlQuery fill = db.prepare(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                " INSERT INTO messages (id, channel_id, author_id, sort_order, content, created_at)"
                " SELECT 'bench-' || i, ?, ?, i, 'history message number ' || i,"
                " '2026-01-01T00:00:00.000Z' FROM n")
                .arg(kMessages));
        fill.addBindValue(channelId);
        fill.addBindValue(userId);
        Database::exec(fill);
        // Past the written values (the service's own messages would follow them).
        QSqlQuery counter = db.prepare(
            postgres ? QStringLiteral("SELECT setval('message_order', %1)").arg(kMessages)
                     : QStringLiteral("UPDATE sequences SET value = %1 WHERE name = 'message_order'")
                           .arg(kMessages));
        Database::exec(counter);
        transaction.commit();
    }
    db.execute(postgres ? QStringLiteral("ANALYZE messages") : QStringLiteral("ANALYZE"));
    db.close();
    history->fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return history;
}

std::array<std::unique_ptr<History>, 2> g_histories; // SQLite, PostgreSQL; kept for every depth

History *historyFor(benchmark::State &state, bool postgres)
{
    if (postgres && !PostgresDatabase::available()) {
        state.SkipWithError("PARLORA_BENCH_POSTGRES_URL is not set");
        return nullptr;
    }
    auto &history = g_histories[postgres ? 1 : 0];
    if (!history)
        history = makeHistory(postgres);
    return history.get();
}

// Runs GET `path` until the state ends; checks the first answer with `check`.
template <typename Check>
void measure(benchmark::State &state, History &history, const std::string &path, Check check)
{
    Connection connection(history.service->port());
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + history.token + "\r\n\r\n";
    std::string body;
    connection.send(request);
    if (connection.receive(&body) != 200 || !check(parse(body))) {
        state.SkipWithError(("unexpected answer: " + body.substr(0, 200)).c_str());
        return;
    }
    for (auto _ : state) {
        connection.send(request);
        if (connection.receive(&body) != 200) {
            state.SkipWithError("request failed");
            return;
        }
    }
    state.SetLabel(history.postgres ? "postgresql" : "sqlite");
    state.counters["fill_s"] = history.fillSeconds;
}

// Arg 0: how many messages lie newer than the page (0 = the newest page, no cursor);
// Arg 1: the database (0 SQLite, 1 PostgreSQL).
void BM_MessagePage(benchmark::State &state)
{
    History *history = historyFor(state, state.range(1) == 1);
    if (!history)
        return;
    const long depth = long(state.range(0));
    std::string path = "/api/channels/" + history->channelId + "/messages?limit=" + std::to_string(kPageSize);
    if (depth > 0)
        path += "&before=bench-" + std::to_string(kMessages - depth + 1);
    const std::string newest = "bench-" + std::to_string(kMessages - depth);
    measure(state, *history, path, [&](const QJsonObject &page) {
        const QJsonArray messages = page.value(QStringLiteral("messages")).toArray();
        return messages.size() == kPageSize &&
               messages.last().toObject().value(QStringLiteral("id")).toString().toStdString() == newest &&
               page.value(QStringLiteral("hasMore")).toBool() == (depth + kPageSize < kMessages);
    });
}

// The context of a message half-way back: 25 older, the message, 25 newer.
void BM_MessageContext(benchmark::State &state)
{
    History *history = historyFor(state, state.range(0) == 1);
    if (!history)
        return;
    const std::string path = "/api/channels/" + history->channelId + "/messages/bench-" +
                             std::to_string(kMessages / 2) + "/context";
    measure(state, *history, path, [](const QJsonObject &context) {
        return context.value(QStringLiteral("messages")).toArray().size() == 51;
    });
}

} // namespace

BENCHMARK(BM_MessagePage)
    ->ArgsProduct({{0, 1000, 100000, 500000, kMessages - kPageSize}, {0, 1}})
    ->ArgNames({"depth", "postgresql"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MessageContext)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"postgresql"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto &history : g_histories)
        history.reset();
    return 0;
}
