#include "timeline/TimelineEvents.h"

#include "notifications/UnreadStore.h"
#include "realtime/RealtimeClient.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineLog.h"

#include "records/JsonRead.h"

#include <QJsonObject>

namespace {

QJsonObject payload(const QJsonArray &arguments)
{
    return arguments.at(0).toObject();
}

QString text(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// A channel message of the payload; conversation messages and records without ids are not.
std::optional<Message> channelMessage(const QJsonArray &arguments)
{
    std::optional<Message> message = Message::fromJson(arguments.at(0));
    if (!message || message->id.isEmpty() || message->channelId.isEmpty())
        return std::nullopt;
    return message;
}

} // namespace

TimelineEvents::TimelineEvents(MessageStore *store, UnreadStore *unread,
                               std::function<QString()> currentUserId, QObject *parent)
    : QObject(parent), m_store(store), m_unread(unread), m_currentUserId(std::move(currentUserId))
{
}

void TimelineEvents::registerWith(RealtimeClient &realtime)
{
    QPointer<TimelineEvents> self(this);
    const auto bind = [self](void (TimelineEvents::*handler)(const QJsonArray &)) {
        return [self, handler](const QJsonArray &arguments) {
            if (self)
                (self.data()->*handler)(arguments);
        };
    };
    realtime.on(QStringLiteral("NewMessage"), bind(&TimelineEvents::onNewMessage));
    realtime.on(QStringLiteral("MessageUpdated"), bind(&TimelineEvents::onMessageUpdated));
    realtime.on(QStringLiteral("MessageDeleted"), bind(&TimelineEvents::onMessageDeleted));
    realtime.on(QStringLiteral("MessageReactionUpdated"), bind(&TimelineEvents::onMessageReactionUpdated));
    realtime.on(QStringLiteral("UserProfileUpdated"), bind(&TimelineEvents::onUserProfileUpdated));
}

void TimelineEvents::onNewMessage(const QJsonArray &arguments)
{
    const std::optional<Message> message = channelMessage(arguments);
    if (!message || !m_store)
        return;
    // A repeated delivery of a loaded message is neither shown nor counted twice.
    if (!m_store->appendMessage(*message))
        return;
    if (!m_unread)
        return;
    const QString me = m_currentUserId ? m_currentUserId() : QString();
    if (!me.isEmpty() && message->authorId == me)
        return;
    const bool onScreenAtBottom =
        m_unread->viewportChannelId() == message->channelId && m_unread->viewportAtBottom();
    if (!onScreenAtBottom)
        m_unread->incrementFromMessage(message->channelId, message->id, message->createdAt);
}

void TimelineEvents::onMessageUpdated(const QJsonArray &arguments)
{
    if (const std::optional<Message> message = channelMessage(arguments); message && m_store)
        m_store->updateMessage(*message);
}

void TimelineEvents::onMessageDeleted(const QJsonArray &arguments)
{
    const QJsonObject event = payload(arguments);
    const QString channelId = text(event, QLatin1String("channelId"));
    const QString messageId = text(event, QLatin1String("messageId"));
    if (m_store && !channelId.isEmpty() && !messageId.isEmpty())
        m_store->deleteMessage(channelId, messageId);
}

void TimelineEvents::onMessageReactionUpdated(const QJsonArray &arguments)
{
    const QJsonObject event = payload(arguments);
    const QString channelId = text(event, QLatin1String("channelId"));
    const QString messageId = text(event, QLatin1String("messageId"));
    if (!m_store || channelId.isEmpty() || messageId.isEmpty())
        return;
    m_store->setMessageReactions(channelId, messageId,
                                 readRecordList<Reaction>(event.value(QLatin1String("reactions"))));
}

void TimelineEvents::onUserProfileUpdated(const QJsonArray &arguments)
{
    const QJsonObject event = payload(arguments);
    const QString userId = text(event, QLatin1String("userId"));
    if (!m_store || userId.isEmpty())
        return;
    AuthorProfilePatch patch;
    if (const QJsonValue name = event.value(QLatin1String("displayName")); name.isString())
        patch.displayName = name.toString();
    if (const QJsonValue avatar = event.value(QLatin1String("avatarUrl")); avatar.isString())
        patch.avatarUrl = std::optional<QString>(avatar.toString());
    else if (avatar.isNull())
        patch.avatarUrl = std::optional<QString>();
    if (const QJsonValue username = event.value(QLatin1String("username")); username.isString())
        patch.username = username.toString();
    m_store->updateAuthorProfile(userId, patch);
}
