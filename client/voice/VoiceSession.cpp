/*
 * Answers whether the user is in a voice channel of a given server from the store's active scope
 * and channel, plus a resolver from channel id to server id. joinVoiceChannel and leave write an
 * info log line and complete at once.
 */
#include "voice/VoiceSession.h"

#include "voice/VoiceLog.h"
#include "voice/VoiceStore.h"

#include <utility>

VoiceSession::VoiceSession(VoiceStore &store, QObject *parent) : QObject(parent), m_store(store) {}

void VoiceSession::setChannelServerResolver(std::function<QString(const QString &channelId)> resolver)
{
    m_channelServer = std::move(resolver);
}

QCoro::Task<> VoiceSession::joinVoiceChannel(QString serverId, QString channelId)
{
    qCInfo(lcVoice) << "voice join requested without a media layer: server" << serverId << "channel"
                    << channelId;
    co_return;
}

QCoro::Task<> VoiceSession::leave()
{
    qCInfo(lcVoice) << "voice leave requested without a media layer";
    co_return;
}

bool VoiceSession::inChannelOfServer(const QString &serverId) const
{
    // False without a resolver, outside channel scope, or with an empty id on either side. Since
    // serverId is never empty here, an empty answer from the resolver never matches.
    if (serverId.isEmpty() || m_store.activeScope() != VoiceStore::Scope::Channel ||
        m_store.activeChannelId().isEmpty() || !m_channelServer)
        return false;
    return m_channelServer(m_store.activeChannelId()) == serverId;
}
