#pragma once

#include "session/CredentialStore.h"
#include "settings/ClientStorage.h"
#include "shell/ClientApp.h"

#include <QObject>

#include <memory>

// Keeps the client running inside the main window and rebuilds it on request
// (sign-out, reload) without ending the process. What outlives a generation lives
// here: the persistent and session-scoped storage and the credential store.
class ClientHost : public QObject
{
    Q_OBJECT

public:
    // `credentials` null: the platform's credential store, owned by the host.
    ClientHost(AppConfig config, HostBridge *bridge, QQuickWindow *window, QObject *parent = nullptr,
               CredentialStore *credentials = nullptr);
    ~ClientHost() override;

    // Each generation's root loads its QML types while the event loop runs (the window
    // process); otherwise start() returns with the root built (tests).
    void setAsynchronousRoot(bool asynchronous) { m_env.asynchronousRoot = asynchronous; }
    bool start();
    // Destroys the current generation and builds a new one.
    bool reload();
    ClientApp *app() const { return m_app.get(); }
    int generation() const { return m_generation; }
    KeyValueStorage *storage() const { return m_storage.get(); }

signals:
    void reloaded();
    // A generation's root, loaded asynchronously, could not be built.
    void failed();

private:
    ClientEnvironment m_env;
    std::unique_ptr<ClientStorage> m_storage;
    SessionStorage m_sessionStorage;
    std::unique_ptr<CredentialStore> m_ownCredentials;
    std::unique_ptr<ClientApp> m_app;
    int m_generation = 0;
};
