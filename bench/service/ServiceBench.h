/*
 * PostgresDatabase creates a database with a process-unique name on the server named by an
 * environment variable, and drops it when destroyed; its url() is the value a
 * ServiceOptions::database can be set to. ThreadedService creates, starts and deletes a
 * ServiceCore on its own thread, with the data directory in a temporary folder, and reports the
 * port it bound. Connection sends requests and reads responses over one blocking loopback socket,
 * keeping any bytes read past a response for the next receive. postRequest builds the POST text
 * that Connection::send writes. A PostgresDatabase has to outlive the service that uses it.
 */
#pragma once

// What the service benchmarks share: a PostgreSQL database of their own, the service on a
// worker thread, and a small blocking keep-alive HTTP/1.1 client.

#include "service/ServiceCore.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace servicebench {

using namespace parlora::service;

// A database of its own on the PostgreSQL server at PARLORA_BENCH_POSTGRES_URL (a maintenance
// database URL such as postgresql://parlora@127.0.0.1:5432/postgres), dropped afterwards.
class PostgresDatabase
{
public:
    // Only checks that the variable is non-empty; the URL itself is parsed in the constructor,
    // which throws if it is malformed.
    static bool available() { return !qEnvironmentVariableIsEmpty("PARLORA_BENCH_POSTGRES_URL"); }

    // Parses the maintenance URL, then makes a name that is unique within the process from the
    // process id and a counter shared by all instances (pid 4242 and the third instance give
    // parlora_bench_4242_2), and creates that database.
    PostgresDatabase()
    {
        QString error;
        const auto server = DatabaseUrl::parse(qEnvironmentVariable("PARLORA_BENCH_POSTGRES_URL"), &error);
        if (!server)
            throw std::runtime_error(error.toStdString());
        m_server = *server;
        static QAtomicInteger<int> counter;
        m_name = QStringLiteral("parlora_bench_%1_%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(counter.fetchAndAddRelaxed(1));
        administer(QStringLiteral("CREATE DATABASE ") + m_name);
    }
    // WITH (FORCE) makes PostgreSQL end any sessions still connected to the database, so the drop
    // succeeds even if the service kept connections open.
    ~PostgresDatabase() { administer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name)); }

    // Same host, port, user and password as the maintenance URL; only the database name is
    // replaced.
    DatabaseUrl url() const
    {
        DatabaseUrl url = m_server;
        url.name = m_name;
        return url;
    }

private:
    // Opens a new connection to the maintenance database for each statement and removes it
    // afterwards. The inner scope destroys the QSqlDatabase handle before removeDatabase runs, as
    // Qt requires. Any failure to open or to execute throws.
    void administer(const QString &sql) const
    {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
            db.setHostName(m_server.host);
            db.setPort(m_server.port);
            db.setUserName(m_server.user);
            db.setPassword(m_server.password);
            db.setDatabaseName(m_server.name);
            if (!db.open() || !QSqlQuery(db).exec(sql))
                throw std::runtime_error("cannot prepare the PostgreSQL database");
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
    }

    DatabaseUrl m_server;
    QString m_name;
};

// ServiceCore started on a worker thread with its data in a temporary directory.
class ThreadedService
{
public:
    // Starts the thread, creates the core and moves it there, then starts it on that thread with a
    // blocking call; because the call blocks, the lambda can capture options and members by
    // reference. A port of 0 afterwards means start failed, and the constructor throws with the
    // core's error text.
    explicit ThreadedService(ServiceOptions options)
    {
        m_thread.start();
        m_core = new ServiceCore;
        m_core->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_core, [&] { m_port = m_core->start(QHostAddress::LocalHost, 0, m_dir.path(), options); },
            Qt::BlockingQueuedConnection);
        if (m_port == 0)
            throw std::runtime_error(m_core->errorString().toStdString());
    }
    // Deletes the core on its own thread before the thread is stopped. m_dir is declared first, so
    // the temporary directory is removed last, after the thread has finished.
    ~ThreadedService()
    {
        QMetaObject::invokeMethod(
            m_core, [this] { delete m_core; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QThread m_thread;
    ServiceCore *m_core = nullptr;
    quint16 m_port = 0;
};

// One keep-alive HTTP/1.1 connection with blocking I/O.
class Connection
{
public:
    // Connects to the given port on loopback and turns off Nagle's algorithm, so each small
    // request is sent at once instead of waiting to be combined with later data.
    explicit Connection(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Loops because write may accept only part of the request; an error or a zero-byte write
    // throws.
    void send(const std::string &request)
    {
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::write(m_fd, request.data() + sent, request.size() - sent);
            if (n <= 0)
                throw std::runtime_error("write failed");
            sent += size_t(n);
        }
    }

    // Reads one response; returns its status and body.
    int receive(std::string *body = nullptr)
    {
        // On a keep-alive connection the buffer may already hold the start of this response, so it
        // is searched first; the socket is read only while the blank line ending the headers is
        // still missing.
        size_t headerEnd;
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            fill();
        // The status code follows the 9 characters of the protocol version and its space; for
        // example, HTTP/1.1 201 Created yields 201.
        const int status = std::stoi(m_buffer.substr(9, 3));
        size_t length = 0;
        const std::string headers = m_buffer.substr(0, headerEnd);
        // The header name is looked for in two spellings. If neither is present, length stays 0
        // and the body is empty.
        for (const char *name : {"Content-Length: ", "content-length: "}) {
            const size_t at = headers.find(name);
            if (at != std::string::npos)
                length = std::stoul(headers.substr(at + std::strlen(name)));
        }
        while (m_buffer.size() < headerEnd + 4 + length)
            fill();
        if (body)
            *body = m_buffer.substr(headerEnd + 4, length);
        // Only this response's bytes are removed, so anything read beyond it is kept for the next
        // call.
        m_buffer.erase(0, headerEnd + 4 + length);
        return status;
    }

private:
    // Appends at most 16 KiB per read; a return of 0 (the peer closed the connection) or an error
    // throws.
    void fill()
    {
        char chunk[16384];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("connection closed");
        m_buffer.append(chunk, size_t(n));
    }

    int m_fd = -1;
    std::string m_buffer;
};

// Content-Length is the JSON's size in bytes, so {} gives 2. No Connection header is sent, which
// in HTTP/1.1 leaves the connection open.
inline std::string postRequest(const std::string &path, const std::string &json)
{
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n" + json;
}

} // namespace servicebench
