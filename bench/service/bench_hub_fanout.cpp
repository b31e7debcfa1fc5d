// The realtime hub's fan-out: one invocation sent by ChatHub::sendToGroup to N WebSocket
// clients on loopback, timed until the last client has received it.
//
// The service runs on the main thread (as in the executable); the clients are raw
// QWebSockets on a second thread that speak just enough of the hub protocol (handshake,
// JoinChannel) and count the frames that carry the event. Connections are set up before
// timing starts.

#include "service/ChatHub.h"
#include "service/ServiceCore.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace parlora::service;
using Clock = std::chrono::steady_clock;

namespace {

// This count sets the file-descriptor limit, the number of negotiations, and the sent count that
// every iteration must match.
constexpr int ClientCount = 1000;

// Every client waits in the channel's group; each counts the event frames it receives.
class Clients : public QObject
{
public:
    // These atomics are written on the clients' thread and polled from the main thread through
    // pump.
    std::atomic<int> joined{0};
    std::atomic<long long> received{0};
    // Holds Clock::now() of the latest event frame as a count of Clock::duration ticks, which the
    // benchmark turns back into a time point.
    std::atomic<long long> lastReceiveNs{0};

    // Runs on the clients' thread.
    void open(const QList<QUrl> &urls, const QString &channelId)
    {
        // The join invocation is built once. Every message of the handshake and the join ends with
        // the same separator character.
        const QString join =
            QStringLiteral(R"({"type":1,"invocationId":"join","target":"JoinChannel","arguments":["%1"]})")
                .arg(channelId) +
            QChar(0x1e);
        for (const QUrl &url : urls) {
            // Each socket is a child of this object, so deleting Clients on its own thread closes
            // and frees every socket.
            auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            // Once connected, the socket sends the handshake and the join together in one text
            // message.
            connect(socket, &QWebSocket::connected, socket, [socket, join] {
                socket->sendTextMessage(QStringLiteral(R"({"protocol":"json","version":1})") + QChar(0x1e) +
                                        join);
            });
            connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString &message) {
                // A frame containing the Bench target counts as one delivery, and a message
                // carrying the join's invocation id counts as an acknowledged join. Every other
                // message is ignored.
                if (message.contains(QLatin1String("\"Bench\""))) {
                    received.fetch_add(1, std::memory_order_relaxed);
                    lastReceiveNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                } else if (message.contains(QLatin1String("\"invocationId\":\"join\""))) {
                    joined.fetch_add(1);
                }
            });
            socket->open(url);
        }
    }
};

