#include "service/Database.h"

#include "service/Migrations.h"

#include <QAtomicInteger>
#include <QSqlError>

namespace parlora::service {

namespace {
QAtomicInteger<quint64> s_connectionCounter;
}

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
    m_dialect = SqlDialect::create(url.backend);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect->driver(), m_connectionName);
        if (url.backend == DatabaseUrl::Backend::Sqlite) {
            db.setDatabaseName(url.path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            db.setHostName(url.host);
            db.setPort(url.port);
            db.setUserName(url.user);
            db.setPassword(url.password);
            db.setDatabaseName(url.name);
            db.setConnectOptions(QStringLiteral("connect_timeout=10"));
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
        migrate(*this);
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        close();
        return false;
    }
    return true;
}

void Database::close()
{
    m_cache.clear(); // prepared statements hold on to the connection
    if (!QSqlDatabase::contains(m_connectionName))
        return;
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

} // namespace

QSqlQuery Database::prepare(const QString &sql) const
{
    QSqlQuery query(handle());
    if (!query.prepare(sql))
        throw DatabaseError(failure("prepare failed", query.lastError(), sql));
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
        throw DatabaseError(failure("query failed", query.lastError(), query.lastQuery()));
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
        throw DatabaseError(failure("statement failed", query.lastError(), sql));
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
            throw DatabaseError(failure("cannot begin transaction", handle.lastError()));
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
            throw DatabaseError(failure("commit failed", handle.lastError()));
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
