// Opening a large server: 300 channels in 30 categories and 5,000 members on a local
// parlora-service that runs on its own thread. BM_SelectServer measures selectServer from
// the click to the moment the channel list view's model holds every row of the server
// (wall time, and the CPU time of the client: the process minus the service's thread);
// BM_ComputeChannelLayout one drop of a channel into another category of that server.
//
// The members are written into the service's database directly while it is stopped
// (5,000 sign-ups would spend their time in password hashing).

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/ServerApi.h"
#include "notifications/NotificationsModule.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "servers/ChannelLayout.h"
#include "servers/ChannelListModel.h"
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
#include <QDir>
#include <QNetworkAccessManager>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// The server is built from 30 × 10 = 300 channels. Both benchmarks check the loaded store against
// this product and against kCategories before they measure anything.
constexpr int kCategories = 30;
constexpr int kChannelsPerCategory = 10;
// Only seedMembers uses this count; no benchmark checks the loaded members against it.
constexpr int kMembers = 5000;

// Reads a CPU-time clock and combines seconds and nanoseconds into one double; for example, 2 s
// and 500,000,000 ns give 2.5.
double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The service on a thread of its own, started and stopped on that thread.
class ServiceThread
{
public:
    // Starts the thread before moving the context to it, then runs one call on that thread to
    // record the thread's CPU-time clock id. With that id, the benchmark can separate the
    // service's CPU time from that of the whole process.
    ServiceThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([this] { pthread_getcpuclockid(pthread_self(), &m_cpuClock); });
    }
    // Destroys the ServiceCore on the thread that created it before quitting. wait() blocks until
    // the thread's event loop has returned, so no service code is left running once the destructor
    // ends.
    ~ServiceThread()
    {
        run([this] { m_core.reset(); });
        m_thread.quit();
        m_thread.wait();
    }

    // Queues the callable to the context object's thread and blocks until it has run, so callers
    // may capture locals by reference. As with any BlockingQueuedConnection, calling this from the
    // service thread itself would deadlock.
    template <typename Call> void run(Call call)
    {
        QMetaObject::invokeMethod(&m_context, call, Qt::BlockingQueuedConnection);
    }

    // Creates a new ServiceCore on the service thread, with libsodium's minimum password-hashing
    // limits, and returns the port it bound. Asking for port 0 lets the system choose, so each
    // start can return a different port; 0 comes back if the start failed.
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
    // Destroys the core but keeps the thread running, so start can be called again on the same
    // directory. The Fixture relies on this so the service is not running while seedMembers writes
    // to its SQLite file.
    void stop()
    {
        run([this] { m_core.reset(); });
    }
    // Dereferences the core without a check. It is valid only between start and stop, and the
    // Fixture calls it only inside run().
    parlora::service::ServiceCore &core() { return *m_core; }
    clockid_t cpuClock() const { return m_cpuClock; }

private:
    QThread m_thread;
    // A plain QObject living on m_thread. Its only job is to be the receiver to which invokeMethod
    // queues calls.
    QObject m_context;
    std::unique_ptr<parlora::service::ServiceCore> m_core;
    // Set once by the constructor's first run() and read from the main thread afterwards.
    clockid_t m_cpuClock{};
};

