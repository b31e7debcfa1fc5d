// The user search of the friends workspace: GET /api/friends/search among 100,000 users, for
// a query matching nearly everyone, one matching a ninth of them, one matching a single user
// by display name and one matching nobody; the searcher has 1,000 friends and 100 blocks, so
// the relationship state of every hit is looked up as in real use. On SQLite and, with
// PARLORA_BENCH_POSTGRES_URL set, on PostgreSQL. One keep-alive connection on loopback, the
// service on its own thread.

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

constexpr int kUsers = 100000;
// Friends are every seventh user and blockers every eleventh: friends run from u7 to u7000 and
// blockers from u11 to u1100. Users at multiples of 77, such as u77, are both.
constexpr int kFriends = 1000;
constexpr int kBlocks = 100;

// One populated service per database kind. postgres is declared before service, so the service is
// destroyed first and has stopped using the database before it is dropped.
struct Population
{
    std::unique_ptr<PostgresDatabase> postgres;
    std::unique_ptr<ThreadedService> service;
    std::string token;
    // Seconds spent filling and analysing the database, reported as the fill_s counter.
    double fillSeconds = 0;
};

// Starts a service on SQLite in its data directory or on a new PostgreSQL database, and registers
// the searcher over HTTP. It then writes the users, friendships and blocks directly into the same
// database through a second connection while the service is running.
std::unique_ptr<Population> makePopulation(bool postgres)
{
    auto population = std::make_unique<Population>();
    ServiceOptions options;
    options.logRequests = false;
    options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    options.liftWriteLimits();
    options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    if (postgres) {
        population->postgres = std::make_unique<PostgresDatabase>();
        options.database = population->postgres->url();
    }
    population->service = std::make_unique<ThreadedService>(options);

    Connection connection(population->service->port());
    std::string body;
    connection.send(
        postRequest("/api/auth/register",
                    R"({"username":"bench","email":"bench@example.com","password":"benchmark password",)"
                    R"("acceptedLegalDocuments":[{"slug":"terms-of-service","version":"2026-01-15"},)"
                    R"({"slug":"privacy-policy","version":"2026-01-15"}]})"));
    // Registration must answer 201. Its JSON provides the bearer token used by every search and
    // the user id that the friendships and blocks point to.
    if (connection.receive(&body) != 201)
        throw std::runtime_error("registration failed");
    const QJsonObject auth = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    population->token = auth.value(QStringLiteral("accessToken")).toString().toStdString();
    const QString userId =
        auth.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();

    const auto started = std::chrono::steady_clock::now();
    Database db;
    // When the options hold no PostgreSQL URL, the service's own SQLite file in its data directory
    // is opened.
    if (!db.open(options.database.value_or(
            DatabaseUrl::sqlite(population->service->dataDir() + QStringLiteral("/parlora.sqlite3")))))
        throw std::runtime_error(db.errorString().toStdString());
    {
        // All three inserts commit together. Each uses a recursive CTE that counts from 1 to the
        // given limit, and the id, name and key columns are built from that number by string
        // concatenation.
        Transaction transaction(db);
        // "user1".."user100000", shown as "Person 1".."Person 100000" (keys as searchKey folds them).
        QSqlQuery fill = db.prepare(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                " INSERT INTO users (id, username, email, email_normalized, display_name, password_hash,"
                " created_at, username_key, display_name_key)"
                " SELECT 'u' || i, 'user' || i, 'user' || i || '@example.com',"
                " 'user' || i || '@example.com', 'Person ' || i, 'x', '2026-01-01T00:00:00.000Z',"
                " 'user' || i, 'person ' || i FROM n")
                .arg(kUsers));
        Database::exec(fill);
        // The searcher is the requester of every friendship, each one accepted, and the addressee
        // is 'u' || i * 7; for example, i = 1000 gives u7000.
        QSqlQuery friends = db.prepare(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                " INSERT INTO friendships (id, requester_id, addressee_id, status, created_at)"
                " SELECT 'f' || i, ?, 'u' || (i * 7), 'accepted', '2026-01-01T00:00:00.000Z' FROM n")
                .arg(kFriends));
        friends.addBindValue(userId);
        Database::exec(friends);
        // Each of the 100 users u11, u22, … u1100 blocks the searcher.
        QSqlQuery blocks = db.prepare(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                           " INSERT INTO user_blocks (blocker_id, blocked_id, created_at)"
                           " SELECT 'u' || (i * 11), ?, '2026-01-01T00:00:00.000Z' FROM n")
                .arg(kBlocks));
        blocks.addBindValue(userId);
        Database::exec(blocks);
        transaction.commit();
    }
    // ANALYZE refreshes the query planner's statistics after the bulk insert, so searches are
    // planned for tables at full size.
    db.execute(QStringLiteral("ANALYZE"));
    db.close();
    population->fillSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return population;
}

std::array<std::unique_ptr<Population>, 2> g_populations;

// Each entry pairs a query with the number of results the first answer must contain. Read as a
// prefix, user5 covers user5, user50–59, user500–599, user5000–5999 and user50000–59999, which is
// 11,111 users. %20 is the URL encoding of a space, so the third query is person 99999.
const std::array<std::pair<const char *, int>, 4> kQueries{{
    {"us", 25},            // everyone: the first 25 by username
    {"user5", 25},         // a ninth of them
    {"person%2099999", 1}, // one, by display name
    {"zz", 0},             // nobody
}};

// Arg 0: the query (index into kQueries); Arg 1: the database (0 SQLite, 1 PostgreSQL).
void BM_UserSearch(benchmark::State &state)
{
    // Each population is built on the first run for its database and reused by the other three
    // queries, so only that first run pays for the fill.
    const bool postgres = state.range(1) == 1;
    if (postgres && !PostgresDatabase::available()) {
        state.SkipWithError("PARLORA_BENCH_POSTGRES_URL is not set");
        return;
    }
    auto &population = g_populations[postgres ? 1 : 0];
    if (!population)
        population = makePopulation(postgres);
    const auto [query, expected] = kQueries.at(size_t(state.range(0)));
    // A new connection for each benchmark run. One untimed request first checks the status and the
    // result count against kQueries; the timed loop then checks only the status.
    Connection connection(population->service->port());
    const std::string request = std::string("GET /api/friends/search?q=") + query +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + population->token +
                                "\r\n\r\n";
    std::string body;
    connection.send(request);
    if (connection.receive(&body) != 200 ||
        QJsonDocument::fromJson(QByteArray::fromStdString(body)).array().size() != expected) {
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
    // fill_s repeats the one-time cost of filling the population this run shares.
    state.SetLabel(std::string(postgres ? "postgresql " : "sqlite ") + query);
    state.counters["fill_s"] = population->fillSeconds;
}

} // namespace

// ArgsProduct gives 4 × 2 = 8 runs. UseRealTime reports wall time, because the work happens on the
// service's thread rather than the benchmark's.
BENCHMARK(BM_UserSearch)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"query", "postgresql"})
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
    // The populations, and with them the services and any PostgreSQL databases, are released
    // before the application object goes away.
    for (auto &population : g_populations)
        population.reset();
    return 0;
}
