/*
 * Each call forwards its arguments, moved, to ApiClient's message module and returns that module's
 * task unchanged; nothing is awaited or checked here.
 */
#include "timeline/MessageTransport.h"

#include "api/MessageApi.h"
#include "timeline/TimelineRules.h"

ApiTask<MessagePage> ApiMessageTransport::messages(QString channelId, std::optional<QString> before,
                                                   int limit)
{
    return m_api->messages().getMessages(std::move(channelId), std::move(before), limit);
}

ApiTask<MessageContext> ApiMessageTransport::context(QString channelId, QString messageId)
{
    // Both radius arguments are timeline::ContextRadius, so every caller gets the same neighbour
    // window around the target message.
    return m_api->messages().getMessageContext(std::move(channelId), std::move(messageId),
                                               timeline::ContextRadius, timeline::ContextRadius);
}

ApiTask<ReadState> ApiMessageTransport::updateReadState(QString channelId, QString lastReadMessageId)
{
    return m_api->messages().updateReadState(std::move(channelId), std::move(lastReadMessageId));
}

ApiTask<void> ApiMessageTransport::deleteMessage(QString channelId, QString messageId)
{
    return m_api->messages().deleteMessage(std::move(channelId), std::move(messageId));
}