// Opens the service's SQLite file under a connection name of its own, so it cannot clash with
// other Qt SQL connections in the process. It then inserts kMembers users, each joined to
// serverId, in a single transaction.
void seedMembers(const QString &dir, const QString &serverId)
{
    const QString name = QStringLiteral("bench-seed");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(dir).filePath(QStringLiteral("parlora.sqlite3")));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        db.transaction();
        QSqlQuery user(db);
        // Both statements are prepared once and rebound for each row. Every row gets the same
        // literal in password_hash, so no hashing is done.
        user.prepare(QStringLiteral("INSERT INTO users (id, username, email, email_normalized, display_name,"
                                    " password_hash, created_at) VALUES (?, ?, ?, ?, ?, '!', ?)"));
        QSqlQuery member(db);
        member.prepare(
            QStringLiteral("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, ?)"));
        const QString now = QStringLiteral("2026-01-01T00:00:00.000Z");
        // Each pass writes one users row and one server_members row with the same new UUID. Any
        // insert that fails throws before db.commit is reached.
        for (int i = 0; i < kMembers; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Usernames are zero-padded to four digits: i = 7 gives member0007 and i = 4999 gives
            // member4999, so all 5,000 names differ.
            const QString username = QStringLiteral("member%1").arg(i, 4, 10, QLatin1Char('0'));
            const QString email = username + QStringLiteral("@example.com");
            user.addBindValue(id);
            user.addBindValue(username);
            user.addBindValue(email);
            // The same lower-case address fills both email and email_normalized.
            user.addBindValue(email);
            user.addBindValue(QStringLiteral("Member %1").arg(i));
            user.addBindValue(now);
            member.addBindValue(serverId);
            member.addBindValue(id);
            member.addBindValue(now);
            if (!user.exec() || !member.exec())
                throw std::runtime_error("seeding the members failed");
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Holds the service, the client-side stores and the ServersModule that both benchmarks drive.
// Members are destroyed in reverse order of declaration, so the client objects go before the
// service, and the service stops before its temporary directory is removed.
struct Fixture
{
    // Works in phases. It starts the service and registers the owner, then builds 30 categories of
    // 10 channels on the service thread, stops the service and seeds the members. It then restarts
    // the service, connects a signed-in client to it and fetches the server list.
    Fixture()
    {
        // The owner signs up over HTTP; the structure goes in through the service's own calls.
        QUrl origin = originOf(service.start(dir.path()));
        {
            // These client objects exist only inside the block and are destroyed after sign-up;
            // only the returned AuthResult is kept.
            QNetworkAccessManager network;
            SessionStore session(origin, &storage, &credentials, &network, &sessionStorage);
            ApiClient api(origin, &session, &network);
            RegisterRequest request;
            request.username = QStringLiteral("owner");
            request.email = QStringLiteral("owner@example.com");
            request.password = QStringLiteral("correct horse");
            request.acceptedLegalDocuments = {
                {QStringLiteral("terms-of-service"), QStringLiteral("2026-01-15")},
                {QStringLiteral("privacy-policy"), QStringLiteral("2026-01-15")}};
            const ApiResult<AuthResult> made = QCoro::waitFor(api.auth().registerAccount(request));
            if (!made)
                throw std::runtime_error("sign-up failed");
            auth = made.value();
        }
        service.run([this] {
            auto &core = service.core();
            // run() blocks until the server and all 30 categories with their 300 channels exist on
            // the service thread.
            serverId = core.createServer(auth.user.id, QStringLiteral("Large"));
            for (int c = 0; c < kCategories; ++c) {
                const QString category = core.createCategory(serverId, QStringLiteral("Category %1").arg(c));
                // i % 5 == 4 is true for i = 4 and i = 9, so each category gets 8 text channels
                // and 2 voice channels.
                for (int i = 0; i < kChannelsPerCategory; ++i)
                    core.createChannel(serverId, QStringLiteral("channel-%1-%2").arg(c).arg(i),
                                       i % 5 == 4 ? QStringLiteral("voice") : QStringLiteral("text"),
                                       category);
            }
        });
        // The service is stopped so that only seedMembers has the SQLite file open. It is then
        // restarted on whatever port it now gets, which is why origin is computed again.
        service.stop();
        seedMembers(dir.path(), serverId);
        origin = originOf(service.start(dir.path()));

        // The long-lived session and API client use the Fixture's own network manager and stores.
        // The session is given the tokens issued at sign-up.
        session = std::make_unique<SessionStore>(origin, &storage, &credentials, &network, &sessionStorage);
        QCoro::waitFor(session->setAuth(auth.user, auth.accessToken, auth.refreshToken));
        api = std::make_unique<ApiClient>(origin, session.get(), &network);
        RealtimeSettings settings;
        settings.hubUrl = RealtimeSettings::hubUrlFor(origin);
        RealtimeDependencies dependencies;
        SessionStore *s = session.get();
        // The realtime client asks the session, through the static token coroutine, for a token
        // valid for at least margin seconds. The raw pointer stays valid because session is
        // declared before realtime and so outlives it.
        dependencies.accessToken = [s](int margin) { return token(s, margin); };
        realtime = std::make_unique<RealtimeClient>(&connection, settings, std::move(dependencies));
        ShellServices shell;
        const QString userId = auth.user.id;
        // The shell callbacks report the owner as the current user and a fixed workspace, and they
        // ignore requests to change the workspace.
        shell.currentUserId = [userId] { return userId; };
        shell.setWorkspace = [](const QString &) {};
        shell.workspace = [] { return QStringLiteral("server"); };
        servers = std::make_unique<ServersModule>(api.get(), realtime.get(), &notifications, &voice, shell);
        // The realtime connection is started before the server list is read; the constructor
        // throws unless exactly one server comes back.
        QCoro::waitFor(realtime->startSignalR());
        const ApiResult<QList<Server>> list = QCoro::waitFor(api->servers().getAll());
        if (!list || list->size() != 1)
            throw std::runtime_error("the server list failed");
        serverList = list.value();
    }
    // ServersModule is destroyed first, and the realtime connection is stopped while the service
    // still runs, because the service member is destroyed only after this body.
    ~Fixture()
    {
        servers.reset();
        if (realtime)
            QCoro::waitFor(realtime->stopSignalR());
        realtime.reset();
    }

    // Turns the port from ServiceThread::start into a loopback HTTP origin; a port of 0 means the
    // service did not start, and the call throws.
    static QUrl originOf(quint16 port)
    {
        if (port == 0)
            throw std::runtime_error("the service did not start");
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    // A coroutine that puts the realtime client's margin into TokenOptions and awaits the
    // session's access token.
    static QCoro::Task<QString> token(SessionStore *session, int margin)
    {
        TokenOptions options;
        options.minValiditySeconds = margin;
        co_return co_await session->getValidAccessToken(options);
    }

    QTemporaryDir dir;
    ServiceThread service;
    SessionStorage storage;
    SessionStorage sessionStorage;
    InMemoryCredentialStore credentials;
    QNetworkAccessManager network;
    AuthResult auth;
    QString serverId;
    std::unique_ptr<SessionStore> session;
    std::unique_ptr<ApiClient> api;
    ConnectionStore connection;
    std::unique_ptr<RealtimeClient> realtime;
    NotificationsModule notifications;
    VoiceModule voice;
    std::unique_ptr<ServersModule> servers;
    QList<Server> serverList;
};

// Built lazily by whichever benchmark runs first, so a filter that selects only one benchmark
// still gets a fixture. It is shared by both benchmarks and released in main.
std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// Attaches a fresh ChannelListModel to the module and makes one untimed selection to learn how
// many rows a full server produces. It then times repeated selections that each start from an
// emptied store.
void BM_SelectServer(benchmark::State &state)
{
    Fixture &f = fixture();
    ServerStore &store = *f.servers->store();
    ChannelListModel model;
    model.setModule(f.servers.get());
    // The rows of the whole server, as one earlier selection shows them.
    store.setServers(f.serverList);
    QCoro::waitFor(f.servers->navigation()->selectServer(f.serverId));
    // fullRows, read from the model after a complete selection rather than derived from the
    // channel count, is the row count every timed round must reach.
    const int fullRows = model.rowCount();
    if (store.channels(f.serverId).size() != kCategories * kChannelsPerCategory || fullRows == 0) {
        const std::string why =
            "the server did not load: " + std::to_string(store.channels(f.serverId).size()) + " channels, " +
            std::to_string(fullRows) + " rows";
        state.SkipWithError(why.c_str());
        return;
    }
    const clockid_t processClock = CLOCK_PROCESS_CPUTIME_ID;
    // Client CPU is the process's CPU time minus the service thread's CPU time, both read
    // together; for example, 1.20 s for the process and 0.45 s for the service give 0.75 s.
    const auto clientCpu = [&] { return cpuSeconds(processClock) - cpuSeconds(f.service.cpuClock()); };
    double wallTotal = 0, cpuTotal = 0, serviceTotal = 0;
    for (auto _ : state) {
        // Each round opens the server as if for the first time.
        store.reset();
        store.setServers(f.serverList);
        QCoreApplication::processEvents();
        if (model.rowCount() != 0) {
            state.SkipWithError("the model kept rows of the reset store");
            return;
        }

        std::chrono::steady_clock::time_point filled;
        double cpuAtFilled = 0, serviceAtFilled = 0;
        bool done = false;
        // Runs on every insertion or reset, but records the timestamps only the first time the
        // model reaches fullRows; later signals in the same round do nothing.
        const auto check = [&] {
            if (done || model.rowCount() != fullRows)
                return;
            done = true;
            filled = std::chrono::steady_clock::now();
            cpuAtFilled = clientCpu();
            serviceAtFilled = cpuSeconds(f.service.cpuClock());
        };
        const QMetaObject::Connection inserted =
            QObject::connect(&model, &QAbstractItemModel::rowsInserted, check);
        const QMetaObject::Connection reset =
            QObject::connect(&model, &QAbstractItemModel::modelReset, check);
        // The start stamps are taken just before the call, and the end is the moment the model
        // became full, not the end of selectServer. Any work done after the last row appears is
        // therefore not counted.
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = clientCpu();
        const double serviceStart = cpuSeconds(f.service.cpuClock());
        QCoro::waitFor(f.servers->navigation()->selectServer(f.serverId));
        // Disconnecting here keeps this round's handlers from firing during the next round's
        // reset.
        QObject::disconnect(inserted);
        QObject::disconnect(reset);
        if (!done) {
            state.SkipWithError("the channel list model was not filled");
            return;
        }
        const double wall = std::chrono::duration<double>(filled - start).count();
        // With UseManualTime, this value replaces the loop's own timing as the reported time for
        // the iteration.
        state.SetIterationTime(wall);
        wallTotal += wall;
        cpuTotal += cpuAtFilled - cpuStart;
        serviceTotal += serviceAtFilled - serviceStart;
    }
    state.counters["rows"] = fullRows;
    // kAvgIterations divides each total by the number of iterations, so the counters show averages
    // per selection in milliseconds.
    state.counters["wall_ms"] = benchmark::Counter(wallTotal * 1000, benchmark::Counter::kAvgIterations);
    state.counters["client_cpu_ms"] = benchmark::Counter(cpuTotal * 1000, benchmark::Counter::kAvgIterations);
    state.counters["service_cpu_ms"] =
        benchmark::Counter(serviceTotal * 1000, benchmark::Counter::kAvgIterations);
}
// MinTime(3) keeps running rounds until at least three seconds of the manual time have been
// gathered.
BENCHMARK(BM_SelectServer)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Makes sure the store holds the server, loading it if this benchmark runs without
// BM_SelectServer. It copies the categories and channels once and then times only
// computeChannelLayout on those copies.
void BM_ComputeChannelLayout(benchmark::State &state)
{
    Fixture &f = fixture();
    ServerStore &store = *f.servers->store();
    if (store.channels(f.serverId).isEmpty()) {
        store.setServers(f.serverList);
        QCoro::waitFor(f.servers->navigation()->selectServer(f.serverId));
    }
    const QList<ChannelCategory> categories = store.categories(f.serverId);
    const QList<Channel> channels = store.channels(f.serverId);
    if (categories.size() != kCategories || channels.size() != kCategories * kChannelsPerCategory) {
        state.SkipWithError("the server is not loaded");
        return;
    }
    // The last channel of the first category dropped at slot 5 of the last one.
    const QList<Channel> first = channelsOfCategory(channels, categories.constFirst().id);
    // The item is the last channel of the first category. Every iteration uses the same inputs, so
    // each call computes the same move.
    const LayoutItem item{LayoutKind::Channel, first.constLast().id, 0};
    InsertTarget target;
    target.scope = InsertTarget::Category;
    target.categoryId = categories.constLast().id;
    target.index = 5;
    for (auto _ : state) {
        std::optional<ChannelLayoutResult> result = computeChannelLayout(categories, channels, item, target);
        // DoNotOptimize stops the compiler from discarding the unused result, and the call along
        // with it.
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ComputeChannelLayout)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The QCoreApplication has to exist before the fixture creates any Qt objects. libsodium is
    // initialised before the service hashes the owner's password, and a negative result from
    // sodium_init ends the program with status 1.
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset(); // while the application object still exists
    return 0;
}
