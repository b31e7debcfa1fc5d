/*
 * Declares the shape of a new message and the conversation module's calls. Each call returns an
 * ApiTask of the parsed reply. The defaults here fill the page sizes and the optional names that
 * the implementation either sends or leaves out.
 */
#pragma once

#include "api/ApiModule.h"

#include <QStringList>

// The body of a new message: content is always sent, and the preview fields only when set.
struct ConversationMessageDraft
{
    QString content;
    // When set, this is sent as-is under linkPreview.
    std::optional<QJsonObject> linkPreview;
    // Only true is written into the body.
    bool suppressLinkPreview = false;
    QJsonObject toJson() const;
};

// Direct and group conversations: members, messages, reactions and voice (/conversations).
class ConversationApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<QList<Conversation>> getAll();
    ApiTask<Conversation> getConversation(QString conversationId);
    ApiTask<Conversation> createDirectConversation(QString userId);
    ApiTask<Conversation> createGroupConversation(QStringList memberUserIds,
                                                  std::optional<QString> name = std::nullopt);
    ApiTask<Conversation> addMembers(QString conversationId, QStringList userIds,
                                     std::optional<QString> name = std::nullopt);
    ApiTask<Conversation> updateConversation(QString conversationId, QString name);
    // Called with defaults, before is unset and limit is 50.
    ApiTask<MessagePage> getMessages(QString conversationId, std::optional<QString> before = std::nullopt,
                                     int limit = 50);
    // Called with defaults, the query asks for 25 before and 25 after the given message.
    ApiTask<MessageContext> getMessageContext(QString conversationId, QString messageId, int before = 25,
                                              int after = 25);
    ApiTask<Message> sendMessage(QString conversationId, ConversationMessageDraft draft);
    ApiTask<Message> editMessage(QString conversationId, QString messageId, QString content,
                                 bool suppressLinkPreview = false);
    ApiTask<void> deleteMessage(QString conversationId, QString messageId);
    ApiTask<void> reportMessage(QString conversationId, QString messageId,
                                std::optional<QString> reason = std::nullopt);
    ApiTask<void> clearAllReactions(QString conversationId, QString messageId);
    // This returns raw JSON, while addReaction and removeReaction return the parsed reaction list.
    ApiTask<QJsonObject> getReactionDetails(QString conversationId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> addReaction(QString conversationId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> removeReaction(QString conversationId, QString messageId, ReactionKey key);
    // The join reply is handed back as a raw JSON object.
    ApiTask<QJsonObject> joinVoice(QString conversationId);
    ApiTask<void> leaveVoice(QString conversationId);
    ApiTask<QList<VoiceParticipant>> getVoiceParticipants(QString conversationId);
    ApiTask<void> pingVoice(QString conversationId);
};
