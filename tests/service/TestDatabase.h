#pragma once

// The database a service test runs on. By default the SQLite file in the service's data
// directory; with PARLORA_TEST_BACKEND=postgresql a database of its own, created here on the
// private PostgreSQL server at PARLORA_TEST_POSTGRES_URL (scripts/test-backends.sh starts one)
// and dropped again when this object goes.

#include "service/ServiceOptions.h"
#include "service/SqlDialect.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtDebug>

#include <optional>

class TestDatabase
{
public:
    static bool postgres()
    {
        return qEnvironmentVariable("PARLORA_TEST_BACKEND") == QLatin1String("postgresql");
    }

    // Why the tests cannot run here; empty when they can (call QSKIP with it).
    static QString unavailable()
    {
        if (postgres() && qEnvironmentVariableIsEmpty("PARLORA_TEST_POSTGRES_URL"))
            return QStringLiteral("the PostgreSQL variant needs PARLORA_TEST_POSTGRES_URL (a private server "
                                  "that scripts/ctest-session.sh starts)");
        return {};
    }

    TestDatabase()
    {
        if (!postgres() || !unavailable().isEmpty())
            return;
        QString error;
        m_server =
            parlora::service::DatabaseUrl::parse(qEnvironmentVariable("PARLORA_TEST_POSTGRES_URL"), &error);
        if (!m_server) {
            qWarning() << "PARLORA_TEST_POSTGRES_URL:" << error;
            return;
        }
        static QAtomicInteger<int> counter;
        m_name = QStringLiteral("parlora_test_%1_%2_%3")
                     .arg(QCoreApplication::applicationPid())
                     .arg(counter.fetchAndAddRelaxed(1))
                     .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        if (!administer(QStringLiteral("CREATE DATABASE %1").arg(m_name)))
            m_name.clear();
    }

    ~TestDatabase()
    {
        if (!m_name.isEmpty())
            administer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    }

    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    // The service's database; nullopt for the SQLite file in the data directory.
    std::optional<parlora::service::DatabaseUrl> url() const
    {
        if (m_name.isEmpty())
            return std::nullopt;
        parlora::service::DatabaseUrl url = *m_server;
        url.name = m_name;
        return url;
    }

    // The same URL, or the SQLite file in `dataDir`.
    parlora::service::DatabaseUrl urlIn(const QString &dataDir) const
    {
        return url().value_or(
            parlora::service::DatabaseUrl::sqlite(dataDir + QStringLiteral("/parlora.sqlite3")));
    }

    parlora::service::ServiceOptions apply(parlora::service::ServiceOptions options) const
    {
        options.database = url();
        return options;
    }

private:
    bool administer(const QString &sql) const
    {
        const QString connection = QStringLiteral("test-admin-") + m_name;
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(m_server->host);
            db.setPort(m_server->port);
            db.setUserName(m_server->user);
            db.setPassword(m_server->password);
            db.setDatabaseName(m_server->name);
            if (db.open()) {
                QSqlQuery query(db);
                ok = query.exec(sql);
                if (!ok)
                    qWarning() << sql << "failed:" << query.lastError().text();
                query.finish();
                db.close();
            } else {
                qWarning() << "cannot reach the test PostgreSQL server:" << db.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return ok;
    }

    std::optional<parlora::service::DatabaseUrl> m_server;
    QString m_name;
};
