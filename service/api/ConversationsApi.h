#pragma once

#include "service/Conversations.h"

#include <QJsonObject>

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/conversations: direct and group conversations of the signed-in user (list, one,
// open a direct one, create a group, add members, rename) and their messages (pages,
// context, send). Every change reaches each participant's connections as
// ConversationUpdated, new messages as ConversationMessageCreated.
void registerConversationsRoutes(Router &router, ServiceContext &context);

// The `Conversation` record of the API and a conversation `Message`.
QJsonObject conversationJson(const ConversationRecord &conversation);
QJsonObject conversationMessageJson(const ServiceContext &context, const MessageRecord &message);

} // namespace parlora::service
