/*
 * Implements the four MessageTransport calls as coroutines that each record a PendingCall in the
 * calls list and then suspend on that call's done signal. A test finds the suspended calls through
 * waiting() or count(). It settles one with answer() or fail(), which set the call's fields, emit
 * done and give the event loop three passes so the resumed coroutine can act. An answered body
 * goes through apiread::record as a service reply would, while a failure comes back as a transport
 * failure. Calls stay in the list after they are settled, until a test clears calls. The free
 * functions below build message JSON in the service's shape and Message lists from it.
 */
#pragma once

// Scripted answers for the calls a timeline makes: every call waits until the test
// answers it with JSON as the service would send it (or with a failure), so tests see
// what is in flight and decide the order in which answers arrive.

#include "i18n/ApiError.h"
#include "timeline/MessageTransport.h"

#include "records/JsonRead.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// One recorded transport call. It is a QObject only so that its done signal can be awaited with
// qCoro, and the shared_ptr in calls keeps it alive while the coroutine waits on it.
class PendingCall : public QObject
{
    Q_OBJECT
public:
    QString kind; // messages, context, readState, delete
    QString channelId;
    QString argument; // before / message id / last read id ("" when absent)
    QJsonValue answer;
    // ok is read only after done has fired: fail() clears it, and the coroutine then returns a
    // transport failure instead of reading answer.
    bool ok = true;
    bool answered = false;

signals:
    void done();
};

class FakeMessageTransport : public MessageTransport
{
public:
    // Every call made, in the order made, answered or not, so count() also sees calls that have
    // finished.
    QList<std::shared_ptr<PendingCall>> calls;

    // Calls of a kind still waiting for their answer.
    QList<std::shared_ptr<PendingCall>> waiting(const QString &kind = {}) const
    {
        QList<std::shared_ptr<PendingCall>> out;
        for (const auto &call : calls) {
            // An empty kind matches every kind, so waiting() with no argument lists every call
            // still open, as cleanup uses it.
            if (!call->answered && (kind.isEmpty() || call->kind == kind))
                out.append(call);
        }
        return out;
    }
    // Counts answered and open calls alike, so a count of 0 shows that no call of that kind was
    // ever made.
    int count(const QString &kind) const
    {
        int n = 0;
        for (const auto &call : calls)
            n += call->kind == kind ? 1 : 0;
        return n;
    }
    static void answer(const std::shared_ptr<PendingCall> &call, const QJsonValue &body)
    {
        // Both fields are set before done is emitted, because the coroutine resumed by done reads
        // answer right away.
        call->answer = body;
        call->answered = true;
        emit call->done();
        deliver();
    }
    static void fail(const std::shared_ptr<PendingCall> &call)
    {
        call->ok = false;
        call->answered = true;
        emit call->done();
        deliver();
    }
    // The waiting coroutine resumes from the event loop.
    static void deliver()
    {
        // A fixed three passes rather than waiting until idle; work queued further on is left for
        // the test's own waits, such as the QTRY_ macros.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    ApiTask<MessagePage> messages(QString channelId, std::optional<QString> before, int) override
    {
        // A missing before cursor is recorded as an empty argument, so a first page and an older
        // page differ only in argument.
        auto call = add(QStringLiteral("messages"), channelId, before.value_or(QString()));
        co_await qCoro(call.get(), &PendingCall::done);
        if (!call->ok)
            co_return ApiResult<MessagePage>::fail(ApiError::transportFailure());
        co_return apiread::record<MessagePage>(ApiResult<QJsonValue>::ok(call->answer));
    }
    ApiTask<MessageContext> context(QString channelId, QString messageId) override
    {
        auto call = add(QStringLiteral("context"), channelId, messageId);
        co_await qCoro(call.get(), &PendingCall::done);
        if (!call->ok)
            co_return ApiResult<MessageContext>::fail(ApiError::transportFailure());
        co_return apiread::record<MessageContext>(ApiResult<QJsonValue>::ok(call->answer));
    }
    ApiTask<ReadState> updateReadState(QString channelId, QString lastReadMessageId) override
    {
        auto call = add(QStringLiteral("readState"), channelId, lastReadMessageId);
        co_await qCoro(call.get(), &PendingCall::done);
        if (!call->ok)
            co_return ApiResult<ReadState>::fail(ApiError::transportFailure());
        co_return apiread::record<ReadState>(ApiResult<QJsonValue>::ok(call->answer));
    }
    ApiTask<void> deleteMessage(QString channelId, QString messageId) override
    {
        auto call = add(QStringLiteral("delete"), channelId, messageId);
        co_await qCoro(call.get(), &PendingCall::done);
        if (!call->ok)
            co_return ApiResult<void>::fail(ApiError::transportFailure());
        // A delete carries no body: any answer counts as success, and the stored answer is never
        // read.
        co_return ApiResult<void>::ok();
    }

private:
    // The call is recorded before the caller suspends, so it shows in calls and waiting() as soon
    // as the transport method is entered.
    std::shared_ptr<PendingCall> add(const QString &kind, const QString &channelId, const QString &argument)
    {
        auto call = std::make_shared<PendingCall>();
        call->kind = kind;
        call->channelId = channelId;
        call->argument = argument;
        calls.append(call);
        return call;
    }
};

// A message as the service sends it: "id", author, createdAt (ISO) and content.
inline QJsonObject messageJson(const QString &id, const QString &channelId, const QString &authorId,
                               const QString &createdAt, const QString &content = QStringLiteral("hi"))
{
    // Optional fields are explicit nulls or empty arrays, and the display name is the author id
    // upper-cased, e.g. "bob" gives "BOB".
    return QJsonObject{{"id", id},
                       {"channelId", channelId},
                       {"authorId", authorId},
                       {"authorDisplayName", authorId.toUpper()},
                       {"authorAvatarUrl", QJsonValue::Null},
                       {"content", content},
                       {"createdAt", createdAt},
                       {"editedAt", QJsonValue::Null},
                       {"pinnedAt", QJsonValue::Null},
                       {"isDeleted", false},
                       {"replyTo", QJsonValue::Null},
                       {"linkPreview", QJsonValue::Null},
                       {"attachments", QJsonArray()},
                       {"reactions", QJsonArray()}};
}

// Messages m<first>..m<last> of author "bob", one minute apart, oldest first.
inline QJsonArray messageRange(const QString &channelId, int first, int last)
{
    QJsonArray out;
    // Message i gets id "m" followed by i, and a createdAt i minutes after midnight UTC on the
    // fixed day, e.g. i = 3 gives 00:03:00, so ids and times ascend together; first > last gives
    // an empty array.
    for (int i = first; i <= last; ++i)
        out.append(messageJson(
            QStringLiteral("m%1").arg(i), channelId, QStringLiteral("bob"),
            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60).toString(Qt::ISODate)));
    return out;
}

inline Message message(const QJsonValue &json)
{
    // Meant for JSON built by the helpers above: the result of fromJson is dereferenced as it is.
    return *Message::fromJson(json);
}

inline QList<Message> messages(const QJsonArray &json)
{
    return Message::listFromJson(json);
}

inline QStringList idsOf(const QList<Message> &list)
{
    // Keeps the list's order, so comparing id lists checks order as well as content.
    QStringList out;
    for (const Message &m : list)
        out.append(m.id);
    return out;
}
