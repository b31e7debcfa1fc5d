/*
 * Dispatches named commands and delivers host events and channel messages, all on behalf of a
 * client. invoke looks up the registered spec, checks the arguments with checkArguments and fits,
 * and then runs the handler in one of three ways: inline on the bridge's thread, queued to that
 * thread, or on the task pool. In each case it hands back a QFuture that a shared QPromise
 * fulfils. CommandContext lets a running handler reach its byte arguments, the blocking pool, the
 * bridge's thread, events and channels. Events and channel messages are always queued to the
 * bridge's thread and dropped for receivers whose context object is gone. Listener ids and channel
 * ids both come from the single counter m_nextId.
 */
#include "bridge/HostBridge.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QPromise>
#include <QThread>

#include <cmath>

namespace {

// Gives the wording used after "expected" in checkArguments' failure texts; the empty string after
// the switch covers a value outside the enum.
QString typeName(ArgType type)
{
    switch (type) {
    case ArgType::String:
        return QStringLiteral("a string");
    case ArgType::Bool:
        return QStringLiteral("a boolean");
    case ArgType::Number:
        return QStringLiteral("a number");
    case ArgType::Object:
        return QStringLiteral("an object");
    case ArgType::StringMap:
        return QStringLiteral("an object of strings");
    case ArgType::ByteList:
        return QStringLiteral("a list of byte values");
    case ArgType::Array:
        return QStringLiteral("a list");
    case ArgType::Channel:
        return QStringLiteral("an event channel");
    }
    return {};
}

// Decides whether one JSON value has the declared shape. Number accepts any double, fractions
// included, since QJsonValue keeps every number as a double.
bool fits(ArgType type, const QJsonValue &value)
{
    switch (type) {
    case ArgType::String:
        return value.isString();
    case ArgType::Bool:
        return value.isBool();
    case ArgType::Number:
        return value.isDouble();
    case ArgType::Object:
        return value.isObject();
    case ArgType::Array:
        return value.isArray();
    case ArgType::Channel: {
        if (!value.isDouble())
            return false;
        // Compared before any conversion: from 2^63 on a double no longer fits a qint64.
        const double d = value.toDouble();
        // For example, 3.0 passes, while 0, -1, 2.5 and 2^63 (9223372036854775808.0) all fail.
        return d >= 1 && d < 9223372036854775808.0 && std::trunc(d) == d;
    }
    case ArgType::StringMap: {
        if (!value.isObject())
            return false;
        const QJsonObject object = value.toObject();
        // An empty object passes, since no value can fail the loop.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isString())
                return false;
        }
        return true;
    }
    case ArgType::ByteList: {
        if (!value.isArray())
            return false;
        const QJsonArray items = value.toArray();
        for (const QJsonValue &item : items) {
            if (!item.isDouble())
                return false;
            const double d = item.toDouble();
            // The range test comes before the int cast, so the cast never sees an out-of-range
            // value. For example, 12.5 casts to 12, 12.0 differs from 12.5, and the item is
            // rejected; 256 fails on range. An empty array passes.
            if (d < 0 || d > 255 || d != static_cast<double>(static_cast<int>(d)))
                return false;
        }
        return true;
    }
    }
    return false;
}

// Wraps a result that is already known in a future that has already finished. Failures and inline
// GUI results then reach callers the same way queued ones do.
QFuture<BridgeResult> finished(const BridgeResult &result)
{
    QPromise<BridgeResult> promise;
    promise.start();
    promise.addResult(result);
    promise.finish();
    return promise.future();
}

} // namespace

QByteArray CommandContext::bytes(const QJsonObject &args, const QString &name) const
{
    if (m_bytes) {
        const auto found = m_bytes->constFind(name);
        if (found != m_bytes->constEnd())
            return *found;
    }
    const QJsonArray list = args.value(name).toArray();
    // Uninitialized is enough because the loop writes every index.
    QByteArray bytes(list.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < list.size(); ++i)
        bytes[i] = char(list.at(i).toInt());
    return bytes;
}

// Blocks the calling thread until work has run on the blocking pool. The promise is shared so the
// pool lambda keeps it alive after this frame waits. That pool allows 16 threads, so further
// blocking work queues.
BridgeResult CommandContext::runBlocking(const std::function<BridgeResult()> &work) const
{
    auto promise = std::make_shared<QPromise<BridgeResult>>();
    QFuture<BridgeResult> future = promise->future();
    promise->start();
    m_bridge->blockingPool()->start([promise, work] {
        promise->addResult(work());
        promise->finish();
    });
    future.waitForFinished();
    return future.result();
}

// Runs inline when already on the bridge's thread, because a blocking queued call to its own
// thread would never return. Otherwise the caller waits until the event loop has run work, so work
// may capture the caller's locals by reference.
void CommandContext::runOnGui(const std::function<void()> &work) const
{
    if (QThread::currentThread() == m_bridge->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_bridge, work, Qt::BlockingQueuedConnection);
}

void CommandContext::sendToChannel(qint64 channelId, const QJsonValue &message) const
{
    m_bridge->sendToChannel(channelId, message);
}

