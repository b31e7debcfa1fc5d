/*
 * Holds the voice state: the active room (channel or conversation), the session's participant
 * list, per-room snapshots for channels and conversations, the local mute and deafen flags, the
 * screen sharer and the locally muted users. Changes to the session's list also reach the active
 * room's snapshot through activeSnapshots, which picks a map from the active scope. The setters
 * compare with the current value and signal only on change, so replaying identical data stays
 * quiet. The helpers build lists as copies, which setSnapshot then stores whole.
 */
#include "voice/VoiceStore.h"

#include <algorithm>
#include <utility>

namespace {

// Linear scan; -1 when the user is absent.
qsizetype indexOfUser(const QList<VoiceParticipantEntry> &list, const QString &userId)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).base.userId == userId)
            return i;
    }
    return -1;
}

// Removes any entry of the user and appends the new one.
QList<VoiceParticipantEntry> withEntry(QList<VoiceParticipantEntry> list, const VoiceParticipantEntry &entry)
{
    // Removing first keeps one entry per user and moves a returning user to the end: re-adding a
    // to [a, b] gives [b, a'].
    list.removeIf([&](const VoiceParticipantEntry &e) { return e.base.userId == entry.base.userId; });
    list.append(entry);
    return list;
}

QList<VoiceParticipantEntry> withoutUser(QList<VoiceParticipantEntry> list, const QString &userId)
{
    list.removeIf([&](const VoiceParticipantEntry &e) { return e.base.userId == userId; });
    return list;
}

// Patches every entry with that id; an unknown user leaves the list equal, which the setters then
// treat as no change.
QList<VoiceParticipantEntry> patched(QList<VoiceParticipantEntry> list, const QString &userId,
                                     const VoiceParticipantPatch &patch)
{
    for (VoiceParticipantEntry &entry : list) {
        if (entry.base.userId == userId)
            patch.applyTo(entry);
    }
    return list;
}

} // namespace

// Only base is filled; the other fields keep their defaults.
VoiceParticipantEntry VoiceParticipantEntry::fromParticipant(const VoiceParticipant &participant)
{
    VoiceParticipantEntry entry;
    entry.base = participant;
    return entry;
}

// Each field is optional and only the set ones overwrite, so an empty patch changes nothing.
void VoiceParticipantPatch::applyTo(VoiceParticipantEntry &entry) const
{
    if (displayName)
        entry.base.displayName = *displayName;
    if (avatarUrl)
        entry.base.avatarUrl = *avatarUrl;
    if (isMuted)
        entry.isMuted = *isMuted;
    if (isSpeaking)
        entry.isSpeaking = *isSpeaking;
    if (isScreenSharing)
        entry.isScreenSharing = *isScreenSharing;
    if (screenShareLabel)
        entry.screenShareLabel = *screenShareLabel;
}

void VoiceStore::setActive(Scope scope, const QString &channelId, const QString &conversationId)
{
    // The three values compare as one; a call repeating all three emits nothing.
    if (scope == m_activeScope && channelId == m_activeChannelId && conversationId == m_activeConversationId)
        return;
    m_activeScope = scope;
    m_activeChannelId = channelId;
    m_activeConversationId = conversationId;
    emit activeChanged();
}

void VoiceStore::setActiveChannel(const QString &channelId)
{
    // An empty id means no active room, and the conversation id is cleared either way.
    setActive(channelId.isEmpty() ? Scope::None : Scope::Channel, channelId, {});
}

void VoiceStore::setActiveConversation(const QString &conversationId)
{
    setActive(conversationId.isEmpty() ? Scope::None : Scope::Conversation, {}, conversationId);
}

// Writes the active room's id to roomId and returns that room's map; returns null with roomId
// untouched when no room is active.
VoiceStore::ParticipantMap *VoiceStore::activeSnapshots(QString *roomId)
{
    if (m_activeScope == Scope::Channel && !m_activeChannelId.isEmpty()) {
        *roomId = m_activeChannelId;
        return &m_channelParticipants;
    }
    if (m_activeScope == Scope::Conversation && !m_activeConversationId.isEmpty()) {
        *roomId = m_activeConversationId;
        return &m_conversationParticipants;
    }
    return nullptr;
}

void VoiceStore::emitSnapshotChanged(const ParticipantMap *map, const QString &roomId)
{
    // Any map other than the channel map signals as a conversation.
    if (map == &m_channelParticipants)
        emit channelParticipantsChanged(roomId);
    else
        emit conversationParticipantsChanged(roomId);
}

void VoiceStore::setSnapshot(ParticipantMap &map, const QString &roomId, QList<VoiceParticipantEntry> list)
{
    const auto it = map.constFind(roomId);
    // An equal existing list is left alone. An absent room is always inserted and signalled, even
    // with an empty list.
    if (it != map.cend() && it.value() == list)
        return;
    map.insert(roomId, std::move(list));
    emitSnapshotChanged(&map, roomId);
}

void VoiceStore::setSessionList(QList<VoiceParticipantEntry> list)
{
    if (list == m_participants)
        return;
    m_participants = std::move(list);
    emit participantsChanged();
}

void VoiceStore::setParticipants(const QList<VoiceParticipantEntry> &participants)
{
    setSessionList(participants);
    QString roomId;
    // Only the active room's snapshot is replaced; other rooms keep theirs.
    if (ParticipantMap *map = activeSnapshots(&roomId))
        setSnapshot(*map, roomId, participants);
}

void VoiceStore::setChannelParticipantsSnapshot(
    const QStringList &channelIds, const QHash<QString, QList<VoiceParticipantEntry>> &participants)
{
    // Listed ids missing from the hash are stored as empty lists through value(); rooms not listed
    // keep their old snapshot.
    for (const QString &id : channelIds)
        setSnapshot(m_channelParticipants, id, participants.value(id));
}

