#pragma once

#include "api/ApiModule.h"
#include "api/MessageApi.h"

#include <QString>

class ApiClient;

// The service calls of the composer and the in-place editor. The client reaches the
// service through ApiClient's message module; tests hand in scripted answers instead.
class ComposerTransport
{
public:
    virtual ~ComposerTransport() = default;
    virtual ApiTask<Message> send(QString channelId, ChannelMessageDraft draft) = 0;
    virtual ApiTask<void> executeCommand(QString channelId, QString commandId, QString rawInput) = 0;
    virtual ApiTask<Message> edit(QString channelId, QString messageId, QString content) = 0;
};

class ApiComposerTransport : public ComposerTransport
{
public:
    explicit ApiComposerTransport(ApiClient *api) : m_api(api) {}
    ApiTask<Message> send(QString channelId, ChannelMessageDraft draft) override;
    ApiTask<void> executeCommand(QString channelId, QString commandId, QString rawInput) override;
    ApiTask<Message> edit(QString channelId, QString messageId, QString content) override;

private:
    ApiClient *m_api;
};
