/*
 * Keeps the user's presence choice both in a storage key and in an in-memory copy. setPreference
 * and reset write storage first; assign then updates the copy and signals only on a real change.
 */
#include "presence/PresencePreferenceStore.h"

#include "presence/PresenceAppearance.h"
#include "settings/ClientStorage.h"

PresencePreferenceStore::PresencePreferenceStore(KeyValueStorage &storage, QObject *parent)
    : QObject(parent), m_storage(storage), m_preference(readStored(storage))
{
}

PresenceStatus PresencePreferenceStore::readStored(const KeyValueStorage &storage)
{
    // The stored text goes through preferenceFromText, so the value read here never fails, only
    // falls back.
    return presence::preferenceFromText(storage.get(QLatin1String(StorageKey)).toString());
}

void PresencePreferenceStore::setPreference(PresenceStatus value)
{
    m_storage.set(QLatin1String(StorageKey), toWire(value));
    assign(value);
}

void PresencePreferenceStore::reset()
{
    m_storage.remove(QLatin1String(StorageKey));
    assign(PresenceStatus::Online);
}

void PresencePreferenceStore::assign(PresenceStatus value)
{
    // Skipping equal values means, for example, a reset while already online emits nothing.
    if (value == m_preference)
        return;
    m_preference = value;
    emit preferenceChanged();
}
