/*
 * Keeps one named QtSql connection per thread in a Link, which link() creates on first use and
 * removes when its thread finishes; each Link holds its own prepared-statement cache and
 * transaction depth. open connects the calling thread, remembers it as home and runs the
 * migrations. For PostgreSQL, ensureConnected finds a broken connection through the libpq status
 * or a failure that fail recorded, marks the link lost and reconnects with doubling delays,
 * throwing DatabaseUnavailable with a retry hint in between. Statement failures turn into
 * DatabaseError or DatabaseUnavailable whose text leaves out the driver's message. Transaction
 * nests through savepoints on the calling thread's link.
 */
#include "service/Database.h"

#include "service/Migrations.h"

#include <QAtomicInteger>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>

#include <libpq-fe.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcDatabase, "parlora.service.database")

namespace parlora::service {

namespace {
// Gives every connection in the process a distinct name; relaxed ordering suffices because only
// distinct values matter.
QAtomicInteger<quint64> s_connectionCounter;

// Whether QtSql's PostgreSQL connection behind `driver` is gone (libpq marks it bad once it
// sees the server close it).
bool pgConnectionBad(const QSqlDriver *driver)
{
    // A missing or non-PostgreSQL driver is never reported as bad.
    if (!driver || driver->dbmsType() != QSqlDriver::PostgreSQL)
        return false;
    const QVariant handle = driver->handle();
    // QtSql registers the handle under the struct's name (pg_conn*) or the typedef's (PGconn*).
    if (!handle.isValid() ||
        (std::strcmp(handle.typeName(), "PGconn*") != 0 && std::strcmp(handle.typeName(), "pg_conn*") != 0))
        return false;
    // The variant holds the PGconn pointer itself; constData points at that pointer. A null
    // connection counts as bad.
    auto *connection = *static_cast<PGconn *const *>(handle.constData());
    return !connection || PQstatus(connection) == CONNECTION_BAD;
}

// The PostgreSQL connection whose last statement failed for want of a connection (libpq does
// not mark every such failure on the connection itself); QtSql connections are per thread.
thread_local const QSqlDriver *t_lostDriver = nullptr;

// Rounds milliseconds up to whole seconds, at least 1: 1500 gives 2, 1000 gives 1 and 0 gives 1.
int retrySeconds(qint64 ms)
{
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}
} // namespace

// One thread's connection and what belongs to it.
struct Database::Link
{
    QThread *thread = nullptr;
    QString name;
    bool connected = false;
    bool everConnected = false;
    bool lost = false;
    // Doubles after each failed reconnect up to the longest delay and returns to the first delay
    // on success.
    std::chrono::milliseconds reconnectDelay{100};
    // A time on m_clock, in milliseconds, before which no reconnect is tried.
    qint64 nextAttempt = 0;
    int transactionDepth = 0;
    // Prepared statements keyed by their exact SQL text.
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> cache;
    QMetaObject::Connection finishedHook;
};

// SQLite is the dialect until open picks the one for its URL.
Database::Database() : m_dialect(SqlDialect::create(DatabaseUrl::Backend::Sqlite)) {}

Database::~Database()
{
    close();
}

// Closing first drops the links of an earlier open. On any failure the database ends closed with
// m_error set. The clock started here measures reconnect delays.
bool Database::open(const DatabaseUrl &url)
{
    close();
    m_url = url;
    m_dialect = SqlDialect::create(url.backend);
    m_home = QThread::currentThread();
    m_clock.start();
    m_open = true;
    Link &home = link();
    if (!connect(home, &m_error)) {
        close();
        return false;
    }
    try {
        migrate(*this);
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        close();
        return false;
    }
    return true;
}

// The mutex guards only the map. The Link lives in a unique_ptr, so the returned reference stays
// valid until threadFinished or close removes it. Names run parlora-service-0, parlora-service-1
// and so on.
Database::Link &Database::link() const
{
    QThread *thread = QThread::currentThread();
    QMutexLocker lock(&m_linksMutex);
    auto it = m_links.find(thread);
    if (it != m_links.end())
        return *it->second;
    auto link = std::make_unique<Link>();
    link->thread = thread;
    link->name = QStringLiteral("parlora-service-%1").arg(s_connectionCounter.fetchAndAddRelaxed(1));
    link->reconnectDelay = m_firstReconnectDelay;
    if (thread != m_home) {
        // DirectConnection runs the cleanup in the finishing thread, the thread that owns the
        // connection and its thread_local state.
        link->finishedHook = QObject::connect(
            thread, &QThread::finished, thread, [this, thread] { threadFinished(thread); },
            Qt::DirectConnection);
    }
    return *m_links.emplace(thread, std::move(link)).first->second;
}

// The Link is taken out of the map under the lock and closed after the lock is released.
void Database::threadFinished(QThread *thread) const
{
    std::unique_ptr<Link> link;
    {
        QMutexLocker lock(&m_linksMutex);
        const auto it = m_links.find(thread);
        if (it == m_links.end())
            return;
        link = std::move(it->second);
        m_links.erase(it);
    }
    QObject::disconnect(link->finishedHook);
    closeLink(*link);
}

// The connection and its session settings, without the schema.
bool Database::connect(Link &link, QString *error) const
{
    {
        // The block ends the QSqlDatabase copy before a later removeDatabase, which expects no
        // copies to be in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect->driver(), link.name);
        if (m_url.backend == DatabaseUrl::Backend::Sqlite) {
            db.setDatabaseName(m_url.path);
            // SQLite waits up to 5000 ms for a lock held by another connection before failing.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            db.setHostName(m_url.host);
            db.setPort(m_url.port);
            db.setUserName(m_url.user);
            db.setPassword(m_url.password);
            db.setDatabaseName(m_url.name);
            // Attempts to come back after a loss hold up their thread: kept short.
            db.setConnectOptions(link.lost ? QStringLiteral("connect_timeout=2")
                                           : QStringLiteral("connect_timeout=10"));
        }
        if (!db.open()) {
            *error = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(link.name);
            return false;
        }
    }
    // Set before session setup because execute goes through handle, which would otherwise try to
    // connect this link again.
    link.connected = true;
    try {
        for (const QString &statement : m_dialect->sessionSetup())
            execute(statement);
        if (m_url.backend == DatabaseUrl::Backend::PostgreSql && m_statementTimeout.count() > 0)
            execute(QStringLiteral("SET statement_timeout = %1").arg(m_statementTimeout.count()));

    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        // A failed setup closes the link, so a half-configured connection is never kept.
        closeLink(link);
        return false;
    }
    link.everConnected = true;
    return true;
}

// PostgreSQL takes the path with backoff in ensureConnected. SQLite connects directly and reports
// a retry hint of 1 second on failure.
void Database::connectOrThrow(Link &link) const
{
    if (link.connected)
        return;
    if (!m_open)
        throw DatabaseError("the database is not open");
    if (m_url.backend == DatabaseUrl::Backend::PostgreSql) {
        ensureConnected();
        return;
    }
    QString error;
    if (!connect(link, &error))
        throw DatabaseUnavailable("cannot open the database: " + error.toStdString(), 1);
}

// Existing links keep their current delay until a successful reconnect resets it.
void Database::setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_firstReconnectDelay = first;
    m_longestReconnectDelay = longest;
}

