#pragma once

#include "records/Voice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// A participant of a voice room with the flags the client keeps beside the record.
struct VoiceParticipantEntry
{
    VoiceParticipant base;
    bool isMuted = false; // microphone off
    bool isSpeaking = false;
    bool isScreenSharing = false;
    std::optional<QString> screenShareLabel;

    // An entry as the service lists it: every flag false, no label.
    static VoiceParticipantEntry fromParticipant(const VoiceParticipant &participant);
    bool operator==(const VoiceParticipantEntry &) const = default;
};

// A change to some fields of one participant; unset fields stay.
struct VoiceParticipantPatch
{
    std::optional<QString> displayName;
    std::optional<std::optional<QString>> avatarUrl;
    std::optional<bool> isMuted;
    std::optional<bool> isSpeaking;
    std::optional<bool> isScreenSharing;
    std::optional<std::optional<QString>> screenShareLabel;

    void applyTo(VoiceParticipantEntry &entry) const;
};

// The user's voice session as the views see it, and the participant lists of every
// known voice channel and conversation call.
class VoiceStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(Scope activeScope READ activeScope NOTIFY activeChanged)
    Q_PROPERTY(QString activeChannelId READ activeChannelId NOTIFY activeChanged)
    Q_PROPERTY(QString activeConversationId READ activeConversationId NOTIFY activeChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)
    Q_PROPERTY(bool isDeafened READ isDeafened NOTIFY isDeafenedChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
    Q_PROPERTY(QString activeScreenShareUserId READ activeScreenShareUserId NOTIFY activeScreenShareChanged)

public:
    enum class Scope
    {
        None,
        Channel,
        Conversation
    };
    Q_ENUM(Scope)

    using QObject::QObject;

    Scope activeScope() const { return m_activeScope; }
    // Empty while none.
    QString activeChannelId() const { return m_activeChannelId; }
    QString activeConversationId() const { return m_activeConversationId; }
    const QList<VoiceParticipantEntry> &participants() const { return m_participants; }
    QList<VoiceParticipantEntry> channelParticipants(const QString &channelId) const
    {
        return m_channelParticipants.value(channelId);
    }
    bool hasChannelParticipants(const QString &channelId) const
    {
        return m_channelParticipants.contains(channelId);
    }
    QList<VoiceParticipantEntry> conversationParticipants(const QString &conversationId) const
    {
        return m_conversationParticipants.value(conversationId);
    }
    bool isMuted() const { return m_isMuted; }
    bool isDeafened() const { return m_isDeafened; }
    bool connecting() const { return m_connecting; }
    QString activeScreenShareUserId() const { return m_activeScreenShareUserId; }
    Q_INVOKABLE bool isLocallyMuted(const QString &userId) const { return m_locallyMuted.contains(userId); }
    const QSet<QString> &locallyMuted() const { return m_locallyMuted; }

    // Scope Channel (None for an empty id); the conversation is cleared.
    void setActiveChannel(const QString &channelId);
    // Scope Conversation (None for an empty id); the channel is cleared.
    void setActiveConversation(const QString &conversationId);
    // Replaces the session's list and the snapshot list of the active room.
    void setParticipants(const QList<VoiceParticipantEntry> &participants);
    // For every id given: the list from the map, or an empty list.
    void setChannelParticipantsSnapshot(const QStringList &channelIds,
                                        const QHash<QString, QList<VoiceParticipantEntry>> &participants);
    void
    setConversationParticipantsSnapshot(const QStringList &conversationIds,
                                        const QHash<QString, QList<VoiceParticipantEntry>> &participants);
    // Replaces any entry of the same user by this one at the end, in the session's list
    // and the active room's snapshot.
    void addParticipant(const VoiceParticipantEntry &entry);
    void updateParticipant(const QString &userId, const VoiceParticipantPatch &patch);
    void removeParticipant(const QString &userId);
    // These touch only the snapshot lists.
    void upsertChannelParticipant(const QString &channelId, const VoiceParticipantEntry &entry);
    void removeChannelParticipant(const QString &channelId, const QString &userId);
    void upsertConversationParticipant(const QString &conversationId, const VoiceParticipantEntry &entry);
    void removeConversationParticipant(const QString &conversationId, const QString &userId);
    // Patches the user in every list.
    void updateUserProfile(const QString &userId, const VoiceParticipantPatch &patch);
    void setMuted(bool muted);
    void setDeafened(bool deafened);
    void setConnecting(bool connecting);
    // Empty: no share is viewed.
    void setActiveScreenShare(const QString &userId);
    void setLocallyMuted(const QString &userId, bool muted);
    // Everything but the snapshot lists back to the initial values.
    void resetConnection();
    // Everything back to the initial values (sign-out).
    void resetAll();

signals:
    void activeChanged();
    void participantsChanged();
    void channelParticipantsChanged(const QString &channelId);
    void conversationParticipantsChanged(const QString &conversationId);
    void isMutedChanged();
    void isDeafenedChanged();
    void connectingChanged();
    void activeScreenShareChanged();
    void locallyMutedChanged();

private:
    using ParticipantMap = QHash<QString, QList<VoiceParticipantEntry>>;
    void setActive(Scope scope, const QString &channelId, const QString &conversationId);
    void setSessionList(QList<VoiceParticipantEntry> list);
    // The active room's snapshot list and its change signal, or nullptr without a room.
    ParticipantMap *activeSnapshots(QString *roomId);
    void emitSnapshotChanged(const ParticipantMap *map, const QString &roomId);
    void setSnapshot(ParticipantMap &map, const QString &roomId, QList<VoiceParticipantEntry> list);

    Scope m_activeScope = Scope::None;
    QString m_activeChannelId;
    QString m_activeConversationId;
    QList<VoiceParticipantEntry> m_participants;
    ParticipantMap m_channelParticipants;
    ParticipantMap m_conversationParticipants;
    bool m_isMuted = false;
    bool m_isDeafened = false;
    bool m_connecting = false;
    QString m_activeScreenShareUserId;
    QSet<QString> m_locallyMuted;
};
