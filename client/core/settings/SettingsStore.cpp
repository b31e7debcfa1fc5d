/*
 * Holds the device-local settings in memory, filled once from a key-value storage by load() and
 * handed back as one JSON object by save() after every accepted change. Each setter validates or
 * clamps its input and returns early when the value is unchanged; otherwise it saves and then
 * emits its own signal. Per-server mutes and member volumes live in nested maps that drop servers
 * left empty, and a member volume of 100 is represented by having no entry. The storage decides
 * when the saved value reaches disk.
 */
#include "settings/SettingsStore.h"

#include "settings/SettingsLog.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

bool isLocalePreference(const QString &value)
{
    return value == QLatin1String("system") || value == QLatin1String("en") || value == QLatin1String("tr");
}

bool isVoiceMode(const QString &value)
{
    return value == QLatin1String("open-mic") || value == QLatin1String("push-to-talk");
}

bool isRegistrationStatus(const QString &value)
{
    return value == QLatin1String("idle") || value == QLatin1String("registered") ||
           value == QLatin1String("error") || value == QLatin1String("unsupported");
}

// Accepts only numeric variant types, so a string such as "50" or a bool passed from QML counts as
// not a number, and setMemberVolume resets the volume to 100.
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Non-finite input gives the default 100. Otherwise the value is rounded half away from zero and
// clamped: 150.5 gives 151, -3 gives 0 and 250 gives 200.
int memberVolumeFrom(double value)
{
    if (!std::isfinite(value))
        return 100;
    return int(std::clamp(std::round(value), 0.0, 200.0));
}

// A null QString becomes JSON null, so the system default device is stored as null rather than as
// text.
QJsonValue nullableString(const QString &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

} // namespace

SettingsStore::SettingsStore(KeyValueStorage &storage, QObject *parent) : QObject(parent), m_storage(storage)
{
    load();
}

void SettingsStore::load()
{
    QJsonValue stored = m_storage.get(QString::fromLatin1(StorageKey));
    // Text that does not parse to an object yields an empty object. That passes the check below
    // and leaves every field at its default.
    if (stored.isString()) // tolerate the value stored as JSON text
        stored = QJsonDocument::fromJson(stored.toString().toUtf8()).object();
    if (!stored.isObject())
        return;
    const QJsonObject root = stored.toObject();
    const QJsonValue version = root.value(QLatin1String("version"));
    // Only a numeric version other than StorageVersion stops loading, and then every field keeps
    // its default. A missing or non-numeric version is read as the current one.
    if (version.isDouble() && version.toDouble() != StorageVersion) {
        qCCritical(lcSettings,
                   "State loaded from storage couldn't be migrated since no migrate function was provided");
        return;
    }
    // A missing or non-object state gives an empty object, so every field below keeps its default.
    const QJsonObject state = root.value(QLatin1String("state")).toObject();

    if (const QJsonValue v = state.value(QLatin1String("localePreference"));
        v.isString() && isLocalePreference(v.toString()))
        m_localePreference = v.toString();
    if (const QJsonValue v = state.value(QLatin1String("micDeviceId")); v.isString())
        m_micDeviceId = v.toString().isEmpty() ? QString() : v.toString();
    if (const QJsonValue v = state.value(QLatin1String("outputDeviceId")); v.isString())
        m_outputDeviceId = v.toString().isEmpty() ? QString() : v.toString();
    if (const QJsonValue v = state.value(QLatin1String("noiseSuppressionEnabled")); v.isBool())
        m_noiseSuppressionEnabled = v.toBool();
    if (const QJsonValue v = state.value(QLatin1String("inputGain")); v.isDouble())
        m_inputGain = std::clamp(v.toDouble(), 0.0, 200.0);
    if (const QJsonValue v = state.value(QLatin1String("outputVolume")); v.isDouble())
        m_outputVolume = std::clamp(v.toDouble(), 0.0, 100.0);
    if (const QJsonValue v = state.value(QLatin1String("voiceActivationMode"));
        v.isString() && isVoiceMode(v.toString()))
        m_voiceActivationMode = v.toString();
    if (const QJsonValue v = state.value(QLatin1String("pushToTalkShortcut")); v.isString())
        m_pushToTalkShortcut = v.toString();

    if (const QJsonValue v = state.value(QLatin1String("localMutedUsersByServer")); v.isObject()) {
        const QJsonObject servers = v.toObject();
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            QStringList users;
            const QJsonArray list = it->toArray();
            for (const QJsonValue &user : list) {
                // Non-string entries and duplicates are dropped, and a server whose list ends up
                // empty is not kept, which matches what setMemberLocallyMuted maintains.
                if (user.isString() && !users.contains(user.toString()))
                    users.append(user.toString());
            }
            if (!users.isEmpty())
                m_localMuted.insert(it.key(), users);
        }
    }
    if (const QJsonValue v = state.value(QLatin1String("memberVolumesByServer")); v.isObject()) {
        const QJsonObject servers = v.toObject();
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            QMap<QString, int> volumes;
            const QJsonObject users = it->toObject();
            for (auto user = users.begin(); user != users.end(); ++user) {
                // Non-numeric volumes are skipped. Numeric ones are rounded and clamped, and a
                // stored 100 is loaded as an entry.
                if (user->isDouble())
                    volumes.insert(user.key(), memberVolumeFrom(user->toDouble()));
            }
            if (!volumes.isEmpty())
                m_memberVolumes.insert(it.key(), volumes);
        }
    }
}

