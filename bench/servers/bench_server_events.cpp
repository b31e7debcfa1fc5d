// A burst of server events against a local parlora-service on its own thread: the owner
// renames the selected server 50 times in one second, or 50 times at once (each PATCH sends
// ServerUpdated to the members), and the client, connected to the hub, keeps the server current. Reports how
// many snapshot loads ran (counted as GET /api/servers/{id} requests), how many were in
// flight at most at once (goal: at most 2), the time from the last rename's answer until
// the store shows the last name, and whether the final state equals the last snapshot.

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/ServerApi.h"
#include "notifications/NotificationsModule.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "service/ServiceCore.h"
#include "session/CredentialStore.h"
#include "session/SessionStore.h"
#include "settings/ClientStorage.h"
#include "voice/VoiceModule.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kEvents = 50;

// The service on a thread of its own, started and stopped on that thread.
class ServiceThread
{
public:
    ServiceThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~ServiceThread()
    {
        run([this] { m_core.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    template <typename Call> void run(Call call)
    {
        QMetaObject::invokeMethod(&m_context, call, Qt::BlockingQueuedConnection);
    }
    quint16 start(const QString &dir)
    {
        quint16 port = 0;
        run([&] {
            parlora::service::ServiceOptions options;
            options.logRequests = false;
            options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
            options.liftWriteLimits();
            options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
            m_core = std::make_unique<parlora::service::ServiceCore>();
            port = m_core->start(QHostAddress::LocalHost, 0, dir, options);
        });
        return port;
    }
    parlora::service::ServiceCore &core() { return *m_core; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<parlora::service::ServiceCore> m_core;
};

// The client's network, counting the snapshot's server requests of one server.
class CountingNetwork : public QNetworkAccessManager
{
public:
    QString serverPath;
    int started = 0;
    int inFlight = 0;
    int maxInFlight = 0;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        const bool get = op == GetOperation ||
                         (op == CustomOperation &&
                          request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "GET");
        if (get && request.url().path() == serverPath) {
            ++started;
            maxInFlight = std::max(maxInFlight, ++inFlight);
            connect(reply, &QNetworkReply::finished, this, [this] { --inFlight; });
        }
        return reply;
    }
};

QCoro::Task<QString> token(SessionStore *session, int margin)
{
    TokenOptions options;
    options.minValiditySeconds = margin;
    co_return co_await session->getValidAccessToken(options);
}

// The argument: milliseconds between two renames (20: 50 in one second; 0: all at once).
void BM_ServerUpdatedBurst(benchmark::State &state)
{
    const int spacingMs = int(state.range(0));
    QTemporaryDir dir;
    ServiceThread service;
    const quint16 port = service.start(dir.path());
    if (port == 0) {
        state.SkipWithError("the service did not start");
        return;
    }
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(port));
    SessionStorage storage, sessionStorage;
    InMemoryCredentialStore credentials;
    CountingNetwork network;
    SessionStore session(origin, &storage, &credentials, &network, &sessionStorage);
    ApiClient api(origin, &session, &network);
    RegisterRequest request;
    request.username = QStringLiteral("owner");
    request.email = QStringLiteral("owner@example.com");
    request.password = QStringLiteral("correct horse");
    request.acceptedLegalDocuments = {{QStringLiteral("terms-of-service"), QStringLiteral("2026-01-15")},
                                      {QStringLiteral("privacy-policy"), QStringLiteral("2026-01-15")}};
    const ApiResult<AuthResult> made = QCoro::waitFor(api.auth().registerAccount(request));
    if (!made) {
        state.SkipWithError("sign-up failed");
        return;
    }
    QCoro::waitFor(session.setAuth(made->user, made->accessToken, made->refreshToken));
    QString serverId;
    service.run([&] {
        serverId = service.core().createServer(made->user.id, QStringLiteral("Busy"));
        for (int i = 0; i < 20; ++i)
            service.core().createChannel(serverId, QStringLiteral("channel-%1").arg(i));
    });
    network.serverPath = QStringLiteral("/api/servers/") + serverId;

    ConnectionStore connection;
    RealtimeSettings settings;
    settings.hubUrl = RealtimeSettings::hubUrlFor(origin);
    RealtimeDependencies dependencies;
    dependencies.accessToken = [s = &session](int margin) { return token(s, margin); };
    RealtimeClient realtime(&connection, settings, std::move(dependencies));
    NotificationsModule notifications;
    VoiceModule voice;
    ShellServices shell;
    const QString userId = made->user.id;
    shell.currentUserId = [userId] { return userId; };
    shell.setWorkspace = [](const QString &) {};
    shell.workspace = [] { return QStringLiteral("server"); };
    ServersModule servers(&api, &realtime, &notifications, &voice, shell);
    ServerStore &store = *servers.store();
    const ApiResult<QList<Server>> list = QCoro::waitFor(api.servers().getAll());
    if (!list) {
        state.SkipWithError("the server list failed");
        return;
    }
    store.setServers(list.value());
    QCoro::waitFor(realtime.startSignalR());
    QCoro::waitFor(servers.navigation()->selectServer(serverId));

    // The renames go out on a network of their own, so only the client's loads are counted.
    QNetworkAccessManager writerNetwork;
    ApiClient writer(origin, &session, &writerNetwork);

    int round = 0;
    double loads = 0, maxInFlight = 0, settleMs = 0, finalMatches = 0;
    for (auto _ : state) {
        ++round;
        network.started = 0;
        network.maxInFlight = 0;
        QString last;
        int answered = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kEvents; ++i) {
            last = QStringLiteral("Busy %1.%2").arg(round).arg(i);
            const QString name = last;
            QTimer::singleShot(i * spacingMs, &writer, [&writer, &answered, serverId, name] {
                [](ApiClient *w, QString id, QString n, int *done) -> QCoro::Task<> {
                    co_await w->servers().update(id, n);
                    ++*done;
                }(&writer, serverId, name, &answered);
            });
        }
        while (answered < kEvents && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 lastAnswer = clock.nsecsElapsed();
        // Renames sent at once may be applied in another order: the service has the last word.
        if (const ApiResult<Server> stored = QCoro::waitFor(writer.servers().getServer(serverId)); stored)
            last = stored->name;
        while ((store.server(serverId)->name != last || network.inFlight > 0) && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Late events would start further loads: let them show.
        const qint64 settled = clock.nsecsElapsed();
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(settled) / 1e9);
        loads += network.started;
        maxInFlight = std::max(maxInFlight, double(network.maxInFlight));
        settleMs += double(settled - lastAnswer) / 1e6;
        const bool matches = store.server(serverId)->name == last && network.inFlight == 0;
        finalMatches += matches ? 1 : 0;
    }
    state.counters["events"] = kEvents;
    state.counters["spacing_ms"] = spacingMs;
    state.counters["snapshot_loads"] = benchmark::Counter(loads, benchmark::Counter::kAvgIterations);
    state.counters["max_loads_at_once"] = maxInFlight;
    state.counters["settle_after_last_ms"] = benchmark::Counter(settleMs, benchmark::Counter::kAvgIterations);
    state.counters["final_is_last_snapshot"] =
        benchmark::Counter(finalMatches, benchmark::Counter::kAvgIterations);
    QCoro::waitFor(realtime.stopSignalR());
}
BENCHMARK(BM_ServerUpdatedBurst)
    ->Arg(20)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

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