bool Database::connectionBroken(const Link &link) const
{
    if (m_url.backend != DatabaseUrl::Backend::PostgreSql || !link.connected)
        return false;
    const QSqlDriver *driver = QSqlDatabase::database(link.name, false).driver();
    // t_lostDriver is per thread, so only a failure seen on this thread's connection counts.
    return driver == t_lostDriver || pgConnectionBad(driver);
}

bool Database::isLost() const
{
    return link().lost;
}

// Example with a first delay of 100 ms: a failed attempt at t=0 sets the next attempt at 100 and
// the delay to 200. Calls before 100 throw at once with a hint of 1 second. A failure at 100 sets
// the next attempt at 300 and the delay to 400, capped at the longest delay. Success resets the
// delay.
void Database::ensureConnected() const
{
    if (!m_open)
        throw DatabaseError("the database is not open");
    Link &link = this->link();
    if (m_url.backend != DatabaseUrl::Backend::PostgreSql) {
        connectOrThrow(link);
        return;
    }
    if (!link.lost && link.connected && !connectionBroken(link))
        return;
    const qint64 now = m_clock.elapsed();
    if (!link.lost) {
        link.lost = true;
        // The first attempt after noticing the loss happens immediately.
        link.nextAttempt = now;
        if (link.everConnected) {
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("lost the connection to %1; reconnecting").arg(m_url.display());
        }
    }
    if (now < link.nextAttempt)
        throw DatabaseUnavailable("the database is unreachable", retrySeconds(link.nextAttempt - now));
    const bool again = link.everConnected;
    // The old connection and its cached statements go away before a new connection takes the same
    // name.
    closeLink(link);
    QString error;
    if (!connect(link, &error)) {
        link.nextAttempt = now + link.reconnectDelay.count();
        link.reconnectDelay = std::min(link.reconnectDelay * 2, m_longestReconnectDelay);
        throw DatabaseUnavailable("the database is unreachable", retrySeconds(link.nextAttempt - now));
    }
    link.lost = false;
    link.reconnectDelay = m_firstReconnectDelay;
    if (!again)
        return;
    qCInfo(lcDatabase).noquote() << QStringLiteral("connected to %1 again").arg(m_url.display());
    // The callback runs only on the home thread and only for a connection that had worked before.
    if (link.thread == m_home && m_onReconnected)
        m_onReconnected();
}

