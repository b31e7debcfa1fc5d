#include "shell/ClientHost.h"

#include <QCoreApplication>
#include <QStandardPaths>

ClientHost::ClientHost(AppConfig config, HostBridge *bridge, QQuickWindow *window, QObject *parent,
                       CredentialStore *credentials)
    : QObject(parent)
{
    m_env.config = std::move(config);
    m_env.bridge = bridge;
    m_env.window = window;
    // The per-user data folder is named by the application identifier.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QLatin1Char('/') + m_env.config.appId;
    m_storage = std::make_unique<ClientStorage>(folder);
    m_env.storage = m_storage.get();
    m_env.sessionStorage = &m_sessionStorage;
    // One credential store for the process: a generation torn down while one of its
    // keychain operations runs leaves the store behind for that operation to finish on.
    if (!credentials)
        m_ownCredentials = std::make_unique<KeychainCredentialStore>(m_env.config.appId);
    m_env.credentials = credentials ? credentials : m_ownCredentials.get();
    // Settings changes still waiting for their coalesced write reach the disk before the
    // process ends, also when it ends without running destructors.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { m_storage->flush(); });
}

ClientHost::~ClientHost()
{
    // The generation first: its stores may still change the storage while they go.
    m_app.reset();
    m_storage->flush();
}

bool ClientHost::start()
{
    const int generation = ++m_generation;
    m_app = std::make_unique<ClientApp>(m_env);
    // Queued: the request comes from inside the generation being replaced. Only the first
    // request of a generation rebuilds; later ones (several failures at once) find it gone.
    connect(
        m_app.get(), &ClientApp::reloadRequested, this,
        [this, generation] {
            if (generation == m_generation)
                reload();
        },
        Qt::QueuedConnection);
    connect(m_app.get(), &ClientApp::rootFailed, this, &ClientHost::failed);
    return m_app->start();
}

bool ClientHost::reload()
{
    m_app.reset();
    const bool ok = start();
    emit reloaded();
    return ok;
}
