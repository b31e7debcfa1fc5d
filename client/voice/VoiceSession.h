#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>

class VoiceStore;

// The user's one voice session: joining and leaving voice rooms. Until the media
// layer exists the two calls only log and leave VoiceStore as it is.
class VoiceSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")

public:
    explicit VoiceSession(VoiceStore &store, QObject *parent = nullptr);

    // Who answers which server a channel belongs to (empty when unknown).
    void setChannelServerResolver(std::function<QString(const QString &channelId)> resolver);

    QCoro::Task<> joinVoiceChannel(QString serverId, QString channelId);
    QCoro::Task<> leave();
    // Whether the session is in a voice channel of this server.
    Q_INVOKABLE bool inChannelOfServer(const QString &serverId) const;

private:
    VoiceStore &m_store;
    std::function<QString(const QString &channelId)> m_channelServer;
};
