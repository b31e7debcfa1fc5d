#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

// Keeps one Parlora per user: the first process listens on a local socket in the
// user's runtime folder, and a later launch hands its arguments to it and ends. Two
// clients would otherwise share one refresh token (the second refresh counts as reuse
// and signs both out) and rewrite one storage file.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role
    {
        Primary,    // this process runs the client and listens for later launches
        Secondary,  // the running process took the arguments; this one ends
        Unanswered, // a process is running but did not take the arguments in time
    };

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket for this application and user, in the user's runtime folder.
    static QString socketPathFor(const QString &appId);

    // Hands `arguments` to the running process, or becomes the one that runs; a socket
    // left behind by a crashed process is replaced.
    Role claim(const QStringList &arguments);
    bool listening() const;

signals:
    // The arguments a later launch handed over (without the program name).
    void argumentsReceived(const QStringList &arguments);

private:
    enum class HandOver
    {
        Taken,
        NobodyListens,
        NoAnswer,
    };
    HandOver handOver(const QStringList &arguments) const;
    bool listen();
    void accept();
    void read(QLocalSocket *socket);

    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
};