// CPU time of the calling thread. Called on the main thread, where the service runs, it covers
// sendToGroup's own work.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Raises only the soft descriptor limit, never above the hard limit, and ignores failures. For
// 1,000 clients it asks for 4,256, since both ends of every WebSocket live in this process.
void raiseFileLimit(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Runs the main thread's event loop until `done` or the deadline; false on time-out.
template <typename Done> bool pump(Done done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        // Each pass handles events for at most 5 ms, so the condition and the deadline are checked
        // often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The service with one user, a server and a text channel, and ClientCount joined clients.
struct FanOutWorld
{
    // Starts the service on the main thread, registers a user, and creates a server with one text
    // channel. It then negotiates a connection token for each client, opens all clients on the
    // second thread, and pumps events until every join is acknowledged.
    FanOutWorld()
    {
        raiseFileLimit(4 * ClientCount + 256);
        ServiceOptions options;
        options.logRequests = false;
        options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
        options.liftWriteLimits();
        options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
        // The hub's client, negotiation and handshake timeouts are raised so that none expires
        // while 1,000 connections are negotiated one at a time, opened and joined; the join wait
        // below allows up to 120 s.
        options.hubClientTimeout = std::chrono::hours(1);
        options.hubNegotiationLifetime = std::chrono::minutes(5);
        options.hubHandshakeTimeout = std::chrono::minutes(5);
        port = core.start(QHostAddress::LocalHost, 0, dir.path(), options);
        if (port == 0)
            throw std::runtime_error(core.errorString().toStdString());
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

        const QJsonArray legal{QJsonObject{{"slug", "terms-of-service"}, {"version", "2026-01-15"}},
                               QJsonObject{{"slug", "privacy-policy"}, {"version", "2026-01-15"}}};
        const QJsonObject registered = post(base + "/api/auth/register",
                                            QJsonDocument(QJsonObject{{"username", "bench"},
                                                                      {"email", "bench@example.com"},
                                                                      {"password", "correct horse"},
                                                                      {"acceptedLegalDocuments", legal}})
                                                .toJson(),
                                            {});
        const QByteArray token = registered.value("accessToken").toString().toUtf8();
        const QString userId = registered.value("user").toObject().value("id").toString();
        // The server and channel are created by direct calls, which is possible because the
        // service lives on this thread.
        const QString serverId = core.createServer(userId, "Bench");
        channelId = core.createChannel(serverId, "general");
        if (token.isEmpty() || channelId.isEmpty())
            throw std::runtime_error("cannot set up the bench user and channel");

        QList<QUrl> urls;
        for (int i = 0; i < ClientCount; ++i) {
            // Each client gets its own negotiation. Its connectionToken becomes the id query item
            // of that client's socket URL, next to the access token.
            const QJsonObject negotiated = post(base + "/hubs/chat/negotiate?negotiateVersion=1", {}, token);
            QUrl url(QStringLiteral("ws://127.0.0.1:%1/hubs/chat").arg(port));
            QUrlQuery query;
            query.addQueryItem("id", negotiated.value("connectionToken").toString());
            query.addQueryItem("access_token", QString::fromUtf8(token));
            url.setQuery(query);
            urls.append(url);
        }

        clientThread.start();
        clients = new Clients;
        clients->moveToThread(&clientThread);
        // The call is queued to the clients' thread, where clients lives. Meanwhile the main
        // thread pumps events so the service can answer the sockets.
        QMetaObject::invokeMethod(clients, [this, urls] { clients->open(urls, channelId); });
        if (!pump([this] { return clients->joined.load() == ClientCount; }, std::chrono::seconds(120)))
            throw std::runtime_error("the clients did not all join");
    }

    // Deletes the clients on their own thread and waits for that to finish, then stops the thread
    // and finally the service.
    ~FanOutWorld()
    {
        QMetaObject::invokeMethod(
            clients, [this] { delete clients; }, Qt::BlockingQueuedConnection);
        clientThread.quit();
        clientThread.wait();
        core.stop();
    }

    // The reply is awaited by pumping the main thread's event loop, which is also what lets the
    // service on this thread handle the request. A failed reply or one that is not JSON gives an
    // empty object.
    QJsonObject post(const QString &url, const QByteArray &body, const QByteArray &token)
    {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply *reply = network.post(request, body);
        pump([reply] { return reply->isFinished(); });
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    QTemporaryDir dir;
    ServiceCore core;
    quint16 port = 0;
    QString channelId;
    QNetworkAccessManager network;
    QThread clientThread;
    Clients *clients = nullptr;
};

std::unique_ptr<FanOutWorld> g_world; // torn down before the application object

FanOutWorld &world()
{
    if (!g_world)
        g_world = std::make_unique<FanOutWorld>();
    return *g_world;
}

// One TypingStarted-sized event to every connection in a channel's group.
void BM_HubFanOutToGroup(benchmark::State &state)
{
    // The first call builds the world, so setup is never timed in any iteration.
    FanOutWorld &w = world();
    ChatHub *hub = w.core.hub();
    const QString group = ChatHub::channelGroup(w.channelId);
    const QJsonObject payload{{"channelId", w.channelId},
                              {"userId", "0b5e8a4e-4f57-4a0e-9d1f-0f4a8f1f7c21"},
                              {"username", "someone"},
                              {"displayName", "Someone"}};
    // received counts every event since the clients were opened. Each iteration therefore raises
    // the expected total by the number sendToGroup reports instead of resetting the counter.
    long long expected = w.clients->received.load();
    double sendSeconds = 0;
    double sendCpuSeconds = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        // sendToGroup returns the number of connections it sent to; any value other than
        // ClientCount ends the run.
        const int sent = hub->sendToGroup(group, "Bench", {payload});
        sendSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        sendCpuSeconds += threadCpuSeconds() - cpuStart;
        expected += sent;
        // Pumping the main thread also lets the service finish writing its frames. The wait lasts
        // until the total reaches the expected count or 60 s have passed.
        if (sent != ClientCount || !pump([&] { return w.clients->received.load() >= expected; })) {
            state.SkipWithError("not every client received the event");
            break;
        }
        const auto last = Clock::time_point(Clock::duration(w.clients->lastReceiveNs.load()));
        // The iteration runs from before the send to the last frame received; for example, a start
        // at t and a final frame at t + 12 ms record 12 ms.
        state.SetIterationTime(std::chrono::duration<double>(last - start).count());
    }
    state.counters["clients"] = ClientCount;
    // The service's own part: sendToGroup writing every frame to its socket.
    state.counters["send_ms"] = benchmark::Counter(sendSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["send_cpu_ms"] =
        benchmark::Counter(sendCpuSeconds * 1000, benchmark::Counter::kAvgIterations);
}
// A fixed 200 iterations, each timed by SetIterationTime.
BENCHMARK(BM_HubFanOutToGroup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    // Unrecognised command-line arguments end the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The world is torn down while the benchmark library and the application object still exist.
    g_world.reset();
    benchmark::Shutdown();
    return 0;
}
