#include "ClientHost.h"

#include <QStandardPaths>

ClientHost::ClientHost(AppConfig config, HostBridge *bridge, QQuickWindow *window, QObject *parent)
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
}

ClientHost::~ClientHost() = default;

bool ClientHost::start()
{
    ++m_generation;
    m_app = std::make_unique<ClientApp>(m_env);
    connect(m_app.get(), &ClientApp::reloadRequested, this, &ClientHost::reload, Qt::QueuedConnection);
    return m_app->start();
}

bool ClientHost::reload()
{
    m_app.reset();
    const bool ok = start();
    emit reloaded();
    return ok;
}
