// Service throughput: Argon2id hashing, HTTP login, and authenticated GET
// /api/users/me over keep-alive connections on loopback.
//
// The service runs on its own thread (as in the executable, where it owns the main
// thread); the client is a small blocking raw-socket HTTP/1.1 client that keeps
// several requests in flight, one per connection.

#include "service/Passwords.h"
#include "service/ServiceCore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace parlora::service;

namespace {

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

// Authenticated GET /api/users/me; Arg = connections kept busy at once.
void BM_GetMeKeepAlive(benchmark::State &state)
{
    ThreadedService service(benchOptions());
    std::string token;
    {
        Connection connection(service.port());
        connection.send(postRequest("/api/auth/register", kRegistration));
        std::string body;
        if (connection.receive(&body) != 201) {
            state.SkipWithError("registration failed");
            return;
        }
        token = QJsonDocument::fromJson(QByteArray::fromStdString(body))
                    .object()
                    .value(QStringLiteral("accessToken"))
                    .toString()
                    .toStdString();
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
BENCHMARK(BM_GetMeKeepAlive)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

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
