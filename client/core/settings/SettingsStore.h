#pragma once

#include "settings/ClientStorage.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The device-local preferences: language, audio devices and levels, noise
// suppression, local mutes and per-member volumes, and the voice activation mode
// with its push-to-talk shortcut. Loaded from client storage under
// "parlora-settings" when constructed; every change rewrites the stored value
// ({"state": {the ten persisted fields}, "version": 0}). Values outside a field's
// range are clamped, values of the wrong kind are ignored.
class SettingsStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SettingsStore is created by the application shell")

    Q_PROPERTY(QString localePreference READ localePreference WRITE setLocalePreference NOTIFY
                   localePreferenceChanged)
    Q_PROPERTY(QString micDeviceId READ micDeviceId WRITE setMicDeviceId NOTIFY micDeviceIdChanged)
    Q_PROPERTY(
        QString outputDeviceId READ outputDeviceId WRITE setOutputDeviceId NOTIFY outputDeviceIdChanged)
    Q_PROPERTY(bool noiseSuppressionEnabled READ noiseSuppressionEnabled WRITE setNoiseSuppressionEnabled
                   NOTIFY noiseSuppressionEnabledChanged)
    Q_PROPERTY(double inputGain READ inputGain WRITE setInputGain NOTIFY inputGainChanged)
    Q_PROPERTY(double outputVolume READ outputVolume WRITE setOutputVolume NOTIFY outputVolumeChanged)
    Q_PROPERTY(QVariantMap localMutedUsersByServer READ localMutedUsersByServer NOTIFY
                   localMutedUsersByServerChanged)
    Q_PROPERTY(
        QVariantMap memberVolumesByServer READ memberVolumesByServer NOTIFY memberVolumesByServerChanged)
    Q_PROPERTY(QString voiceActivationMode READ voiceActivationMode WRITE setVoiceActivationMode NOTIFY
                   voiceActivationModeChanged)
    Q_PROPERTY(QString pushToTalkShortcut READ pushToTalkShortcut WRITE setPushToTalkShortcut NOTIFY
                   pushToTalkShortcutChanged)
    Q_PROPERTY(QString pushToTalkRegistrationStatus READ pushToTalkRegistrationStatus NOTIFY
                   pushToTalkRegistrationChanged)
    Q_PROPERTY(QString pushToTalkRegistrationError READ pushToTalkRegistrationError NOTIFY
                   pushToTalkRegistrationChanged)

public:
    static constexpr const char *StorageKey = "parlora-settings";
    static constexpr const char *DefaultShortcut = "Alt+Shift+V";
    static constexpr int StorageVersion = 0;

    // `storage` must outlive the store.
    explicit SettingsStore(KeyValueStorage &storage, QObject *parent = nullptr);

    QString localePreference() const { return m_localePreference; }
    QString micDeviceId() const { return m_micDeviceId; }       // null = system default
    QString outputDeviceId() const { return m_outputDeviceId; } // null = system default
    bool noiseSuppressionEnabled() const { return m_noiseSuppressionEnabled; }
    double inputGain() const { return m_inputGain; }
    double outputVolume() const { return m_outputVolume; }
    QVariantMap localMutedUsersByServer() const;
    QVariantMap memberVolumesByServer() const;
    QString voiceActivationMode() const { return m_voiceActivationMode; }
    QString pushToTalkShortcut() const { return m_pushToTalkShortcut; }
    QString pushToTalkRegistrationStatus() const { return m_registrationStatus; }
    QString pushToTalkRegistrationError() const { return m_registrationError; }

    // "system", "en" or "tr"; other values are ignored.
    Q_INVOKABLE void setLocalePreference(const QString &preference);
    // An empty id means the system default (stored as null).
    Q_INVOKABLE void setMicDeviceId(const QString &deviceId);
    Q_INVOKABLE void setOutputDeviceId(const QString &deviceId);
    Q_INVOKABLE void setNoiseSuppressionEnabled(bool enabled);
    // Clamped to 0..200 (input) and 0..100 (output); non-finite values are ignored.
    Q_INVOKABLE void setInputGain(double percent);
    Q_INVOKABLE void setOutputVolume(double percent);
    // "open-mic" or "push-to-talk"; other values are ignored.
    Q_INVOKABLE void setVoiceActivationMode(const QString &mode);
    Q_INVOKABLE void setPushToTalkShortcut(const QString &shortcut);

    Q_INVOKABLE void setMemberLocallyMuted(const QString &serverId, const QString &userId, bool muted);
    // Rounded and clamped to 0..200; a value that is not a finite number becomes 100;
    // 100 removes the entry.
    Q_INVOKABLE void setMemberVolume(const QString &serverId, const QString &userId, const QVariant &volume);
    // "idle", "registered", "error" or "unsupported"; other statuses are ignored.
    Q_INVOKABLE void setPushToTalkRegistrationState(const QString &status, const QString &error = QString());

    Q_INVOKABLE bool isMemberLocallyMuted(const QString &serverId, const QString &userId) const;
    Q_INVOKABLE int memberVolume(const QString &serverId, const QString &userId) const; // 100 when unset

    // The stored form: {"state": {...}, "version": 0}.
    QJsonObject persistedValue() const;

signals:
    void localePreferenceChanged();
    void micDeviceIdChanged();
    void outputDeviceIdChanged();
    void noiseSuppressionEnabledChanged();
    void inputGainChanged();
    void outputVolumeChanged();
    void localMutedUsersByServerChanged();
    void memberVolumesByServerChanged();
    void voiceActivationModeChanged();
    void pushToTalkShortcutChanged();
    void pushToTalkRegistrationChanged();

private:
    void load();
    void save();

    KeyValueStorage &m_storage;
    QString m_localePreference = QStringLiteral("system");
    QString m_micDeviceId;
    QString m_outputDeviceId;
    bool m_noiseSuppressionEnabled = true;
    double m_inputGain = 100;
    double m_outputVolume = 100;
    QMap<QString, QStringList> m_localMuted;
    QMap<QString, QMap<QString, int>> m_memberVolumes;
    QString m_voiceActivationMode = QStringLiteral("open-mic");
    QString m_pushToTalkShortcut = QString::fromLatin1(DefaultShortcut);
    QString m_registrationStatus = QStringLiteral("idle");
    QString m_registrationError;
};
