#pragma once

#include "presence/PresenceAppearance.h"
#include "presence/PresencePreferenceStore.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ApiClient;
class HostBridge;
class KeyValueStorage;
class ListenHandle;
class RealtimeDispatch;
class SessionStore;

namespace presence {
// offline while the hub is disconnected or failed, else the preference (also while connecting).
PresenceStatus effectiveStatus(ConnectionStore::Status connection, PresenceStatus preference);
} // namespace presence

// The signed-in user's presence: the stored preference, what is published and shown for
// the user as the hub connection comes and goes, the user's choice from the user panel or
// the tray, and the tray menu kept in step. Owned by ClientApp; QML reaches it as
// App.presence.
class PresenceModule : public QObject, public RealtimePresenceHook
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(PresencePreferenceStore *preferences READ preferences CONSTANT)
    Q_PROPERTY(QString preference READ preferenceText NOTIFY preferenceChanged)
    Q_PROPERTY(QString ownStatus READ ownStatusText NOTIFY ownStatusChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString voiceLocation READ voiceLocation NOTIFY voiceLocationChanged)

public:
    struct Dependencies
    {
        KeyValueStorage *storage = nullptr; // persistent client storage (required)
        ConnectionStore *connection = nullptr;
        SessionStore *session = nullptr;
        ApiClient *api = nullptr;
        // Shows a failed choice; receives the finished text.
        std::function<void(const QString &text)> errorToast;
    };

    explicit PresenceModule(Dependencies dependencies, QObject *parent = nullptr);
    ~PresenceModule() override;

    // The hub's dispatch, whose servers sink shows the user's own member entries.
    void attachDispatch(RealtimeDispatch *dispatch);
    // Inside the desktop host: keeps the tray menu in step with the session and the
    // preference, and acts on the tray's choices. Runs for the life of this client.
    void attachTray(HostBridge *bridge);

    PresencePreferenceStore *preferences() const { return m_preferences.get(); }
    PresenceStatus preference() const { return m_preferences->preference(); }
    QString preferenceText() const { return m_preferences->preferenceText(); }
    // The user's own status as drawn (user panel, own member card).
    PresenceStatus ownStatus() const;
    QString ownStatusText() const { return toWire(ownStatus()); }
    bool saving() const { return m_saving > 0; }
    // Where the user talks while in a voice session ("Server / channel" or a
    // conversation's name); empty outside voice. The voice session sets it.
    QString voiceLocation() const { return m_voiceLocation; }
    void setVoiceLocation(const QString &location);

    // Publishes the stored preference and shows it on the own member entries; a failed
    // request is ignored. Run after every successful hub start and reconnect.
    QCoro::Task<> publishPresence();
    // The user's choice: stored at once; while signed in, shown and sent as the
    // effective status. A failure shows an error toast; the stored choice stays.
    QCoro::Task<> choosePresence(PresenceStatus value);
    // From QML: one of online, idle, dnd, offline; anything else is ignored.
    Q_INVOKABLE void choose(const QString &value);
    // A "parlora://tray-action" payload: {kind: "setPresence", presence} or {kind: "logout"}.
    void handleTrayAction(const QJsonValue &payload);
    // Sign-out: the next user starts online.
    void reset();

    // RealtimePresenceHook
    void onConnected() override;
    void onReconnecting() override;
    void onOffline() override;

signals:
    void preferenceChanged();
    void ownStatusChanged();
    void savingChanged();
    void voiceLocationChanged();

private:
    void showOwn(PresenceStatus status);
    void syncTray();
    void setSaving(bool running);

    Dependencies m_deps;
    std::unique_ptr<PresencePreferenceStore> m_preferences;
    QPointer<RealtimeDispatch> m_dispatch;
    QPointer<HostBridge> m_bridge;
    std::unique_ptr<ListenHandle> m_trayListener;
    int m_saving = 0;
    QString m_voiceLocation;
};
