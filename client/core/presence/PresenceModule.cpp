#include "presence/PresenceModule.h"

#include "api/ApiClient.h"
#include "api/UserApi.h"
#include "bridge/HostBridge.h"
#include "i18n/Localisation.h"
#include "presence/PresenceLog.h"
#include "realtime/RealtimeDispatch.h"
#include "session/SessionStore.h"

#include <QJsonObject>

Q_LOGGING_CATEGORY(lcPresence, "parlora.presence", QtWarningMsg)

namespace presence {

PresenceStatus effectiveStatus(ConnectionStore::Status connection, PresenceStatus preference)
{
    if (connection == ConnectionStore::Disconnected || connection == ConnectionStore::Error)
        return PresenceStatus::Offline;
    return preference;
}

} // namespace presence

PresenceModule::PresenceModule(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)),
      m_preferences(std::make_unique<PresencePreferenceStore>(*m_deps.storage))
{
    connect(m_preferences.get(), &PresencePreferenceStore::preferenceChanged, this,
            &PresenceModule::preferenceChanged);
    connect(this, &PresenceModule::preferenceChanged, this, &PresenceModule::ownStatusChanged);
    if (m_deps.connection)
        connect(m_deps.connection, &ConnectionStore::statusChanged, this, &PresenceModule::ownStatusChanged);
}

PresenceModule::~PresenceModule() = default;

void PresenceModule::attachDispatch(RealtimeDispatch *dispatch)
{
    m_dispatch = dispatch;
}

void PresenceModule::attachTray(HostBridge *bridge)
{
    if (!bridge)
        return;
    m_bridge = bridge;
    m_trayListener = std::make_unique<ListenHandle>(
        bridge->listen(QStringLiteral("parlora://tray-action"), this,
                       [this](const QJsonValue &payload) { handleTrayAction(payload); }));
    connect(this, &PresenceModule::preferenceChanged, this, &PresenceModule::syncTray);
    if (m_deps.session)
        connect(m_deps.session, &SessionStore::isAuthenticatedChanged, this, &PresenceModule::syncTray);
    syncTray();
}

PresenceStatus PresenceModule::ownStatus() const
{
    const auto connection = m_deps.connection ? m_deps.connection->status() : ConnectionStore::Disconnected;
    return presence::effectiveStatus(connection, preference());
}

void PresenceModule::setVoiceLocation(const QString &location)
{
    if (location == m_voiceLocation)
        return;
    m_voiceLocation = location;
    emit voiceLocationChanged();
}

QCoro::Task<> PresenceModule::publishPresence()
{
    QPointer<PresenceModule> self(this);
    const PresenceStatus stored = PresencePreferenceStore::readStored(*m_deps.storage);
    if (m_deps.api) {
        UserUpdate update;
        update.status = toWire(stored);
        const auto result = co_await m_deps.api->users().updateMe(std::move(update));
        if (!self)
            co_return;
        if (result && m_deps.session)
            m_deps.session->updateUser(QJsonObject{{QStringLiteral("status"), toWire(stored)}});
        else if (!result)
            qCWarning(lcPresence) << "publishing the presence failed";
    }
    showOwn(stored);
}

QCoro::Task<> PresenceModule::choosePresence(PresenceStatus value)
{
    QPointer<PresenceModule> self(this);
    m_preferences->setPreference(value);
    if (!m_deps.session || m_deps.session->userId().isEmpty())
        co_return;
    const PresenceStatus shown = ownStatus();
    m_deps.session->updateUser(QJsonObject{{QStringLiteral("status"), toWire(shown)}});
    showOwn(shown);
    if (!m_deps.api)
        co_return;
    setSaving(true);
    UserUpdate update;
    update.status = toWire(shown);
    const auto result = co_await m_deps.api->users().updateMe(std::move(update));
    if (!self)
        co_return;
    setSaving(false);
    if (!result && m_deps.errorToast)
        m_deps.errorToast(i18n::errorText(result.error(), QStringLiteral("presence.error.updateFailed")));
}

void PresenceModule::choose(const QString &value)
{
    if (const auto status = presenceStatusFromWire(value))
        choosePresence(*status);
}

void PresenceModule::handleTrayAction(const QJsonValue &payload)
{
    const QJsonObject action = payload.toObject();
    const QString kind = action.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("logout")) {
        if (m_deps.session)
            m_deps.session->signOut();
    } else if (kind == QLatin1String("setPresence")) {
        choose(action.value(QStringLiteral("presence")).toString());
    }
}

void PresenceModule::reset()
{
    m_preferences->reset();
    setVoiceLocation({});
}

void PresenceModule::onConnected()
{
    publishPresence();
}

void PresenceModule::onReconnecting()
{
    showOwn(preference());
}

void PresenceModule::onOffline()
{
    showOwn(PresenceStatus::Offline);
}

void PresenceModule::showOwn(PresenceStatus status)
{
    if (m_dispatch)
        m_dispatch->showOwnPresence(status);
}

void PresenceModule::syncTray()
{
    if (!m_bridge)
        return;
    const bool signedIn = m_deps.session && m_deps.session->isAuthenticated();
    m_bridge->invoke(QStringLiteral("sync_tray_menu_state"),
                     QJsonObject{{QStringLiteral("isAuthenticated"), signedIn},
                                 {QStringLiteral("presencePreference"), preferenceText()}},
                     this, [](const BridgeResult &result) {
                         if (!result.ok)
                             qCWarning(lcPresence).noquote() << "[app] tray menu sync failed" << result.error;
                     });
}

void PresenceModule::setSaving(bool running)
{
    const bool before = saving();
    m_saving += running ? 1 : -1;
    if (saving() != before)
        emit savingChanged();
}
