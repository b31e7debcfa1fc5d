#include "service/Database.h"

#include "service/Migrations.h"

#include <QAtomicInteger>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>

#include <libpq-fe.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcDatabase, "parlora.service.database")

namespace parlora::service {

namespace {
QAtomicInteger<quint64> s_connectionCounter;

// Whether QtSql's PostgreSQL connection behind `driver` is gone (libpq marks it bad once it
// sees the server close it).
bool pgConnectionBad(const QSqlDriver *driver)
{
    if (!driver || driver->dbmsType() != QSqlDriver::PostgreSQL)
        return false;
    const QVariant handle = driver->handle();
    // QtSql registers the handle under the struct's name (pg_conn*) or the typedef's (PGconn*).
    if (!handle.isValid() ||
        (std::strcmp(handle.typeName(), "PGconn*") != 0 && std::strcmp(handle.typeName(), "pg_conn*") != 0))
        return false;
    auto *connection = *static_cast<PGconn *const *>(handle.constData());
    return !connection || PQstatus(connection) == CONNECTION_BAD;
}

// The PostgreSQL connection whose last statement failed for want of a connection (libpq does
// not mark every such failure on the connection itself); QtSql connections are per thread.
thread_local const QSqlDriver *t_lostDriver = nullptr;

int retrySeconds(qint64 ms)
{
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}
} // namespace

Database::Database()
    : m_connectionName(QStringLiteral("parlora-service-%1").arg(s_connectionCounter.fetchAndAddRelaxed(1))),
      m_dialect(SqlDialect::create(DatabaseUrl::Backend::Sqlite))
{
}

Database::~Database()
{
    close();
}

bool Database::open(const DatabaseUrl &url)
{
    close();
    m_url = url;
    m_dialect = SqlDialect::create(url.backend);
    m_lost = false;
    m_reconnectDelay = m_firstReconnectDelay;
    m_clock.start();
    if (!connect())
        return false;
    try {
        migrate(*this);
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        close();
        return false;
    }
    return true;
}

// The connection and its session settings, without the schema.
bool Database::connect()
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect->driver(), m_connectionName);
        if (m_url.backend == DatabaseUrl::Backend::Sqlite) {
            db.setDatabaseName(m_url.path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            db.setHostName(m_url.host);
            db.setPort(m_url.port);
            db.setUserName(m_url.user);
            db.setPassword(m_url.password);
            db.setDatabaseName(m_url.name);
            // Attempts to come back after a loss run on the service's thread: kept short.
            db.setConnectOptions(m_lost ? QStringLiteral("connect_timeout=2")
                                        : QStringLiteral("connect_timeout=10"));
        }
        if (!db.open()) {
            m_error = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            return false;
        }
    }
    try {
        for (const QString &statement : m_dialect->sessionSetup())
            execute(statement);
        if (m_url.backend == DatabaseUrl::Backend::PostgreSql && m_statementTimeout.count() > 0)
            execute(QStringLiteral("SET statement_timeout = %1").arg(m_statementTimeout.count()));

    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        close();
        return false;
    }
    return true;
}

void Database::setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_firstReconnectDelay = first;
    m_longestReconnectDelay = longest;
    m_reconnectDelay = first;
}

bool Database::connectionBroken() const
{
    if (m_url.backend != DatabaseUrl::Backend::PostgreSql || !QSqlDatabase::contains(m_connectionName))
        return false;
    const QSqlDriver *driver = handle().driver();
    return driver == t_lostDriver || pgConnectionBad(driver);
}

void Database::ensureConnected()
{
    if (m_url.backend != DatabaseUrl::Backend::PostgreSql)
        return;
    if (!m_lost && QSqlDatabase::contains(m_connectionName) && !connectionBroken())
        return;
    const qint64 now = m_clock.elapsed();
    if (!m_lost) {
        m_lost = true;
        m_nextAttempt = now;
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("lost the connection to %1; reconnecting").arg(m_url.display());
    }
    if (now < m_nextAttempt)
        throw DatabaseUnavailable("the database is unreachable", retrySeconds(m_nextAttempt - now));
    close();
    if (!connect()) {
        m_nextAttempt = now + m_reconnectDelay.count();
        m_reconnectDelay = std::min(m_reconnectDelay * 2, m_longestReconnectDelay);
        throw DatabaseUnavailable("the database is unreachable", retrySeconds(m_nextAttempt - now));
    }
    m_lost = false;
    m_reconnectDelay = m_firstReconnectDelay;
    qCInfo(lcDatabase).noquote() << QStringLiteral("connected to %1 again").arg(m_url.display());
    if (m_onReconnected)
        m_onReconnected();
}

