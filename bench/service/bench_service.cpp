// Service throughput: Argon2id hashing, HTTP login, authenticated GET /api/users/me over
// keep-alive connections on loopback (on SQLite and, with PARLORA_BENCH_POSTGRES_URL set, on
// PostgreSQL), and logins beside other requests.
//
// The service runs on its own thread (as in the executable, where it owns the main
// thread); the client is a small blocking raw-socket HTTP/1.1 client that keeps
// several requests in flight, one per connection.

#include "ServiceBench.h"

#include "service/Passwords.h"
#include "service/ServiceCore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace parlora::service;
using namespace servicebench;

namespace {

const std::string kRegistration =
    R"({"username":"bench","email":"bench@example.com","password":"benchmark password",)"
    R"("acceptedLegalDocuments":[{"slug":"terms-of-service","version":"2026-01-15"},)"
    R"({"slug":"privacy-policy","version":"2026-01-15"}]})";
const std::string kLogin = R"({"identifier":"bench","password":"benchmark password"})";

ServiceOptions benchOptions()
{
    ServiceOptions options; // production Argon2id cost
    options.logRequests = false;
    options.liftWriteLimits();
    return options;
}

void BM_Argon2idHash(benchmark::State &state)
{
    const ServiceOptions options;
    PasswordHasher hasher(options.passwordOpsLimit, options.passwordMemLimit);
    for (auto _ : state)
        benchmark::DoNotOptimize(hasher.hash(QStringLiteral("benchmark password")));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("opslimit=" + std::to_string(options.passwordOpsLimit) +
                   " memlimit=" + std::to_string(options.passwordMemLimit / (1024 * 1024)) + "MiB");
}
BENCHMARK(BM_Argon2idHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Login(benchmark::State &state)
{
    ThreadedService service(benchOptions());
    Connection connection(service.port());
    connection.send(postRequest("/api/auth/register", kRegistration));
    if (connection.receive() != 201)
        state.SkipWithError("registration failed");
    const std::string request = postRequest("/api/auth/login", kLogin);
    for (auto _ : state) {
        connection.send(request);
        if (connection.receive() != 200) {
            state.SkipWithError("login failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime();

// Registers the bench user and returns its access token (empty on failure).
std::string registerBenchUser(quint16 port)
{
    Connection connection(port);
    connection.send(postRequest("/api/auth/register", kRegistration));
    std::string body;
    if (connection.receive(&body) != 201)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(body))
        .object()
        .value(QStringLiteral("accessToken"))
        .toString()
        .toStdString();
}

// Authenticated GET /api/users/me; first Arg = connections kept busy at once, second = the
// database (0 SQLite, 1 PostgreSQL).
void BM_GetMeKeepAlive(benchmark::State &state)
{
    std::unique_ptr<PostgresDatabase> postgres;
    ServiceOptions options = benchOptions();
    if (state.range(1) == 1) {
        if (!PostgresDatabase::available()) {
            state.SkipWithError("PARLORA_BENCH_POSTGRES_URL is not set");
            return;
        }
        postgres = std::make_unique<PostgresDatabase>();
        options.database = postgres->url();
    }
    state.SetLabel(state.range(1) == 1 ? "postgresql" : "sqlite");
    ThreadedService service(options);
    const std::string token = registerBenchUser(service.port());
    if (token.empty()) {
        state.SkipWithError("registration failed");
        return;
    }
    const std::string request =
        "GET /api/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < state.range(0); ++i)
        connections.push_back(std::make_unique<Connection>(service.port()));

    for (auto _ : state) {
        // One batch: a request on every connection, then every answer.
        for (auto &c : connections)
            c->send(request);
        for (auto &c : connections) {
            if (c->receive() != 200) {
                state.SkipWithError("request failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetMeKeepAlive)
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->ArgNames({"connections", "postgresql"})
    ->UseRealTime();

// Logins at production Argon2id cost kept going on Arg connections at once, while another
// connection sends GET /api/users/me one after the other: logins per second, and the
// latency of the other requests meanwhile (hashing runs beside the HTTP thread).
void BM_LoginsBesideRequests(benchmark::State &state)
{
    ThreadedService service(benchOptions());
    const std::string token = registerBenchUser(service.port());
    if (token.empty()) {
        state.SkipWithError("registration failed");
        return;
    }
    const std::string login = postRequest("/api/auth/login", kLogin);
    const std::string me =
        "GET /api/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<long long> logins{0};
    long long measuredLogins = 0;
    std::vector<double> latenciesMs;
    double seconds = 0;
    for (auto _ : state) {
        stop = false;
        std::vector<std::thread> loggers;
        for (int i = 0; i < state.range(0); ++i) {
            loggers.emplace_back([&] {
                Connection connection(service.port());
                while (!stop) {
                    connection.send(login);
                    if (connection.receive() == 200)
                        logins.fetch_add(1);
                }
            });
        }
        Connection connection(service.port());
        const auto start = std::chrono::steady_clock::now();
        const long long before = logins.load();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            const auto sent = std::chrono::steady_clock::now();
            connection.send(me);
            if (connection.receive() != 200) {
                state.SkipWithError("request failed");
                break;
            }
            latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        measuredLogins += logins.load() - before;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        for (auto &thread : loggers)
            thread.join();
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto percentile = [&latenciesMs](double p) {
        return latenciesMs.empty() ? 0.0 : latenciesMs[size_t(p * double(latenciesMs.size() - 1))];
    };
    state.counters["logins_per_s"] = double(measuredLogins) / seconds;
    state.counters["other_median_ms"] = percentile(0.5);
    state.counters["other_p99_ms"] = percentile(0.99);
    state.counters["other_requests"] = double(latenciesMs.size());
}
BENCHMARK(BM_LoginsBesideRequests)->Arg(2)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
