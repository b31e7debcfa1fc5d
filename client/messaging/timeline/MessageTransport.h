#pragma once

#include "api/ApiModule.h"

#include <QString>

#include <optional>

class ApiClient;

// The service calls a channel timeline makes. The timeline reaches the service through
// ApiClient's message module; tests hand it scripted answers instead.
class MessageTransport
{
public:
    virtual ~MessageTransport() = default;
    // A page of at most `limit` messages, the latest or those before `before`.
    virtual ApiTask<MessagePage> messages(QString channelId, std::optional<QString> before, int limit) = 0;
    // The message with its neighbours on both sides.
    virtual ApiTask<MessageContext> context(QString channelId, QString messageId) = 0;
    virtual ApiTask<ReadState> updateReadState(QString channelId, QString lastReadMessageId) = 0;
    virtual ApiTask<void> deleteMessage(QString channelId, QString messageId) = 0;
};

// The calls through ApiClient (token, refresh and retry rules included).
class ApiMessageTransport : public MessageTransport
{
public:
    explicit ApiMessageTransport(ApiClient *api) : m_api(api) {}
    ApiTask<MessagePage> messages(QString channelId, std::optional<QString> before, int limit) override;
    ApiTask<MessageContext> context(QString channelId, QString messageId) override;
    ApiTask<ReadState> updateReadState(QString channelId, QString lastReadMessageId) override;
    ApiTask<void> deleteMessage(QString channelId, QString messageId) override;

private:
    ApiClient *m_api;
};
