#pragma once

// Running SQL with bound values, shared by the storage modules.

#include "service/Database.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QUuid>
#include <QVariant>

namespace parlora::service::statements {

inline QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Binds the values in order, runs the statement and returns it for reading.
template <typename... Values> QSqlQuery run(const Database &db, const QString &sql, const Values &...values)
{
    QSqlQuery query = db.prepare(sql);
    (query.addBindValue(QVariant::fromValue(values)), ...);
    Database::exec(query);
    return query;
}

template <typename... Values> QSqlQuery run(const Database &db, const char *sql, const Values &...values)
{
    return run(db, QString::fromLatin1(sql), values...);
}

// The same through a statement kept prepared, for what every request asks; the caller
// reads its rows and finishes it (Finished) before another use of the same statement.
template <typename... Values>
QSqlQuery &runCached(const Database &db, const QString &sql, const Values &...values)
{
    QSqlQuery &query = db.cached(sql);
    int index = 0;
    (query.bindValue(index++, QVariant::fromValue(values)), ...);
    Database::exec(query);
    return query;
}

struct Finished
{
    QSqlQuery &query;
    ~Finished() { query.finish(); }
};

inline QVariant nullable(const QString &value)
{
    return value.isNull() ? QVariant() : QVariant(value);
}

inline QString stringOrNull(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

} // namespace parlora::service::statements
