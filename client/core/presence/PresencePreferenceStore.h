#pragma once

#include "records/Enums.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class KeyValueStorage;

// The signed-in user's chosen presence, kept in the persistent client storage under
// "presencePreference". A missing or unknown stored value reads as online.
class PresencePreferenceStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the presence module")
    Q_PROPERTY(QString preference READ preferenceText NOTIFY preferenceChanged)

public:
    static constexpr auto StorageKey = "presencePreference";

    explicit PresencePreferenceStore(KeyValueStorage &storage, QObject *parent = nullptr);

    PresenceStatus preference() const { return m_preference; }
    QString preferenceText() const { return toWire(m_preference); }
    // What the storage holds now, read leniently.
    static PresenceStatus readStored(const KeyValueStorage &storage);

    // Writes the storage key, then the state.
    void setPreference(PresenceStatus value);
    // Forgets the stored choice: the next user starts online.
    void reset();

signals:
    void preferenceChanged();

private:
    void assign(PresenceStatus value);

    KeyValueStorage &m_storage;
    PresenceStatus m_preference;
};
