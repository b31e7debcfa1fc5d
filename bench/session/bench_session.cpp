// Restoring a stored session: from creating the client objects (network manager,
// SessionStore, ApiClient) to having the signed-in user back, optionally confirmed by
// the first authenticated call (GET /users/me) against a local parlora-service that
// runs on its own thread. The credential store is in memory or, when a Secret Service
// is on the session bus, the real keychain.

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/UserApi.h"
#include "service/ServiceCore.h"
#include "session/CredentialStore.h"
#include "session/SessionStore.h"
#include "settings/ClientStorage.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <memory>

namespace {

// Runs a ServiceCore on its own thread, registers one account against it, and saves the signed-in
// state into client storage, the in-memory credential store and, when a Secret Service exists, the
// keychain. It is built once and shared by every benchmark case.
struct Fixture
{
    Fixture()
    {
        // The context object is moved to the started thread, so the lambda queued to it runs there
        // and the core is created on that thread.
        thread.start();
        context.moveToThread(&thread);
        // The blocking call returns only once the service has started, so port is set before
        // origin is built. Port 0 lets the system pick a free port, and start returns the one
        // bound.
        QMetaObject::invokeMethod(
            &context,
            [this] {
                parlora::service::ServiceOptions options;
                options.logRequests = false;
                options.liftWriteLimits();
                core = new parlora::service::ServiceCore;
                port = core->start(QHostAddress::LocalHost, 0, serviceDir.path(), options);
            },
            Qt::BlockingQueuedConnection);
        origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        storage = std::make_unique<ClientStorage>(clientDir.path());

        // This session and client are local to the constructor. Later cases restore from whatever
        // setAuth leaves in storage and memory, the two stores the fixture keeps.
        QNetworkAccessManager network;
        SessionStore session(origin, storage.get(), &memory, &network);
        ApiClient api(origin, &session, &network);
        RegisterRequest request;
        request.username = QStringLiteral("benchuser");
        request.email = QStringLiteral("bench@example.com");
        request.password = QStringLiteral("correct horse");
        request.acceptedLegalDocuments = {{QStringLiteral("terms-of-service"), QStringLiteral("2026-01-15")},
                                          {QStringLiteral("privacy-policy"), QStringLiteral("2026-01-15")}};
        auth = QCoro::waitFor(api.auth().registerAccount(request)).value();
        QCoro::waitFor(session.setAuth(auth.user, auth.accessToken, auth.refreshToken));

        // The keychain is used only when a Secret Service is registered on the session bus. If
        // either token write fails, it is dropped, and the keychain cases then skip.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() &&
            bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value()) {
            keychain = std::make_unique<KeychainCredentialStore>(QStringLiteral("app.parlora.bench"));
            if (!QCoro::waitFor(keychain->write(QStringLiteral("accessToken"), auth.accessToken)) ||
                !QCoro::waitFor(keychain->write(QStringLiteral("refreshToken"), auth.refreshToken)))
                keychain.reset();
        }
    }
    // The two keychain entries are removed first. The core is deleted on its own thread and the
    // call waits for that before the thread is stopped, because the core was created there.
    ~Fixture()
    {
        if (keychain) {
            QCoro::waitFor(keychain->remove(QStringLiteral("accessToken")));
            QCoro::waitFor(keychain->remove(QStringLiteral("refreshToken")));
        }
        QMetaObject::invokeMethod(
            &context, [this] { delete core; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    QThread thread;
    QObject context;
    QTemporaryDir serviceDir;
    QTemporaryDir clientDir;
    parlora::service::ServiceCore *core = nullptr;
    quint16 port = 0;
    QUrl origin;
    std::unique_ptr<ClientStorage> storage;
    InMemoryCredentialStore memory;
    std::unique_ptr<KeychainCredentialStore> keychain;
    AuthResult auth;
};

// Created on first use by any case and kept across all of them, then reset in main before the
// application object goes away.
std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// range(0): 0 in-memory credentials, 1 the keychain. range(1): 1 with the first GET /users/me.
void BM_RestoreSession(benchmark::State &state)
{
    // Each iteration times a cold start: a new network manager, session and client, then
    // initFromStorage. With firstCall it also awaits GET /users/me and checks that the id matches
    // the registered user.
    Fixture &f = fixture();
    CredentialStore *credentials = &f.memory;
    if (state.range(0) == 1) {
        if (!f.keychain) {
            state.SkipWithError("no Secret Service on the session bus");
            return;
        }
        credentials = f.keychain.get();
    }
    const bool call = state.range(1) == 1;
    for (auto _ : state) {
        QNetworkAccessManager network;
        SessionStore session(f.origin, f.storage.get(), credentials, &network);
        ApiClient api(f.origin, &session, &network);
        if (!QCoro::waitFor(session.initFromStorage())) {
            state.SkipWithError("session not restored");
            return;
        }
        if (call) {
            const ApiResult<User> me = QCoro::waitFor(api.users().getMe());
            if (!me || me->id != f.auth.user.id) {
                state.SkipWithError("GET /users/me failed");
                return;
            }
        }
        // Reading the restored user id inside DoNotOptimize keeps the restore's result in use.
        benchmark::DoNotOptimize(session.userId());
    }
}
BENCHMARK(BM_RestoreSession)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"keychain", "firstCall"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset(); // while the application object still exists
    return 0;
}
