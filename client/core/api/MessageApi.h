/*
 * Declares the request types for channel messages and the MessageApi module that sends them.
 * ChannelMessageDraft gathers content, an optional reply target, attachments and link-preview
 * choices, and serialises them in toJson. OutgoingAttachment pairs an objectKey with a file name
 * for one attachment. MessageSearch holds search filters, of which only q is not optional.
 * MessageApi takes ApiModule's constructor, and its defaults ask for 50 messages of history and 25
 * messages on each side for context.
 */
#pragma once

#include "api/ApiModule.h"

struct OutgoingAttachment
{
    QString objectKey;
    QString fileName;
};

struct ChannelMessageDraft
{
    QString content;
    // When unset, toJson passes this through orNull rather than leaving the key out.
    std::optional<QString> replyToMessageId;
    QList<OutgoingAttachment> attachments;
    // When set, this object is sent as-is under linkPreview.
    std::optional<QJsonObject> linkPreview;
    // Serialised only when true.
    bool suppressLinkPreview = false;
    QJsonObject toJson() const;
};

struct MessageSearch
{
    QString q;
    std::optional<QString> authorId;
    std::optional<QString> beforeMessageId;
    // The limit is optional, so a search can be sent without a page size.
    std::optional<int> limit;
};

// Channel messages: history, sending, attachments, reactions, read state, pins, search
// and channel voice (/channels).
class MessageApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<MessagePage> getMessages(QString channelId, std::optional<QString> before = std::nullopt,
                                     int limit = 50);
    ApiTask<MessageContext> getMessageContext(QString channelId, QString messageId, int before = 25,
                                              int after = 25);
    ApiTask<Message> send(QString channelId, ChannelMessageDraft draft);
    ApiTask<void> executeCommand(QString channelId, QString commandId, QString rawInput);
    ApiTask<UploadSession> createAttachmentUploadSession(QString channelId, UploadRequest upload);
    ApiTask<QString> getAttachmentAccessUrl(QString channelId, QString messageId, QString attachmentId);
    ApiTask<Message> edit(QString channelId, QString messageId, QString content,
                          bool suppressLinkPreview = false);
    ApiTask<void> deleteMessage(QString channelId, QString messageId); // `delete`
    ApiTask<void> report(QString channelId, QString messageId, std::optional<QString> reason = std::nullopt);
    ApiTask<void> clearAllReactions(QString channelId, QString messageId);
    ApiTask<QJsonObject> getReactionDetails(QString channelId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> addReaction(QString channelId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> removeReaction(QString channelId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> removeUserReaction(QString channelId, QString messageId, QString userId,
                                                ReactionKey key);
    ApiTask<ReadState> getReadState(QString channelId);
    ApiTask<ReadState> updateReadState(QString channelId, QString lastReadMessageId);
    ApiTask<QList<Message>> getPins(QString channelId);
    // Message, or nullopt for an empty answer.
    ApiTask<std::optional<Message>> pin(QString channelId, QString messageId);
    // Like pin, this gives nullopt for an answer that is not a message.
    ApiTask<std::optional<Message>> unpin(QString channelId, QString messageId);
    ApiTask<QJsonObject> search(QString channelId, MessageSearch search);
    ApiTask<QJsonObject> joinVoice(QString channelId);
    ApiTask<void> leaveVoice(QString channelId);
};
