#pragma once

#include "records/Enums.h"
#include "records/User.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// A participant of a conversation.
struct ConversationMember : UserRef
{
    bool isOwner = false;

    static std::optional<ConversationMember> fromJson(const QJsonValue &value);
    bool operator==(const ConversationMember &) const = default;
};

// The latest message of a conversation as its summary carries it.
struct ConversationLastMessage
{
    QString authorId;
    QString authorDisplayName;
    QString content;

    static std::optional<ConversationLastMessage> fromJson(const QJsonValue &value);
    bool operator==(const ConversationLastMessage &) const = default;
};

// A direct or group conversation summary.
struct Conversation
{
    QString id;
    ConversationType type = ConversationType::Direct;
    std::optional<QString> name;
    QList<ConversationMember> members;
    std::optional<ConversationLastMessage> lastMessage;
    std::optional<QString> lastMessageAt;
    QString updatedAt;

    // The time conversations sort by (newest first): lastMessageAt, else updatedAt.
    QString activityAt() const { return lastMessageAt ? *lastMessageAt : updatedAt; }

    static std::optional<Conversation> fromJson(const QJsonValue &value);
    bool operator==(const Conversation &) const = default;
};
