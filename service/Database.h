#pragma once

#include "service/SqlDialect.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>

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

// One connection to the service's database, SQLite or PostgreSQL (SqlDialect holds what
// differs). QtSql connections belong to the thread that opened them: every access happens on
// the thread that called open().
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
    // Runs after the connection was made again (statements are prepared again on use; what
    // the connection held, such as LISTEN, is the caller's to restore).
    void setReconnectedHandler(std::function<void()> handler) { m_onReconnected = std::move(handler); }
    // On PostgreSQL, a lost connection is made again here (at most once per reconnect delay):
    // throws DatabaseUnavailable while that fails or before the next attempt is due. Called
    // where no statement of the connection is in use (before a request, from a timer).
    void ensureConnected();
    // Whether the last use found the connection lost.
    bool isLost() const { return m_lost; }
    bool isOpen() const;
    QString errorString() const { return m_error; }

    // A prepared statement; values are bound by the caller. Throws DatabaseError.
    QSqlQuery prepare(const QString &sql) const;
    // The same, kept prepared for reuse by hot paths (the per-request user lookup).
    // The caller must finish() the query once its rows are read.
    // The reference stays valid until close().
    QSqlQuery &cached(const QString &sql) const;
    // Runs a prepared statement; throws DatabaseError on failure.
    static void exec(QSqlQuery &query);
    // Runs a statement without values straight away (schema changes, savepoints, session
    // settings: PostgreSQL prepares only queries and data changes). Throws DatabaseError.
    void execute(const QString &sql) const;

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

    bool connect();
    bool connectionBroken() const;

    DatabaseUrl m_url;
    std::chrono::milliseconds m_statementTimeout{0};
    std::chrono::milliseconds m_firstReconnectDelay{100};
    std::chrono::milliseconds m_longestReconnectDelay{5000};
    std::chrono::milliseconds m_reconnectDelay{100};
    QElapsedTimer m_clock;
    qint64 m_nextAttempt = 0;
    bool m_lost = false;
    std::function<void()> m_onReconnected;
    QString m_connectionName;
    QString m_error;
    std::unique_ptr<SqlDialect> m_dialect;
    mutable std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_cache;
    mutable int m_transactionDepth = 0;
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
