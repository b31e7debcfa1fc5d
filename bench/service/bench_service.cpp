// Service throughput: Argon2id hashing, HTTP login, authenticated GET /api/users/me over
// keep-alive connections on loopback (on SQLite and, with PARLORA_BENCH_POSTGRES_URL set, on
// PostgreSQL), and logins beside other requests.
//
// The service runs on its own thread (as in the executable, where it owns the main
// thread); the client is a small blocking raw-socket HTTP/1.1 client that keeps
// several requests in flight, one per connection.

#include "service/Passwords.h"
#include "service/ServiceCore.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace parlora::service;

namespace {

// A database of its own on the PostgreSQL server at PARLORA_BENCH_POSTGRES_URL (a maintenance
// database URL such as postgresql://parlora@127.0.0.1:5432/postgres), dropped afterwards.
class PostgresDatabase
{
public:
    static bool available() { return !qEnvironmentVariableIsEmpty("PARLORA_BENCH_POSTGRES_URL"); }

    PostgresDatabase()
    {
        QString error;
        const auto server = DatabaseUrl::parse(qEnvironmentVariable("PARLORA_BENCH_POSTGRES_URL"), &error);
        if (!server)
            throw std::runtime_error(error.toStdString());
        m_server = *server;
        static QAtomicInteger<int> counter;
        m_name = QStringLiteral("parlora_bench_%1_%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(counter.fetchAndAddRelaxed(1));
        administer(QStringLiteral("CREATE DATABASE ") + m_name);
    }
    ~PostgresDatabase() { administer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name)); }

    DatabaseUrl url() const
    {
        DatabaseUrl url = m_server;
        url.name = m_name;
        return url;
    }

private:
    void administer(const QString &sql) const
    {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
            db.setHostName(m_server.host);
            db.setPort(m_server.port);
            db.setUserName(m_server.user);
            db.setPassword(m_server.password);
            db.setDatabaseName(m_server.name);
            if (!db.open() || !QSqlQuery(db).exec(sql))
                throw std::runtime_error("cannot prepare the PostgreSQL database");
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
    }

    DatabaseUrl m_server;
    QString m_name;
};

// ServiceCore started on a worker thread with its data in a temporary directory.
class ThreadedService
{
public:
    explicit ThreadedService(ServiceOptions options)
    {
        m_thread.start();
        m_core = new ServiceCore;
        m_core->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_core, [&] { m_port = m_core->start(QHostAddress::LocalHost, 0, m_dir.path(), options); },
            Qt::BlockingQueuedConnection);
        if (m_port == 0)
            throw std::runtime_error(m_core->errorString().toStdString());
    }
    ~ThreadedService()
    {
        QMetaObject::invokeMethod(
            m_core, [this] { delete m_core; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QThread m_thread;
    ServiceCore *m_core = nullptr;
    quint16 m_port = 0;
};

// One keep-alive HTTP/1.1 connection with blocking I/O.
class Connection
{
public:
    explicit Connection(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void send(const std::string &request)
    {
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::write(m_fd, request.data() + sent, request.size() - sent);
            if (n <= 0)
                throw std::runtime_error("write failed");
            sent += size_t(n);
        }
    }

    // Reads one response; returns its status and body.
    int receive(std::string *body = nullptr)
    {
        size_t headerEnd;
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            fill();
        const int status = std::stoi(m_buffer.substr(9, 3));
        size_t length = 0;
        const std::string headers = m_buffer.substr(0, headerEnd);
        for (const char *name : {"Content-Length: ", "content-length: "}) {
            const size_t at = headers.find(name);
            if (at != std::string::npos)
                length = std::stoul(headers.substr(at + std::strlen(name)));
        }
        while (m_buffer.size() < headerEnd + 4 + length)
            fill();
        if (body)
            *body = m_buffer.substr(headerEnd + 4, length);
        m_buffer.erase(0, headerEnd + 4 + length);
        return status;
    }

private:
    void fill()
    {
        char chunk[16384];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("connection closed");
        m_buffer.append(chunk, size_t(n));
    }

    int m_fd = -1;
    std::string m_buffer;
};

std::string postRequest(const std::string &path, const std::string &json)
{
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n" + json;
}

const std::string kRegistration =
    R"({"username":"bench","email":"bench@example.com","password":"benchmark password",)"
    R"("acceptedLegalDocuments":[{"slug":"terms-of-service","version":"2026-01-15"},)"
    R"({"slug":"privacy-policy","version":"2026-01-15"}]})";
const std::string kLogin = R"({"identifier":"bench","password":"benchmark password"})";

ServiceOptions benchOptions()
{
    ServiceOptions options; // production Argon2id cost
    options.logRequests = false;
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
