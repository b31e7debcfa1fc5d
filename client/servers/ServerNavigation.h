#pragma once

#include "realtime/RealtimeSinks.h"
#include "records/Server.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ServersModule;
class ServerStore;

// Moving around the servers: the main layout's first load, selecting a server or a
// channel, loading one server's whole structure, keeping it current from the hub's
// events (as the dispatch's server sink), dropping servers the user lost, and preloading
// the member lists that invitations need.
class ServerNavigation : public QObject, public ServerEventSink
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the servers module")
    Q_PROPERTY(bool firstLoadRunning READ firstLoadRunning NOTIFY firstLoadRunningChanged)

public:
    explicit ServerNavigation(ServersModule &module, QObject *parent = nullptr);
    ~ServerNavigation() override;

    // Nine requests at once (the server, categories, channels, members, the first member
    // directory page, read states, roles, commands, voice state); stores them only when all
    // succeeded and returns the channel list, else nullopt with nothing stored.
    QCoro::Task<std::optional<QList<Channel>>> loadServerSnapshot(QString serverId);

    // Makes the server active, joins its hub group and loads it.
    QCoro::Task<> selectServer(QString serverId);
    Q_INVOKABLE void select(const QString &serverId);

    // Opens a channel of a stored server: a voice channel joins its voice session, a text
    // channel is marked read and becomes the active text channel.
    QCoro::Task<> selectChannel(QString channelId);
    Q_INVOKABLE void openChannel(const QString &channelId);

    // Loads a stored server again and repairs the selection as after a refresh; a failed
    // load keeps the previous data.
    QCoro::Task<> reloadServer(QString serverId) override;
    // Leaves the voice session and the hub groups that belong to the server and removes it.
    QCoro::Task<> dropServer(QString serverId) override;

    // Member patches the hub's events ask for.
    void setMemberStatus(const QString &userId, PresenceStatus status) override;
    void setMemberProfile(const ProfileChange &change) override;
    void setMemberMute(const QString &serverId, const QString &userId, bool isMuted) override;
    void setMemberTextMute(const QString &serverId, const QString &userId, bool isTextMuted) override;
    void setMemberTimeout(const QString &serverId, const QString &userId,
                          const std::optional<QString> &timedOutUntil) override;

    // From the voice view back to the active text channel (or the first text channel of
    // the active server), then out of the voice session.
    QCoro::Task<> leaveVoiceToText();
    Q_INVOKABLE void leaveVoice();

    // The active ids after a load, given the loaded channel list (API order). After a
    // selection a missing active channel falls back to the first text channel; after a
    // refresh only an active channel that has disappeared does.
    static void repairAfterSelect(ServerStore &store, const QList<Channel> &channels);
    static void repairAfterRefresh(ServerStore &store, const QList<Channel> &channels);

    // The main layout's first load: the server list and the notification centre at once
    // (a failed centre counts as empty), then the centre, the servers, the hub start and
    // the first server's selection. False when the server list failed: nothing is stored
    // and the hub is not started.
    QCoro::Task<bool> firstLoad();
    bool firstLoadRunning() const { return m_firstLoadRunning; }

    // The main layout went away or the store was emptied: results of loads still in
    // flight are dropped.
    void abandonPending();

signals:
    void firstLoadRunningChanged();

private:
    void schedulePreload();
    QCoro::Task<> preloadMembers();
    void setFirstLoadRunning(bool running);

    ServersModule &m_module;
    bool m_firstLoadRunning = false;
    bool m_preloadScheduled = false;
    QSet<QString> m_preloading;
    // Bumped when the main layout goes away; work started before ignores its results.
    quint64 m_generation = 0;
};