void CommandContext::emitEvent(const QString &name, const QJsonValue &payload) const
{
    m_bridge->emitEvent(name, payload);
}

ListenHandle::ListenHandle(HostBridge *bridge, qint64 id) : m_bridge(bridge), m_id(id) {}

// The source is left empty so that its destructor's stop() releases nothing, and one listener id
// has only one owning handle.
ListenHandle::ListenHandle(ListenHandle &&other) noexcept : m_bridge(other.m_bridge), m_id(other.m_id)
{
    other.m_bridge = nullptr;
    other.m_id = 0;
}

ListenHandle &ListenHandle::operator=(ListenHandle &&other) noexcept
{
    if (this != &other) {
        // Releases the listener this handle already held before taking over the other's.
        stop();
        m_bridge = other.m_bridge;
        m_id = other.m_id;
        other.m_bridge = nullptr;
        other.m_id = 0;
    }
    return *this;
}

ListenHandle::~ListenHandle()
{
    stop();
}

// m_bridge is a QPointer, so a destroyed bridge is not called. Clearing both fields makes a second
// stop() a no-op.
void ListenHandle::stop()
{
    if (m_bridge && m_id != 0)
        m_bridge->unlisten(m_id);
    m_bridge = nullptr;
    m_id = 0;
}

// The task pool gets at least two threads even where idealThreadCount reports one; the blocking
// pool is fixed at 16.
HostBridge::HostBridge(QObject *parent) : QObject(parent)
{
    m_taskPool.setObjectName(QStringLiteral("parlora-tasks"));
    m_taskPool.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
    m_blockingPool.setObjectName(QStringLiteral("parlora-blocking"));
    m_blockingPool.setMaxThreadCount(16);
}

// Waits for every queued and running task, all of which captured this, before the hashes they read
// are destroyed.
HostBridge::~HostBridge()
{
    m_taskPool.waitForDone();
    m_blockingPool.waitForDone();
}

void HostBridge::registerCommand(CommandSpec spec)
{
    // The name is copied out before spec is moved away. Storing a shared const spec lets a command
    // already in flight keep the replaced handler alive.
    const QString name = spec.name;
    m_commands.insert(name, std::make_shared<const CommandSpec>(std::move(spec)));
}

bool HostBridge::hasCommand(const QString &name) const
{
    return m_commands.contains(name);
}

QStringList HostBridge::commandNames() const
{
    QStringList names = m_commands.keys();
    // Sorted because QHash keys come in no set order.
    names.sort();
    return names;
}

// Checks the declared arguments in order and returns only the first failure; undeclared keys are
// ignored. A null counts as absent only for optional arguments, so a required null reaches fits
// and fails with "expected …". A missing required "url" yields "invalid args `url` for command
// `X`: command X missing required key url".
QString HostBridge::checkArguments(const QString &command, const QList<ArgSpec> &spec,
                                   const QJsonObject &args, const ByteArguments &bytes)
{
    for (const ArgSpec &arg : spec) {
        if (arg.type == ArgType::ByteList && bytes.contains(arg.name))
            continue;
        const auto it = args.constFind(arg.name);
        if (it == args.constEnd() || it->isUndefined() || (it->isNull() && arg.optional)) {
            if (arg.optional)
                continue;
            return QStringLiteral("invalid args `%1` for command `%2`: command %2 missing required key %1")
                .arg(arg.name, command);
        }
        if (!fits(arg.type, *it)) {
            return QStringLiteral("invalid args `%1` for command `%2`: expected %3")
                .arg(arg.name, command, typeName(arg.type));
        }
    }
    return {};
}

QFuture<BridgeResult> HostBridge::invoke(const QString &name, const QJsonObject &args,
                                         const ByteArguments &bytes)
{
    // Unknown names and bad shapes return a finished failure without running any handler.
    const auto found = m_commands.constFind(name);
    if (found == m_commands.constEnd())
        return finished(BridgeResult::failure(QStringLiteral("command %1 not found").arg(name)));
    std::shared_ptr<const CommandSpec> spec = *found;
    const QString shapeError = checkArguments(name, spec->args, args, bytes);
    if (!shapeError.isEmpty())
        return finished(BridgeResult::failure(shapeError));
    // Shared, not copied: the handler reads the caller's bytes.
    auto byteArgs = bytes.isEmpty() ? nullptr : std::make_shared<const ByteArguments>(bytes);

    // A Gui command called on the bridge's thread runs before invoke returns. From any other
    // thread it is queued, and its future finishes when the event loop gets to it.
    if (spec->thread == CommandThread::Gui) {
        if (QThread::currentThread() == thread())
            return finished(spec->handler(args, CommandContext(this, byteArgs)));
        auto promise = std::make_shared<QPromise<BridgeResult>>();
        promise->start();
        QFuture<BridgeResult> future = promise->future();
        QMetaObject::invokeMethod(
            this,
            [this, spec, args, byteArgs, promise] {
                promise->addResult(spec->handler(args, CommandContext(this, byteArgs)));
                promise->finish();
            },
            Qt::QueuedConnection);
        return future;
    }

    auto promise = std::make_shared<QPromise<BridgeResult>>();
    promise->start();
    QFuture<BridgeResult> future = promise->future();
    // The lambda owns copies of args, spec and the promise, so the caller's objects may go away
    // while it runs.
    m_taskPool.start([this, spec, args, byteArgs, promise] {
        promise->addResult(spec->handler(args, CommandContext(this, byteArgs)));
        promise->finish();
    });
    return future;
}