// Rebuilds the whole stored object from the fields on each call. Mute lists become arrays and
// volume maps become nested objects in QMap key order. The push-to-talk registration status and
// error are not part of it.
QJsonObject SettingsStore::persistedValue() const
{
    QJsonObject muted;
    for (auto it = m_localMuted.begin(); it != m_localMuted.end(); ++it)
        muted.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QJsonObject volumes;
    for (auto it = m_memberVolumes.begin(); it != m_memberVolumes.end(); ++it) {
        QJsonObject users;
        for (auto user = it->begin(); user != it->end(); ++user)
            users.insert(user.key(), user.value());
        volumes.insert(it.key(), users);
    }
    const QJsonObject state{
        {QStringLiteral("localePreference"), m_localePreference},
        {QStringLiteral("micDeviceId"), nullableString(m_micDeviceId)},
        {QStringLiteral("outputDeviceId"), nullableString(m_outputDeviceId)},
        {QStringLiteral("noiseSuppressionEnabled"), m_noiseSuppressionEnabled},
        {QStringLiteral("inputGain"), m_inputGain},
        {QStringLiteral("outputVolume"), m_outputVolume},
        {QStringLiteral("localMutedUsersByServer"), muted},
        {QStringLiteral("memberVolumesByServer"), volumes},
        {QStringLiteral("voiceActivationMode"), m_voiceActivationMode},
        {QStringLiteral("pushToTalkShortcut"), m_pushToTalkShortcut},
    };
    return QJsonObject{{QStringLiteral("state"), state}, {QStringLiteral("version"), StorageVersion}};
}

void SettingsStore::save()
{
    // A storage failure is logged by the storage; the settings keep working in memory.
    m_storage.set(QString::fromLatin1(StorageKey), persistedValue());
}

