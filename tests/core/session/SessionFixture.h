#pragma once

// A parlora-service instance in-process on a free loopback port, and client objects
// (storage, credential store, SessionStore, ApiClient) wired to it as the app wires them.

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/UserApi.h"
#include "service/ServiceCore.h"
#include "session/CredentialStore.h"
#include "session/SessionStore.h"
#include "settings/ClientStorage.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <sodium.h>

#include <coroutine>
#include <functional>
#include <memory>

inline parlora::service::ServiceOptions fastServiceOptions()
{
    parlora::service::ServiceOptions options;
    options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    options.liftWriteLimits();
    options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    options.logRequests = false;
    return options;
}

// Runs a task to its end on a local event loop.
template <typename T> T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

// Runs what a client left queued on its way out: the hub resumes the invocations it failed
// from the event loop, and a test that ends without another turn of it would leak their frames.
inline void drainClientEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct ServiceInstance
{
    explicit ServiceInstance(parlora::service::ServiceOptions options = fastServiceOptions())
    {
        port = core.start(QHostAddress::LocalHost, 0, dir.path(), options);
        origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    QTemporaryDir dir;
    parlora::service::ServiceCore core;
    quint16 port = 0;
    QUrl origin;
};

// One client generation over storage that outlives it.
struct ClientObjects
{
    ClientObjects(const QUrl &origin, KeyValueStorage *storage, CredentialStore *credentials)
        : session(origin, storage, credentials, &network, &sessionStorage), api(origin, &session, &network)
    {
    }
    QNetworkAccessManager network;
    SessionStorage sessionStorage;
    SessionStore session;
    ApiClient api;
};

inline RegisterRequest registration(const QString &username)
{
    RegisterRequest request;
    request.username = username;
    request.email = username + QStringLiteral("@example.com");
    request.password = QStringLiteral("correct horse");
    request.acceptedLegalDocuments = {{QStringLiteral("terms-of-service"), QStringLiteral("2026-01-15")},
                                      {QStringLiteral("privacy-policy"), QStringLiteral("2026-01-15")}};
    return request;
}

// A credential store whose writes and removals can be held back. Like the platform store
// it applies operations in the order they were started; `started` logs each operation
// when it is started ("write accessToken", "remove refreshToken"), and a test may add
// its own marks between them.
class GatedCredentialStore : public CredentialStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto it = values.constFind(key);
        co_return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        started << QStringLiteral("write ") + key;
        Gate gate{this, [this, key, value] { values.insert(key, value); }};
        co_await gate;
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override
    {
        started << QStringLiteral("remove ") + key;
        Gate gate{this, [this, key] { values.remove(key); }};
        co_await gate;
        co_return true;
    }

    // Applies every held operation in order, then lets their callers go on (later, from
    // the event loop, as an asynchronous store answers).
    void release()
    {
        hold = false;
        const QList<Held> held = std::exchange(m_held, {});
        for (const Held &operation : held)
            operation.apply();
        for (const Held &operation : held)
            QTimer::singleShot(0, QCoreApplication::instance(),
                               [waiter = operation.waiter] { waiter.resume(); });
    }
    qsizetype heldCount() const { return m_held.size(); }

    bool hold = false;
    QHash<QString, QString> values;
    QStringList started;

private:
    struct Held
    {
        std::function<void()> apply;
        std::coroutine_handle<> waiter;
    };
    struct Gate
    {
        GatedCredentialStore *store;
        std::function<void()> apply;
        bool await_ready()
        {
            if (store->hold)
                return false;
            apply();
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { store->m_held.append({apply, waiter}); }
        void await_resume() const noexcept {}
    };
    QList<Held> m_held;
};