void VoiceStore::setConversationParticipantsSnapshot(
    const QStringList &conversationIds, const QHash<QString, QList<VoiceParticipantEntry>> &participants)
{
    for (const QString &id : conversationIds)
        setSnapshot(m_conversationParticipants, id, participants.value(id));
}

void VoiceStore::addParticipant(const VoiceParticipantEntry &entry)
{
    setSessionList(withEntry(m_participants, entry));
    QString roomId;
    if (ParticipantMap *map = activeSnapshots(&roomId))
        setSnapshot(*map, roomId, withEntry(map->value(roomId), entry));
}

void VoiceStore::updateParticipant(const QString &userId, const VoiceParticipantPatch &patch)
{
    setSessionList(patched(m_participants, userId, patch));
    QString roomId;
    if (ParticipantMap *map = activeSnapshots(&roomId)) {
        // Without a snapshot of the room the session's list is the base.
        const QList<VoiceParticipantEntry> base = map->contains(roomId) ? map->value(roomId) : m_participants;
        // With no snapshot and session list [a, b], patching b stores [a, b'] as the room's first
        // snapshot.
        setSnapshot(*map, roomId, patched(base, userId, patch));
    }
}

void VoiceStore::removeParticipant(const QString &userId)
{
    setSessionList(withoutUser(m_participants, userId));
    QString roomId;
    // A room without a snapshot is not created just to remove someone from it.
    if (ParticipantMap *map = activeSnapshots(&roomId); map && map->contains(roomId))
        setSnapshot(*map, roomId, withoutUser(map->value(roomId), userId));
    // Removing the current sharer also clears the screen share.
    if (m_activeScreenShareUserId == userId)
        setActiveScreenShare({});
}

void VoiceStore::upsertChannelParticipant(const QString &channelId, const VoiceParticipantEntry &entry)
{
    setSnapshot(m_channelParticipants, channelId, withEntry(m_channelParticipants.value(channelId), entry));
}

void VoiceStore::removeChannelParticipant(const QString &channelId, const QString &userId)
{
    // A room never seen gets no empty snapshot and no signal.
    if (!m_channelParticipants.contains(channelId))
        return;
    setSnapshot(m_channelParticipants, channelId,
                withoutUser(m_channelParticipants.value(channelId), userId));
}

void VoiceStore::upsertConversationParticipant(const QString &conversationId,
                                               const VoiceParticipantEntry &entry)
{
    setSnapshot(m_conversationParticipants, conversationId,
                withEntry(m_conversationParticipants.value(conversationId), entry));
}

void VoiceStore::removeConversationParticipant(const QString &conversationId, const QString &userId)
{
    if (!m_conversationParticipants.contains(conversationId))
        return;
    setSnapshot(m_conversationParticipants, conversationId,
                withoutUser(m_conversationParticipants.value(conversationId), userId));
}

void VoiceStore::updateUserProfile(const QString &userId, const VoiceParticipantPatch &patch)
{
    setSessionList(patched(m_participants, userId, patch));
    // Profile changes reach every stored room, not only the active one; rooms without the user are
    // skipped, so they emit nothing.
    for (ParticipantMap *map : {&m_channelParticipants, &m_conversationParticipants}) {
        // Iterates a copy of the keys while the loop writes back into the same map.
        const QStringList rooms = map->keys();
        for (const QString &roomId : rooms) {
            if (indexOfUser(map->value(roomId), userId) >= 0)
                setSnapshot(*map, roomId, patched(map->value(roomId), userId, patch));
        }
    }
}

void VoiceStore::setMuted(bool muted)
{
    if (muted == m_isMuted)
        return;
    m_isMuted = muted;
    emit isMutedChanged();
}

void VoiceStore::setDeafened(bool deafened)
{
    if (deafened == m_isDeafened)
        return;
    m_isDeafened = deafened;
    emit isDeafenedChanged();
}

void VoiceStore::setConnecting(bool connecting)
{
    if (connecting == m_connecting)
        return;
    m_connecting = connecting;
    emit connectingChanged();
}

void VoiceStore::setActiveScreenShare(const QString &userId)
{
    if (userId == m_activeScreenShareUserId)
        return;
    m_activeScreenShareUserId = userId;
    emit activeScreenShareChanged();
}

void VoiceStore::setLocallyMuted(const QString &userId, bool muted)
{
    // True only for a real membership change: muting an already muted user returns early.
    const bool changed = muted ? !m_locallyMuted.contains(userId) : m_locallyMuted.contains(userId);
    if (!changed)
        return;
    if (muted)
        m_locallyMuted.insert(userId);
    else
        m_locallyMuted.remove(userId);
    emit locallyMutedChanged();
}

void VoiceStore::resetConnection()
{
    // The locally muted users mirror a stored preference: they outlive a connection.
    setActive(Scope::None, {}, {});
    setSessionList({});
    setMuted(false);
    setDeafened(false);
    setConnecting(false);
    setActiveScreenShare({});
}

void VoiceStore::resetAll()
{
    resetConnection();
    // The keys are captured before the clear, so every room that had a snapshot is signalled, and
    // handlers then read it as empty.
    const QStringList channels = m_channelParticipants.keys();
    m_channelParticipants.clear();
    for (const QString &id : channels)
        emit channelParticipantsChanged(id);
    const QStringList conversations = m_conversationParticipants.keys();
    m_conversationParticipants.clear();
    for (const QString &id : conversations)
        emit conversationParticipantsChanged(id);
    // Unlike resetConnection, a full reset also forgets the locally muted users.
    if (!m_locallyMuted.isEmpty()) {
        m_locallyMuted.clear();
        emit locallyMutedChanged();
    }
}