void Database::close()
{
    m_cache.clear(); // prepared statements hold on to the connection
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    if (t_lostDriver == handle().driver())
        t_lostDriver = nullptr;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::isOpen() const
{
    return QSqlDatabase::contains(m_connectionName) && handle().isOpen();
}

QSqlDatabase Database::handle() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

namespace {

// What a failed statement leaves in the log and in DatabaseError: the statement and the
// error's class, never the driver's text, which quotes the values involved (a unique
// violation names the e-mail address).
std::string failure(const char *what, const QSqlError &error, const QString &sql = {})
{
    static constexpr const char *types[] = {"no error", "connection error", "statement error",
                                            "transaction error", "unknown error"};
    const int type = error.type() >= QSqlError::NoError && error.type() <= QSqlError::UnknownError
                         ? int(error.type())
                         : int(QSqlError::UnknownError);
    std::string text = std::string(what) + ": " + types[type];
    if (!error.nativeErrorCode().isEmpty())
        text += " (" + error.nativeErrorCode().toStdString() + ")";
    if (!sql.isEmpty())
        text += " in: " + sql.simplified().left(120).toStdString();
    return text;
}

// The exception for a failed statement: DatabaseUnavailable when the connection is gone or
// the statement ran out of time (SQLSTATE class 08, the server shutting down, 57014).
[[noreturn]] void fail(const char *what, const QSqlError &error, const QSqlDriver *driver,
                       const QString &sql = {})
{
    const QString code = error.nativeErrorCode();
    const bool postgres = driver && driver->dbmsType() == QSqlDriver::PostgreSQL;
    if (postgres && (pgConnectionBad(driver) || error.type() == QSqlError::ConnectionError ||
                     code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") ||
                     code == QLatin1String("57P02") || code == QLatin1String("57P03"))) {
        t_lostDriver = driver;
        throw DatabaseUnavailable(failure(what, error, sql) + " (connection lost)", 1);
    }
    if (code == QLatin1String("57014"))
        throw DatabaseUnavailable(failure(what, error, sql) + " (statement timeout)", 1);
    throw DatabaseError(failure(what, error, sql));
}

} // namespace

QSqlQuery Database::prepare(const QString &sql) const
{
    QSqlQuery query(handle());
    if (!query.prepare(sql))
        fail("prepare failed", query.lastError(), query.driver(), sql);
    return query;
}

QSqlQuery &Database::cached(const QString &sql) const
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.emplace(sql, std::make_unique<QSqlQuery>(prepare(sql))).first;
    return *it->second;
}

void Database::exec(QSqlQuery &query)
{
    // Flags are stored as 0/1 integers on both backends; PostgreSQL would take a bound bool
    // as a boolean literal.
    const QVariantList values = query.boundValues();
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (values.at(i).typeId() == QMetaType::Bool)
            query.bindValue(int(i), values.at(i).toBool() ? 1 : 0);
    }
    if (!query.exec())
        fail("query failed", query.lastError(), query.driver(), query.lastQuery());
}

qint64 Database::dataVersion() const
{
    QSqlQuery &query = cached(QStringLiteral("PRAGMA data_version"));
    exec(query);
    const qint64 version = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return version;
}

void Database::execute(const QString &sql) const
{
    QSqlQuery query(handle());
    if (!query.exec(sql))
        fail("statement failed", query.lastError(), query.driver(), sql);
}

void Database::announce(const QString &channel) const
{
    const QString sql = m_dialect->announce(channel);
    if (sql.isEmpty())
        return;
    execute(sql);
}

Transaction::Transaction(const Database &db) : m_db(db)
{
    if (m_db.m_transactionDepth == 0) {
        QSqlDatabase handle = m_db.handle();
        if (!handle.transaction())
            fail("cannot begin transaction", handle.lastError(), handle.driver());
    } else {
        m_savepoint = QStringLiteral("nested_%1").arg(m_db.m_transactionDepth);
        execute(QStringLiteral("SAVEPOINT ") + m_savepoint);
    }
    ++m_db.m_transactionDepth;
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    --m_db.m_transactionDepth;
    if (m_savepoint.isEmpty()) {
        m_db.handle().rollback();
        return;
    }
    try {
        execute(QStringLiteral("ROLLBACK TO ") + m_savepoint);
        execute(QStringLiteral("RELEASE ") + m_savepoint);
    } catch (const DatabaseError &) {
        // The outer transaction rolls back what is left.
    }
}

void Transaction::commit()
{
    if (m_savepoint.isEmpty()) {
        QSqlDatabase handle = m_db.handle();
        if (!handle.commit())
            fail("commit failed", handle.lastError(), handle.driver());
    } else {
        execute(QStringLiteral("RELEASE ") + m_savepoint);
    }
    --m_db.m_transactionDepth;
    m_done = true;
}

void Transaction::execute(const QString &sql) const
{
    m_db.execute(sql);
}

} // namespace parlora::service
