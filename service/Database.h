#pragma once

#include "service/SqlDialect.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>

class QThread;

namespace parlora::service {

// A database failure that is not the caller's fault; answered with a 500.
class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The database cannot answer now (its connection is lost, or a statement ran past its time);
// answered with a 503 and the seconds after which trying again makes sense.
class DatabaseUnavailable : public DatabaseError
{
public:
    DatabaseUnavailable(const std::string &what, int retryAfterSeconds)
        : DatabaseError(what), m_retryAfterSeconds(retryAfterSeconds)
    {
    }
    int retryAfterSeconds() const { return m_retryAfterSeconds; }

private:
    int m_retryAfterSeconds;
};

// The service's database, SQLite or PostgreSQL (SqlDialect holds what differs), as one
// connection per thread that uses it: QtSql connections belong to the thread that opened them.
// A thread's connection opens on its first use with the session settings of the first, and
// closes when the thread finishes (or at close()); its prepared statements, transaction and
// reconnection state are its own.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (for SQLite creating the file if needed) the database, sets the connection up
    // (WAL and foreign keys on SQLite) and migrates the schema. Returns false with
    // errorString() set on failure.
    bool open(const DatabaseUrl &url);
    bool open(const QString &sqlitePath) { return open(DatabaseUrl::sqlite(sqlitePath)); }
    void close();

    // PostgreSQL: statements running longer than this are cancelled (none when zero); set before
    // open().
    void setStatementTimeout(std::chrono::milliseconds timeout) { m_statementTimeout = timeout; }
    // PostgreSQL: the first and the longest wait between attempts to connect again.
    void setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // Runs after the connection of the thread that called open() was made again (statements
    // are prepared again on use; what the connection held, such as LISTEN, is the caller's to
    // restore).
    void setReconnectedHandler(std::function<void()> handler) { m_onReconnected = std::move(handler); }
    // On PostgreSQL, the calling thread's lost connection is made again here (at most once per
    // reconnect delay): throws DatabaseUnavailable while that fails or before the next attempt
    // is due. Called where no statement of the connection is in use (before a request, from a
    // timer).
    void ensureConnected() const;
    // Whether the last use found the calling thread's connection lost.
    bool isLost() const;
    bool isOpen() const;
    QString errorString() const { return m_error; }

    // A prepared statement; values are bound by the caller. Throws DatabaseError.
    QSqlQuery prepare(const QString &sql) const;
    // The same, kept prepared for reuse by hot paths (the per-request user lookup).
    // The caller must finish() the query once its rows are read.
    // The reference stays valid on the calling thread until its connection closes.
    QSqlQuery &cached(const QString &sql) const;
    // Runs a prepared statement; throws DatabaseError on failure.
    static void exec(QSqlQuery &query);
    // Runs a statement without values straight away (schema changes, savepoints, session
    // settings: PostgreSQL prepares only queries and data changes). Throws DatabaseError.
    void execute(const QString &sql) const;

    // The calling thread's connection, opened on its first use (throws DatabaseUnavailable
    // when that fails).
    QSqlDatabase handle() const;
    const SqlDialect &dialect() const { return *m_dialect; }
    DatabaseUrl::Backend backend() const { return m_dialect->backend(); }

    // SQLite's data_version: it changes when another connection (another process, such as
    // the ban-user command) commits to the database. Throws DatabaseError.
    qint64 dataVersion() const;
    // Tells the other connections that `channel` changed, once the transaction commits
    // (PostgreSQL's NOTIFY; nothing on SQLite). Throws DatabaseError.
    void announce(const QString &channel) const;

private:
    friend class Transaction;
    struct Link; // one thread's connection

    // The calling thread's link, made (not yet connected) on first use.
    Link &link() const;
    // Connects the link; false with *error set on failure.
    bool connect(Link &link, QString *error) const;
    // Connects a link that has no connection yet, or throws DatabaseUnavailable.
    void connectOrThrow(Link &link) const;
    bool connectionBroken(const Link &link) const;
    void closeLink(Link &link) const;
    // The link of a finishing thread, closed on that thread.
    void threadFinished(QThread *thread) const;

    DatabaseUrl m_url;
    std::chrono::milliseconds m_statementTimeout{0};
    std::chrono::milliseconds m_firstReconnectDelay{100};
    std::chrono::milliseconds m_longestReconnectDelay{5000};
    QElapsedTimer m_clock;
    std::function<void()> m_onReconnected;
    QString m_error;
    std::unique_ptr<SqlDialect> m_dialect;
    QThread *m_home = nullptr; // the thread that called open()
    std::atomic<bool> m_open{false};
    mutable QMutex m_linksMutex;
    mutable std::unordered_map<QThread *, std::unique_ptr<Link>> m_links;
};

// Runs a block inside a transaction; rolled back unless commit() is called. Inside another
// Transaction on the same database it is a savepoint of the outer one: its work is kept
// only if the outer transaction commits too.
class Transaction
{
public:
    explicit Transaction(const Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    void execute(const QString &sql) const;

    const Database &m_db;
    QString m_savepoint; // empty for the outermost transaction
    bool m_done = false;
};

} // namespace parlora::service
