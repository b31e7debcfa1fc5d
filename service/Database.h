#pragma once

#include "service/SqlDialect.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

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