void Database::closeLink(Link &link) const
{
    // Depth resets because the connection's transaction ends with it.
    link.cache.clear(); // prepared statements hold on to the connection
    link.transactionDepth = 0;
    link.connected = false;
    if (!QSqlDatabase::contains(link.name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(link.name, false);
        // Clearing it means the pointer of a removed driver is never compared with a later driver.
        if (t_lostDriver == db.driver())
            t_lostDriver = nullptr;
        db.close();
    }
    QSqlDatabase::removeDatabase(link.name);
}

void Database::close()
{
    // The map is emptied under the lock and the links are closed outside it.
    std::unordered_map<QThread *, std::unique_ptr<Link>> links;
    {
        QMutexLocker lock(&m_linksMutex);
        links.swap(m_links);
    }
    m_open = false;
    for (auto &[thread, link] : links) {
        QObject::disconnect(link->finishedHook);
        if (thread != QThread::currentThread() && link->connected) {
            // Threads that use the database end before it closes; a connection left behind
            // is closed from here as the last resort.
            qCWarning(lcDatabase) << "closing a database connection of a thread still running";
        }
        closeLink(*link);
    }
}

bool Database::isOpen() const
{
    if (!m_open)
        return false;
    const Link &link = this->link();
    // Also false on a thread that has not connected yet, even while the database is open.
    return link.connected && QSqlDatabase::database(link.name, false).isOpen();
}

// Connects the calling thread's link when needed.
QSqlDatabase Database::handle() const
{
    Link &link = this->link();
    connectOrThrow(link);
    return QSqlDatabase::database(link.name, false);
}

namespace {

// What a failed statement leaves in the log and in DatabaseError: the statement and the
// error's class, never the driver's text, which quotes the values involved (a unique
// violation names the e-mail address).
std::string failure(const char *what, const QSqlError &error, const QString &sql = {})
{
    static constexpr const char *types[] = {"no error", "connection error", "statement error",
                                            "transaction error", "unknown error"};
    // The types table is indexed by the QSqlError::ErrorType value, and anything outside its range
    // reads as unknown.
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
        // Recording the driver makes connectionBroken report it on this thread's next
        // ensureConnected, even when libpq still calls the connection good.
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

// Each thread has its own cache. Every distinct SQL text, including text built with arg(), gets
// its own prepared statement. The caller must finish the query before it is used again.
QSqlQuery &Database::cached(const QString &sql) const
{
    Link &link = this->link();
    auto it = link.cache.find(sql);
    if (it == link.cache.end())
        it = link.cache.emplace(sql, std::make_unique<QSqlQuery>(prepare(sql))).first;
    return *it->second;
}

void Database::exec(QSqlQuery &query)
{
    // Flags are stored as 0/1 integers on both backends; PostgreSQL would take a bound bool
    // as a boolean literal.
    const QVariantList values = query.boundValues();
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Bound bools become 1 or 0 before execution.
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
    // 0 when no row is returned. finish releases the cached query for its next use.
    const qint64 version = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return version;
}

// Runs unprepared and uncached, on a connection made on demand.
void Database::execute(const QString &sql) const
{
    QSqlQuery query(handle());
    if (!query.exec(sql))
        fail("statement failed", query.lastError(), query.driver(), sql);
}

void Database::announce(const QString &channel) const
{
    const QString sql = m_dialect->announce(channel);
    // An empty string from the dialect means there is nothing to send.
    if (sql.isEmpty())
        return;
    execute(sql);
}

Transaction::Transaction(const Database &db) : m_db(db)
{
    Database::Link &link = m_db.link();
    if (link.transactionDepth == 0 && m_db.backend() == DatabaseUrl::Backend::Sqlite) {
        // Takes the write lock at once (waiting for it as long as the busy timeout allows): a
        // transaction that read first and wrote later would fail outright once another
        // thread's connection committed in between.
        execute(QStringLiteral("BEGIN IMMEDIATE"));
    } else if (link.transactionDepth == 0) {
        QSqlDatabase handle = m_db.handle();
        if (!handle.transaction())
            fail("cannot begin transaction", handle.lastError(), handle.driver());
    } else {
        // Depth 1 gives the savepoint nested_1, so each nesting level has its own name.
        m_savepoint = QStringLiteral("nested_%1").arg(link.transactionDepth);
        execute(QStringLiteral("SAVEPOINT ") + m_savepoint);
    }
    // The depth rises only after the begin succeeded, because a throw above skips this line.
    ++link.transactionDepth;
}

// Without a commit, an outer transaction is rolled back and a nested one returns to its savepoint
// and releases it. A destructor must not throw, so errors from the savepoint are swallowed.
Transaction::~Transaction()
{
    if (m_done)
        return;
    Database::Link &link = m_db.link();
    if (link.transactionDepth > 0)
        --link.transactionDepth;
    if (m_savepoint.isEmpty()) {
        if (link.connected) // a connection lost meanwhile took the transaction with it
            QSqlDatabase::database(link.name, false).rollback();
        return;
    }
    try {
        execute(QStringLiteral("ROLLBACK TO ") + m_savepoint);
        execute(QStringLiteral("RELEASE ") + m_savepoint);
    } catch (const DatabaseError &) {
        // The outer transaction rolls back what is left.
    }
}

// If the commit throws, m_done stays false, so the destructor still lowers the depth and rolls
// back.
void Transaction::commit()
{
    if (m_savepoint.isEmpty()) {
        QSqlDatabase handle = m_db.handle();
        if (!handle.commit())
            fail("commit failed", handle.lastError(), handle.driver());
    } else {
        execute(QStringLiteral("RELEASE ") + m_savepoint);
    }
    Database::Link &link = m_db.link();
    if (link.transactionDepth > 0)
        --link.transactionDepth;
    m_done = true;
}

void Transaction::execute(const QString &sql) const
{
    m_db.execute(sql);
}

} // namespace parlora::service
