#pragma once

#include "service/DemoSeed.h"
#include "service/ServiceOptions.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace parlora::service {

class ChatHub;
class FrontDoor;

// One running service: database, signing secret, HTTP front end and the API areas.
// Lives on the thread that calls start(), which serves the sockets; requests are handled on a
// pool of database workers (password hashing on a pool of its own).
//
//   ServiceCore core;
//   quint16 port = core.start(QHostAddress::LocalHost, 0, dir, options);
class ServiceCore : public QObject
{
    Q_OBJECT

public:
    explicit ServiceCore(QObject *parent = nullptr);
    ~ServiceCore() override;

    // Opens (creating and migrating) the data directory and listens. Port 0 picks a
    // free port. Returns the bound port, or 0 with errorString() set.
    quint16 start(const QHostAddress &host, quint16 port, const QString &dataDir,
                  const ServiceOptions &options = {});
    void stop();

    bool isRunning() const;
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // The demo accounts seeded by the last start (empty without seedDemo).
    const QList<DemoAccount> &demoAccounts() const { return m_demoAccounts; }

    // Platform-wide ban of the running instance, closing the user's hub connections; false
    // when there is no such user.
    bool banUser(const QString &username, const QString &reason = {});
    bool unbanUser(const QString &username);

    // The realtime hub of the running instance (fan-out to groups, users and server
    // members); null while stopped.
    ChatHub *hub() const;
    // The listening socket of the running instance (the parent of its client sockets); null
    // while stopped.
    FrontDoor *frontDoor() const;
    // Whether the instance shares its hub through a reachable backplane right now.
    bool backplaneConnected() const;

    // Servers, channels and conversations of the running instance, for tests and tools
    // until their API areas exist. Each returns the new id, or an empty string with
    // errorString() set (for example when a user or server does not exist).
    QString createServer(const QString &ownerId, const QString &name);
    QString createCategory(const QString &serverId, const QString &name);
    // `type` is "text" or "voice"; a null categoryId puts the channel at the top level.
    QString createChannel(const QString &serverId, const QString &name,
                          const QString &type = QStringLiteral("text"), const QString &categoryId = {});
    // Direct for two participants without a name, else a group owned by the first.
    QString createConversation(const QStringList &participantIds, const QString &name = {});
    // Posts a message in a text channel as the composer's send does (NewMessage to the
    // channel's audience); returns its id. Checks the content, the reply target and the
    // author's text mute, not the author's permissions.
    QString postMessage(const QString &channelId, const QString &authorId, const QString &content,
                        const QString &replyToId = {});
    // Removes uploads that no message used within a day of their session (by the service's
    // wall clock), and stored files no row names any more; runs every
    // ServiceOptions::attachmentSweepInterval. Returns how many files it removed.
    int sweepAttachments();
    // Makes the demo bots and their slash commands members of the server.
    bool addDemoBots(const QString &serverId);
    // Adds / removes a member; false when nothing changed or on failure. Removing a member
    // also takes their connections out of the server's hub groups.
    bool addMember(const QString &serverId, const QString &userId);
    bool removeMember(const QString &serverId, const QString &userId);

    // The same on a data directory through a connection of its own (the admin command); a
    // service running on that directory closes the user's hub connections within
    // ServiceOptions::banCheckInterval.
    // `database` as in ServiceOptions::database.
    static bool setPlatformBan(const QString &dataDir, const std::optional<DatabaseUrl> &database,
                               const QString &username, bool banned, const QString &reason, QString *error);

private:
    template <typename Result, typename Call> Result guarded(Result failed, Call call);

    struct Running;
    void watchPlatformBans(Running &running);
    std::unique_ptr<Running> m_running;
    quint16 m_port = 0;
    QString m_error;
    QList<DemoAccount> m_demoAccounts;
};

} // namespace parlora::service
