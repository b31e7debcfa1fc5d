#pragma once

#include "DemoSeed.h"
#include "ServiceOptions.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

namespace parlora::service {

// One running service: database, signing secret, HTTP front end and the API areas.
// Lives on the thread that calls start(); all database work stays on that thread.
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
    quint16 start(const QHostAddress &host, quint16 port, const QString &dataDir, const ServiceOptions &options = {});
    void stop();

    bool isRunning() const;
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // The demo accounts seeded by the last start (empty without seedDemo).
    const QList<DemoAccount> &demoAccounts() const { return m_demoAccounts; }

    // Platform-wide ban of the running instance; false when there is no such user.
    bool banUser(const QString &username, const QString &reason = {});
    bool unbanUser(const QString &username);

    // The same on a data directory without a running server (the admin command).
    static bool setPlatformBan(const QString &dataDir, const QString &username, bool banned, const QString &reason,
                               QString *error);

private:
    struct Running;
    std::unique_ptr<Running> m_running;
    quint16 m_port = 0;
    QString m_error;
    QList<DemoAccount> m_demoAccounts;
};

} // namespace parlora::service