QVariantMap SettingsStore::localMutedUsersByServer() const
{
    QVariantMap result;
    // Each QStringList is wrapped in a QVariant, giving QML a map from server id to a list of user
    // ids.
    for (auto it = m_localMuted.begin(); it != m_localMuted.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QVariantMap SettingsStore::memberVolumesByServer() const
{
    QVariantMap result;
    for (auto it = m_memberVolumes.begin(); it != m_memberVolumes.end(); ++it) {
        QVariantMap users;
        for (auto user = it->begin(); user != it->end(); ++user)
            users.insert(user.key(), user.value());
        result.insert(it.key(), users);
    }
    return result;
}

void SettingsStore::setLocalePreference(const QString &preference)
{
    if (!isLocalePreference(preference) || preference == m_localePreference)
        return;
    m_localePreference = preference;
    save();
    emit localePreferenceChanged();
}

void SettingsStore::setMicDeviceId(const QString &deviceId)
{
    const QString value = deviceId.isEmpty() ? QString() : deviceId;
    // Compares nullness too, because QString's == treats a null string and an empty string as
    // equal.
    if (value == m_micDeviceId && value.isNull() == m_micDeviceId.isNull())
        return;
    m_micDeviceId = value;
    save();
    emit micDeviceIdChanged();
}

void SettingsStore::setOutputDeviceId(const QString &deviceId)
{
    const QString value = deviceId.isEmpty() ? QString() : deviceId;
    if (value == m_outputDeviceId && value.isNull() == m_outputDeviceId.isNull())
        return;
    m_outputDeviceId = value;
    save();
    emit outputDeviceIdChanged();
}

void SettingsStore::setNoiseSuppressionEnabled(bool enabled)
{
    if (enabled == m_noiseSuppressionEnabled)
        return;
    m_noiseSuppressionEnabled = enabled;
    save();
    emit noiseSuppressionEnabledChanged();
}

void SettingsStore::setInputGain(double percent)
{
    if (!std::isfinite(percent))
        return;
    // Clamping comes before the unchanged test, so setting 250 while the gain is already 200 saves
    // nothing and emits nothing.
    percent = std::clamp(percent, 0.0, 200.0);
    if (percent == m_inputGain)
        return;
    m_inputGain = percent;
    save();
    emit inputGainChanged();
}

void SettingsStore::setOutputVolume(double percent)
{
    if (!std::isfinite(percent))
        return;
    percent = std::clamp(percent, 0.0, 100.0);
    if (percent == m_outputVolume)
        return;
    m_outputVolume = percent;
    save();
    emit outputVolumeChanged();
}

void SettingsStore::setVoiceActivationMode(const QString &mode)
{
    if (!isVoiceMode(mode) || mode == m_voiceActivationMode)
        return;
    m_voiceActivationMode = mode;
    save();
    emit voiceActivationModeChanged();
}

void SettingsStore::setPushToTalkShortcut(const QString &shortcut)
{
    if (shortcut == m_pushToTalkShortcut)
        return;
    m_pushToTalkShortcut = shortcut;
    save();
    emit pushToTalkShortcutChanged();
}

void SettingsStore::setMemberLocallyMuted(const QString &serverId, const QString &userId, bool muted)
{
    auto it = m_localMuted.find(serverId);
    if (muted) {
        // Muting a user who is already muted, or unmuting one who is not listed, returns before
        // saving, so no signal fires for a no-op.
        if (it != m_localMuted.end() && it->contains(userId))
            return;
        m_localMuted[serverId].append(userId);
    } else {
        if (it == m_localMuted.end() || !it->contains(userId))
            return;
        it->removeAll(userId);
        // A server whose list becomes empty is removed, so the map never holds an empty list.
        if (it->isEmpty())
            m_localMuted.remove(serverId);
    }
    save();
    emit localMutedUsersByServerChanged();
}

void SettingsStore::setMemberVolume(const QString &serverId, const QString &userId, const QVariant &volume)
{
    // For example, QVariant(150.4) gives 150, which is stored. QVariant("150") is not a numeric
    // type, so it gives 100 and removes any entry.
    const int value = isNumber(volume) ? memberVolumeFrom(volume.toDouble()) : 100;
    auto server = m_memberVolumes.find(serverId);
    if (value == 100) {
        if (server == m_memberVolumes.end() || !server->contains(userId))
            return;
        server->remove(userId);
        if (server->isEmpty())
            m_memberVolumes.remove(serverId);
    } else {
        // The fallback -1 can never equal a clamped value in 0..200, so a user with no entry
        // always goes on to the insert.
        if (server != m_memberVolumes.end() && server->value(userId, -1) == value)
            return;
        m_memberVolumes[serverId].insert(userId, value);
    }
    save();
    emit memberVolumesByServerChanged();
}

void SettingsStore::setPushToTalkRegistrationState(const QString &status, const QString &error)
{
    if (!isRegistrationStatus(status))
        return;
    // An empty error and a null error count as different, so switching between them saves and
    // emits.
    if (status == m_registrationStatus && error == m_registrationError &&
        error.isNull() == m_registrationError.isNull())
        return;
    m_registrationStatus = status;
    m_registrationError = error;
    // Registration fields are not in persistedValue, so this save rewrites only the other fields,
    // unchanged.
    save();
    emit pushToTalkRegistrationChanged();
}

bool SettingsStore::isMemberLocallyMuted(const QString &serverId, const QString &userId) const
{
    const auto it = m_localMuted.constFind(serverId);
    return it != m_localMuted.constEnd() && it->contains(userId);
}

int SettingsStore::memberVolume(const QString &serverId, const QString &userId) const
{
    const auto it = m_memberVolumes.constFind(serverId);
    // An unknown server or user reads as the default 100.
    return it == m_memberVolumes.constEnd() ? 100 : it->value(userId, 100);
}
