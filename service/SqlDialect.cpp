/*
 * Parses database locations and supplies the SQL that differs between SQLite and PostgreSQL.
 * DatabaseUrl::parse turns a sqlite:PATH or postgres(ql):// string into a DatabaseUrl, and its
 * backend picks the dialect in SqlDialect::create. Each dialect answers the same questions: the Qt
 * driver, setup statements for a connection, how to adapt a SQLite-style CREATE TABLE,
 * byte-ordered text, the current UTC time as ISO-8601 text, sequences, a schema lock and
 * notifications. The SQLite dialect returns empty strings where it has no counterpart.
 */
#include "service/SqlDialect.h"

#include <QRegularExpression>
#include <QUrl>

namespace parlora::service {

DatabaseUrl DatabaseUrl::sqlite(const QString &path)
{
    DatabaseUrl url;
    url.path = path;
    return url;
}

std::optional<DatabaseUrl> DatabaseUrl::parse(const QString &text, QString *error)
{
    // The sqlite: prefix is cut off before any URL parsing, so the rest is the file path as
    // written: sqlite:data/chat.db gives data/chat.db.
    if (text.startsWith(QLatin1String("sqlite:"))) {
        const QString path = text.mid(7);
        if (path.isEmpty()) {
            *error = QStringLiteral("sqlite: needs a file path");
            return std::nullopt;
        }
        return sqlite(path);
    }
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() &&
        (url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres"))) {
        DatabaseUrl result;
        result.backend = Backend::PostgreSql;
        result.host = url.host();
        // Port 5432 applies when the URL names none.
        result.port = url.port(5432);
        result.user = url.userName();
        result.password = url.password();
        // The path minus its leading slash is the database: /chat gives chat, while an empty path
        // or /a/b is refused below.
        result.name = url.path().mid(1);
        if (result.host.isEmpty() || result.name.isEmpty() || result.name.contains(QLatin1Char('/'))) {
            *error = QStringLiteral("a PostgreSQL URL needs a host and a database: "
                                    "postgresql://USER@HOST:PORT/DATABASE");
            return std::nullopt;
        }
        return result;
    }
    *error = QStringLiteral("the database is sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE");
    return std::nullopt;
}

QString DatabaseUrl::display() const
{
    if (backend == Backend::Sqlite)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(name);
}

namespace {

class SqliteDialect final : public SqlDialect
{
public:
    DatabaseUrl::Backend backend() const override { return DatabaseUrl::Backend::Sqlite; }
    QString driver() const override { return QStringLiteral("QSQLITE"); }
    QStringList sessionSetup() const override
    {
        return {QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA foreign_keys = ON"),
                QStringLiteral("PRAGMA synchronous = NORMAL")};
    }
    QString schema(const QString &statement) const override { return statement; }
    // SQLite's default TEXT comparison is already bytewise; PostgreSQL needs the C collation to
    // give the same order.
    QString byteOrderedText() const override { return QStringLiteral("TEXT"); }
    // %f gives seconds with three decimals, so the text has the same YYYY-MM-DDTHH:MM:SS.sssZ
    // shape as the PostgreSQL version.
    QString nowText() const override { return QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"); }
    QStringList createSequence(const QString &name) const override
    {
        // Sequences are emulated as rows of one shared table. Each row starts at 0, so the first
        // next value is 1, and ON CONFLICT keeps an existing counter when this runs again.
        return {QStringLiteral("CREATE TABLE IF NOT EXISTS sequences (name TEXT PRIMARY KEY, value INTEGER "
                               "NOT NULL)"),
                QStringLiteral("INSERT INTO sequences (name, value) VALUES ('%1', 0) ON CONFLICT DO NOTHING")
                    .arg(name)};
    }
    QString nextSequenceValue(const QString &name) const override
    {
        // One writer at a time: the update holds SQLite's write lock until its transaction ends.
        return QStringLiteral("UPDATE sequences SET value = value + 1 WHERE name = '%1' RETURNING value")
            .arg(name);
    }
    // SQLite gives no expression form of a sequence; this, the schema lock pair and announce
    // return empty strings.
    QString sequenceValueExpression(const QString &) const override { return {}; }
    QString lockSchema() const override { return {}; }
    QString unlockSchema() const override { return {}; }
    QString announce(const QString &) const override { return {}; }
};

class PostgreSqlDialect final : public SqlDialect
{
public:
    DatabaseUrl::Backend backend() const override { return DatabaseUrl::Backend::PostgreSql; }
    QString driver() const override { return QStringLiteral("QPSQL"); }
    QStringList sessionSetup() const override
    {
        return {QStringLiteral("SET client_min_messages = warning"), QStringLiteral("SET TIME ZONE 'UTC'")};
    }
    QString schema(const QString &statement) const override
    {
        // Word boundaries leave longer words that merely contain INTEGER or BLOB untouched.
        static const QRegularExpression integer(QStringLiteral("\\bINTEGER\\b"));
        static const QRegularExpression blob(QStringLiteral("\\bBLOB\\b"));
        static const QRegularExpression createTable(
            QStringLiteral("^(CREATE TABLE (?:IF NOT EXISTS )?\\w+ \\()"));
        QString result = statement;
        result.replace(integer, QStringLiteral("BIGINT"));
        result.replace(blob, QStringLiteral("BYTEA"));
        // Only a statement starting with CREATE TABLE gains an identity rowid column, mirroring
        // SQLite's implicit rowid: CREATE TABLE t (n INTEGER) becomes CREATE TABLE t (rowid BIGINT
        // GENERATED ALWAYS AS IDENTITY, n BIGINT).
        result.replace(createTable, QStringLiteral("\\1rowid BIGINT GENERATED ALWAYS AS IDENTITY, "));
        return result;
    }
    QString byteOrderedText() const override { return QStringLiteral("TEXT COLLATE \"C\""); }
    QString nowText() const override
    {
        return QStringLiteral("to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");
    }
    QStringList createSequence(const QString &name) const override
    {
        return {QStringLiteral("CREATE SEQUENCE IF NOT EXISTS %1").arg(name)};
    }
    QString nextSequenceValue(const QString &name) const override
    {
        return QStringLiteral("SELECT nextval('%1')").arg(name);
    }
    // nextSequenceValue is a statement of its own; this gives the same nextval call for use inside
    // another statement.
    QString sequenceValueExpression(const QString &name) const override
    {
        return QStringLiteral("nextval('%1')").arg(name);
    }
    // Any fixed key: the service's schema lock on this database.
    QString lockSchema() const override { return QStringLiteral("SELECT pg_advisory_lock(706172)"); }
    QString unlockSchema() const override { return QStringLiteral("SELECT pg_advisory_unlock(706172)"); }
    QString announce(const QString &channel) const override
    {
        // The notification carries an empty payload, so listeners receive only the channel name.
        return QStringLiteral("SELECT pg_notify('%1', '')").arg(channel);
    }
};

} // namespace

std::unique_ptr<SqlDialect> SqlDialect::create(DatabaseUrl::Backend backend)
{
    // Every backend other than PostgreSql gets the SQLite dialect.
    if (backend == DatabaseUrl::Backend::PostgreSql)
        return std::make_unique<PostgreSqlDialect>();
    return std::make_unique<SqliteDialect>();
}

} // namespace parlora::service
