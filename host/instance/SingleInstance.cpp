#include "instance/SingleInstance.h"

#include "HostLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <pwd.h>
#include <unistd.h>

namespace {

// A message: the magic, the length of the JSON that follows (big-endian), a JSON list
// of strings. The running process answers one byte once it has taken the arguments.
constexpr char kMagic[4] = {'P', 'R', 'L', '1'};
constexpr qsizetype kHeaderSize = 8;
constexpr quint32 kMaxPayload = 64 * 1024;
constexpr char kTaken = '\x06';

constexpr int kConnectTimeoutMs = 1000;
// The running process answers from its event loop, which may still be loading the client.
constexpr int kAnswerTimeoutMs = 30000;
constexpr int kLockTimeoutMs = 40000;
constexpr int kIdleConnectionMs = 5000;

QString userName()
{
    if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(geteuid());
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_path(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPathFor(const QString &appId)
{
    // Qt creates the folder (mode 0700) when XDG_RUNTIME_DIR names none.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(appId + QLatin1Char('-') + userName() + QStringLiteral(".instance"));
}

bool SingleInstance::listening() const
{
    return m_server && m_server->isListening();
}

SingleInstance::Role SingleInstance::claim(const QStringList &arguments)
{
    // One launch at a time decides: without the lock two launches could both find
    // nobody listening and both start.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockTimeoutMs))
        qCWarning(lcAppLib) << "could not lock" << lock.fileName() << "- deciding without it";

    switch (handOver(arguments)) {
    case HandOver::Taken:
        return Role::Secondary;
    case HandOver::NoAnswer:
        return Role::Unanswered;
    case HandOver::NobodyListens:
        break;
    }
    if (!listen())
        qCWarning(lcAppLib) << "later launches cannot reach this process:" << m_path;
    return Role::Primary;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList &arguments) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return HandOver::NobodyListens;

    const QByteArray payload =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    QByteArray message(kMagic, sizeof kMagic);
    message.resize(kHeaderSize);
    qToBigEndian<quint32>(quint32(payload.size()), message.data() + sizeof kMagic);
    message += payload;
    socket.write(message);

    QElapsedTimer elapsed;
    elapsed.start();
    while (socket.bytesAvailable() < 1) {
        if (socket.state() != QLocalSocket::ConnectedState) {
            // It ended while we spoke (a quit at that moment): nobody runs any more.
            return HandOver::NobodyListens;
        }
        const qint64 left = kAnswerTimeoutMs - elapsed.elapsed();
        if (left <= 0)
            return HandOver::NoAnswer;
        socket.waitForReadyRead(int(left));
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken ? HandOver::Taken : HandOver::NoAnswer;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (m_server->listen(m_path))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on it, and we hold the lock: a crashed process left it.
        QLocalServer::removeServer(m_path);
        if (m_server->listen(m_path))
            return true;
    }
    qCWarning(lcAppLib) << "listening on" << m_path << "failed:" << m_server->errorString();
    return false;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A launch that connects and says nothing is let go.
        QTimer::singleShot(kIdleConnectionMs, socket, [socket] { socket->abort(); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < kHeaderSize)
        return;
    const QByteArray header = socket->peek(kHeaderSize);
    const quint32 length = qFromBigEndian<quint32>(header.constData() + sizeof kMagic);
    if (!header.startsWith(QByteArray(kMagic, sizeof kMagic)) || length > kMaxPayload) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize + qsizetype(length))
        return;
    socket->skip(kHeaderSize);
    const QJsonDocument document = QJsonDocument::fromJson(socket->read(length));
    if (!document.isArray()) {
        socket->abort();
        return;
    }
    QStringList arguments;
    const QJsonArray values = document.array();
    for (const QJsonValue &value : values)
        arguments << value.toString();
    socket->putChar(kTaken);
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(arguments);
}
