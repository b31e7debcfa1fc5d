/*
 * Forwards each call of the composer and the in-place editor to the matching call of ApiClient's
 * message module. It moves the arguments in and returns that task unchanged, so every result and
 * error comes from there.
 */
#include "composer/ComposerTransport.h"

#include "api/ApiClient.h"

ApiTask<Message> ApiComposerTransport::send(QString channelId, ChannelMessageDraft draft)
{
    return m_api->messages().send(std::move(channelId), std::move(draft));
}

ApiTask<void> ApiComposerTransport::executeCommand(QString channelId, QString commandId, QString rawInput)
{
    return m_api->messages().executeCommand(std::move(channelId), std::move(commandId), std::move(rawInput));
}

ApiTask<Message> ApiComposerTransport::edit(QString channelId, QString messageId, QString content)
{
    return m_api->messages().edit(std::move(channelId), std::move(messageId), std::move(content));
}