void HostBridge::invoke(const QString &name, const QJsonObject &args, QObject *context,
                        std::function<void(const BridgeResult &)> done)
{
    // Same as the overload with bytes, passing none.
    invoke(name, args, ByteArguments(), context, std::move(done));
}

void HostBridge::invoke(const QString &name, const QJsonObject &args, const ByteArguments &bytes,
                        QObject *context, std::function<void(const BridgeResult &)> done)
{
    // The watcher lives on this thread and hears of the end through queued events, so
    // the task thread never touches `context`; a receiver destroyed meanwhile (a client
    // generation rebuilt while its command ran) simply drops the connection.
    auto *watcher = new QFutureWatcher<BridgeResult>(this);
    // With no context the bridge itself receives the result. Both connections are made before
    // setFuture, so the finished signal cannot be missed.
    connect(watcher, &QFutureWatcherBase::finished, context ? context : this,
            [watcher, done = std::move(done)] {
                if (done)
                    done(watcher->result());
            });
    // deleteLater is deferred, so the watcher still exists when the result callback above reads
    // it.
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(invoke(name, args, bytes));
}

void HostBridge::emitEvent(const QString &name, const QJsonValue &payload)
{
    // Queued even on the bridge's thread, so listeners never run inside the emitter's call.
    QMetaObject::invokeMethod(
        this, [this, name, payload] { deliverEvent(name, payload); }, Qt::QueuedConnection);
}

void HostBridge::deliverEvent(const QString &name, const QJsonValue &payload)
{
    // Copy first: a handler may stop listening (or start) while we walk the list.
    QList<qint64> ids;
    for (auto it = m_listeners.cbegin(); it != m_listeners.cend(); ++it) {
        if (it->event == name)
            ids.append(it.key());
    }
    // Ids grow with each listen, so sorting calls listeners in the order they registered.
    // Listeners added during delivery are not in ids and miss this event.
    std::sort(ids.begin(), ids.end());
    for (qint64 id : ids) {
        const auto it = m_listeners.constFind(id);
        if (it == m_listeners.constEnd())
            continue;
        // Listeners whose context object was destroyed are removed here, when an event first
        // reaches them.
        if (!it->context) {
            m_listeners.remove(id);
            continue;
        }
        // The handler is copied because it may unlisten itself, and erasing the entry would
        // destroy the function while it runs.
        const auto handler = it->handler;
        handler(payload);
    }
}

ListenHandle HostBridge::listen(const QString &name, QObject *context,
                                std::function<void(const QJsonValue &)> handler)
{
    // Counting starts at 1 so that 0 can mean an inactive ListenHandle; fits also requires Channel
    // ids of at least 1.
    const qint64 id = m_nextId++;
    m_listeners.insert(id, Listener{name, context ? context : this, std::move(handler)});
    return ListenHandle(this, id);
}

void HostBridge::unlisten(qint64 id)
{
    m_listeners.remove(id);
}

qint64 HostBridge::createChannel(QObject *context, std::function<void(const QJsonValue &)> handler)
{
    const qint64 id = m_nextId++;
    // A null context makes the bridge the owner, so the channel lasts until closeChannel.
    m_channels.insert(id, Channel{context ? context : this, std::move(handler)});
    return id;
}

void HostBridge::closeChannel(qint64 id)
{
    m_channels.remove(id);
}

bool HostBridge::sendToChannel(qint64 id, const QJsonValue &message)
{
    // Only on the bridge's thread is m_channels read, and an unknown id returns false. From other
    // threads the answer is always true, and deliverToChannel later drops unknown ids.
    if (QThread::currentThread() == thread()) {
        if (!m_channels.contains(id))
            return false;
    }
    QMetaObject::invokeMethod(
        this, [this, id, message] { deliverToChannel(id, message); }, Qt::QueuedConnection);
    return true;
}

void HostBridge::deliverToChannel(qint64 id, const QJsonValue &message)
{
    const auto it = m_channels.constFind(id);
    if (it == m_channels.constEnd())
        return;
    // A destroyed context removes the channel on its first message. The handler is copied because
    // it may close its own channel.
    if (!it->context) {
        m_channels.remove(id);
        return;
    }
    const auto handler = it->handler;
    handler(message);
}

bool HostBridge::waitForCommands(int msecs)
{
    // The pools are waited on one after the other, so the total wait can reach twice msecs; with
    // 500, up to 1000 ms.
    const bool tasks = m_taskPool.waitForDone(msecs);
    const bool blocking = m_blockingPool.waitForDone(msecs);
    return tasks && blocking;
}
