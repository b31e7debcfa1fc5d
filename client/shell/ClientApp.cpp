#include "ClientApp.h"

#include "Clock.h"
#include "HostBridge.h"
#include "InteractionBlocker.h"

#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
constexpr qint64 kUpdateSafetyTimeoutMs = 20000;
constexpr char kEngineAppProperty[] = "parloraClientApp";
} // namespace

ClientApp::ClientApp(const ClientEnvironment &environment, QObject *parent)
    : QObject(parent), m_env(environment), m_clock(environment.clock ? environment.clock : Clock::system()),
      m_ownStorage(environment.storage ? nullptr : std::make_unique<SessionStorage>()),
      m_ownSessionStorage(environment.sessionStorage ? nullptr : std::make_unique<SessionStorage>()),
      m_storage(environment.storage ? environment.storage : m_ownStorage.get()),
      m_sessionStorage(environment.sessionStorage ? environment.sessionStorage : m_ownSessionStorage.get()),
      m_settings(std::make_unique<SettingsStore>(*m_storage)), m_i18n(std::make_unique<I18n>()), m_toasts(std::make_unique<ToastStore>(m_clock)), m_workspace(std::make_unique<WorkspaceStore>()),
      m_connection(std::make_unique<ConnectionStore>()),
      m_startupUpdate(std::make_unique<StartupUpdate>(environment.bridge != nullptr)),
      m_windowControls(std::make_unique<WindowControls>(environment.bridge ? environment.window : nullptr))
{
    connect(m_startupUpdate.get(), &StartupUpdate::changed, this, [this] {
        static_cast<void>(this);
        emit stageChanged();
    });
    connect(this, &ClientApp::signedInChanged, this, &ClientApp::stageChanged);
    connect(m_i18n.get(), &I18n::languageChanged, this, &ClientApp::languageChanged);
    m_i18n->bindPreference(m_settings.get());
}

ClientApp::~ClientApp()
{
    if (m_safetyTimer)
        m_clock->cancel(m_safetyTimer);
    if (m_env.window && m_blocker)
        m_env.window->removeEventFilter(m_blocker.get());
    // The root goes before the engine that built it.
    delete m_root.data();
    m_engine.reset();
    m_i18n.reset();
}

ClientApp *ClientApp::create(QQmlEngine *engine, QJSEngine *)
{
    auto *app = engine->property(kEngineAppProperty).value<ClientApp *>();
    if (app)
        QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

QString ClientApp::stage() const
{
    if (m_startupUpdate->phase() != QLatin1String("idle"))
        return QStringLiteral("update");
    return m_signedIn ? QStringLiteral("main") : QStringLiteral("signIn");
}

QString ClientApp::translate(const QString &key, const QVariantMap &params) const
{
    return m_i18n->t(key, params);
}

void ClientApp::requestReload() { emit reloadRequested(); }

void ClientApp::openSettings(const QString &tab)
{
    m_settingsTab = tab.isEmpty() ? QStringLiteral("profile") : tab;
    m_settingsOpen = true;
    emit settingsOpenChanged();
}

void ClientApp::closeSettings()
{
    if (!m_settingsOpen)
        return;
    m_settingsOpen = false;
    emit settingsOpenChanged();
}

void ClientApp::setSignedIn(bool signedIn)
{
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged();
}

void ClientApp::setPresencePreference(const QString &preference)
{
    if (preference == m_presencePreference)
        return;
    m_presencePreference = preference;
    emit presencePreferenceChanged();
}

bool ClientApp::start()
{
    // 1. Interaction blockers.
    if (m_env.window) {
        m_blocker = std::make_unique<InteractionBlocker>();
        m_env.window->installEventFilter(m_blocker.get());
    }

    // 2. The desktop notification bootstrap arrives with the notifications facility.

    // 3. The root.
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->setProperty(kEngineAppProperty, QVariant::fromValue(this));
    m_policy = ContentPolicy::install(*m_engine, ContentPolicy(m_env.config.webOrigin, m_env.config.developmentBuild));
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Parlora/Shell/Root.qml")));
    QObject *object = component.beginCreate(m_engine->rootContext());
    auto *root = qobject_cast<QQuickItem *>(object);
    if (!root) {
        qWarning().noquote() << "[app] the root could not be built:" << component.errorString();
        delete object;
        return false;
    }
    if (m_env.window)
        root->setParentItem(m_env.window->contentItem());
    component.completeCreate();
    m_root = root;

    // Root effects, in order. Restoring the session comes with the session store.
    connect(this, &ClientApp::signedInChanged, this, &ClientApp::syncTray);
    connect(this, &ClientApp::presencePreferenceChanged, this, &ClientApp::syncTray);
    syncTray();
    connect(m_startupUpdate.get(), &StartupUpdate::retryCounterChanged, this, &ClientApp::runStartupUpdateCheck);
    runStartupUpdateCheck();
    return true;
}

void ClientApp::syncTray()
{
    if (!m_env.bridge)
        return;
    m_env.bridge->invoke(QStringLiteral("sync_tray_menu_state"),
                         QJsonObject{{"isAuthenticated", m_signedIn}, {"presencePreference", m_presencePreference}},
                         this, [](const BridgeResult &result) {
                             if (!result.ok)
                                 qWarning().noquote() << "[app] tray menu sync failed" << result.error;
                         });
}

void ClientApp::runStartupUpdateCheck()
{
    // A new run makes the previous one's results stale.
    const int generation = ++m_updateGeneration;
    if (m_safetyTimer)
        m_clock->cancel(m_safetyTimer);
    m_safetyTimer = 0;
    if (!m_env.bridge) {
        m_startupUpdate->setIdle();
        return;
    }
    auto found = std::make_shared<bool>(false);
    m_safetyTimer = m_clock->schedule(kUpdateSafetyTimeoutMs, this, [this, generation, found] {
        m_safetyTimer = 0;
        if (generation != m_updateGeneration || *found)
            return;
        qWarning() << "[app] startup updater check exceeded safety timeout, skipping";
        m_startupUpdate->setIdle();
    });
    m_startupUpdate->setChecking();
    m_env.bridge->invoke(QStringLiteral("check_for_app_update"), {}, this,
                         [this, generation, found](const BridgeResult &result) {
                             if (generation != m_updateGeneration)
                                 return;
                             if (!result.ok || !result.value.isObject()) {
                                 // No update, or the check failed: let the user in silently.
                                 m_startupUpdate->setIdle();
                                 return;
                             }
                             *found = true;
                             const QJsonObject info = result.value.toObject();
                             const QString notes = info.value(QStringLiteral("notes")).toString().trimmed();
                             m_startupUpdate->setDownloading(info.value(QStringLiteral("version")).toString(),
                                                             notes.isEmpty() ? QStringLiteral("app.updater.updateFound")
                                                                             : notes);
                             m_env.bridge->invoke(QStringLiteral("install_app_update"), {}, this,
                                                  [this, generation](const BridgeResult &install) {
                                                      if (generation != m_updateGeneration || install.ok)
                                                          return;
                                                      m_startupUpdate->setError(
                                                          QStringLiteral("app.updater.downloadFailed"));
                                                  });
                         });
}
