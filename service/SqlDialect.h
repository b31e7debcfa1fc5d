#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace parlora::service {

// Where the service keeps its data: "sqlite:PATH" or
// "postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE".
struct DatabaseUrl
{
    enum class Backend
    {
        Sqlite,
        PostgreSql
    };

    Backend backend = Backend::Sqlite;
    QString path; // SQLite
    QString host; // PostgreSQL from here on
    int port = 5432;
    QString user;
    QString password;
    QString name;

    static DatabaseUrl sqlite(const QString &path);
    // nullopt with *error set when the text is neither form.
    static std::optional<DatabaseUrl> parse(const QString &text, QString *error);
    // The URL without its password, for messages.
    QString display() const;
};

// The SQL that differs between the two backends, in one place. Everything else the service
// writes in the SQL both understand (ON CONFLICT upserts, RETURNING, `?` placeholders).
class SqlDialect
{
public:
    virtual ~SqlDialect() = default;

    virtual DatabaseUrl::Backend backend() const = 0;
    // The Qt SQL driver name.
    virtual QString driver() const = 0;
    // Statements run on every new connection.
    virtual QStringList sessionSetup() const = 0;

    // A schema statement written for SQLite (INTEGER, BLOB, implicit rowid) in this
    // backend's terms: on PostgreSQL integers are 64-bit BIGINT, blobs BYTEA, and every
    // table gets a `rowid` identity column that keeps the insertion order.
    virtual QString schema(const QString &statement) const = 0;
    // The current UTC time as ISO 8601 text with milliseconds ("2026-01-15T10:00:00.000Z").
    virtual QString nowText() const = 0;

    // The column type of text compared byte by byte (code point order), so that a range
    // `key >= prefix AND key < prefix + U+10FFFF` finds exactly the keys starting with the prefix
    // through the column's index.
    virtual QString byteOrderedText() const = 0;

    // A counter that only grows and never hands out a value twice, also to concurrent
    // writers (message order): the statements that create it, and a query answering its
    // next value in column 0.
    virtual QStringList createSequence(const QString &name) const = 0;
    virtual QString nextSequenceValue(const QString &name) const = 0;
    // An expression taking the counter's next value inside another statement (each row of
    // a multi-row INSERT in row order), or empty where the backend has none (SQLite: run
    // nextSequenceValue() first).
    virtual QString sequenceValueExpression(const QString &name) const = 0;

    // Serialises schema migrations of several instances starting at once; empty when the
    // backend's own locking already does (SQLite's write lock).
    virtual QString lockSchema() const = 0;
    virtual QString unlockSchema() const = 0;

    // A statement telling every other connection that `channel` changed (on commit), or
    // empty when the backend has no such notice (SQLite: its data_version is polled).
    virtual QString announce(const QString &channel) const = 0;

    static std::unique_ptr<SqlDialect> create(DatabaseUrl::Backend backend);
};

} // namespace parlora::service
