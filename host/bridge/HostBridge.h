#pragma once

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>

// The command bridge between the client and the native host: named commands with
// JSON arguments answering a JSON result or a failure text, and named events with
// JSON payloads. Argument shapes are declared with each command and checked before
// any handler runs.

struct BridgeResult
{
    bool ok = true;
    QJsonValue value; // the result (null when the command answers nothing)
    QString error;    // the failure text when !ok

    static BridgeResult success(const QJsonValue &value = QJsonValue::Null) { return {true, value, {}}; }
    static BridgeResult failure(const QString &text) { return {false, QJsonValue::Null, text}; }
};

enum class ArgType
{
    String,
    Bool,
    Number,
    Object,
    StringMap, // object whose values are all strings
    ByteList,  // bytes: a ByteArguments entry of the same name, or a JSON array of integers 0..255
    Array,
    Channel, // an event channel id created with HostBridge::createChannel
};

struct ArgSpec
{
    QString name;
    ArgType type;
    bool optional = false;
};

enum class CommandThread
{
    Gui,  // synchronous, on the event-loop thread
    Task, // asynchronous, on the task pool
};

class HostBridge;

// Byte arguments (file contents) travel beside the JSON arguments as they are, by name,
// instead of as JSON lists of numbers.
using ByteArguments = QHash<QString, QByteArray>;

// What a running command can reach besides its arguments.
class CommandContext
{
public:
    explicit CommandContext(HostBridge *bridge, std::shared_ptr<const ByteArguments> bytes = {})
        : m_bridge(bridge), m_bytes(std::move(bytes))
    {
    }
    // A ByteList argument: the bytes passed beside the JSON, else the JSON list's values.
    QByteArray bytes(const QJsonObject &args, const QString &name) const;
    // Runs blocking work (dialogs, file writes, starting programs) on the blocking pool
    // and waits for it. Call only from a task-pool command.
    BridgeResult runBlocking(const std::function<BridgeResult()> &work) const;
    // Runs work on the event-loop thread and waits for it (menu and window changes).
    void runOnGui(const std::function<void()> &work) const;
    // Sends a message through an event channel passed as an argument.
    void sendToChannel(qint64 channelId, const QJsonValue &message) const;
    void emitEvent(const QString &name, const QJsonValue &payload) const;
    HostBridge *bridge() const { return m_bridge; }

private:
    HostBridge *m_bridge;
    std::shared_ptr<const ByteArguments> m_bytes;
};

using CommandHandler = std::function<BridgeResult(const QJsonObject &args, const CommandContext &ctx)>;

struct CommandSpec
{
    QString name;
    QList<ArgSpec> args;
    CommandThread thread = CommandThread::Task;
    CommandHandler handler;
};

// Stops listening when destroyed or when stop() is called.
class ListenHandle
{
public:
    ListenHandle() = default;
    ListenHandle(HostBridge *bridge, qint64 id);
    ListenHandle(ListenHandle &&other) noexcept;
    ListenHandle &operator=(ListenHandle &&other) noexcept;
    ListenHandle(const ListenHandle &) = delete;
    ListenHandle &operator=(const ListenHandle &) = delete;
    ~ListenHandle();
    void stop();
    bool isActive() const { return m_bridge && m_id != 0; }

private:
    QPointer<HostBridge> m_bridge;
    qint64 m_id = 0;
};

class HostBridge : public QObject
{
    Q_OBJECT

public:
    explicit HostBridge(QObject *parent = nullptr);
    ~HostBridge() override;

    // Registers a command; a second registration under the same name replaces the first.
    void registerCommand(CommandSpec spec);
    bool hasCommand(const QString &name) const;
    QStringList commandNames() const;

    // Calls a command. The future finishes on the caller's side of the event loop:
    // unknown names and wrong argument shapes fail at once without running anything.
    QFuture<BridgeResult> invoke(const QString &name, const QJsonObject &args = {},
                                 const ByteArguments &bytes = {});
    // Callback form, called on the thread that owns the bridge (the event-loop thread);
    // `done` runs there too, and never once `context` is gone.
    void invoke(const QString &name, const QJsonObject &args, QObject *context,
                std::function<void(const BridgeResult &)> done);
    void invoke(const QString &name, const QJsonObject &args, const ByteArguments &bytes, QObject *context,
                std::function<void(const BridgeResult &)> done);

    // Host events: delivered on the event-loop thread to every listener, whatever
    // thread emitted them.
    void emitEvent(const QString &name, const QJsonValue &payload);
    [[nodiscard]] ListenHandle listen(const QString &name, QObject *context,
                                      std::function<void(const QJsonValue &)> handler);

    // Event channels a command can call back through (global shortcuts use them).
    qint64 createChannel(QObject *context, std::function<void(const QJsonValue &)> handler);
    void closeChannel(qint64 id);
    bool sendToChannel(qint64 id, const QJsonValue &message);

    // Checks arguments against a declared shape; empty when they fit, else the failure text.
    static QString checkArguments(const QString &command, const QList<ArgSpec> &spec, const QJsonObject &args,
                                  const ByteArguments &bytes = {});

    QThreadPool *taskPool() { return &m_taskPool; }
    QThreadPool *blockingPool() { return &m_blockingPool; }
    // Waits at most `msecs` for running commands; false when some are still running.
    bool waitForCommands(int msecs);

private:
    friend class ListenHandle;
    friend class CommandContext;
    void unlisten(qint64 id);

    struct Listener
    {
        QString event;
        QPointer<QObject> context;
        std::function<void(const QJsonValue &)> handler;
    };
    struct Channel
    {
        QPointer<QObject> context;
        std::function<void(const QJsonValue &)> handler;
    };

    void deliverEvent(const QString &name, const QJsonValue &payload);
    void deliverToChannel(qint64 id, const QJsonValue &message);

    QHash<QString, std::shared_ptr<const CommandSpec>> m_commands;
    QHash<qint64, Listener> m_listeners;
    QHash<qint64, Channel> m_channels;
    qint64 m_nextId = 1;
    QThreadPool m_taskPool;
    QThreadPool m_blockingPool;
};
