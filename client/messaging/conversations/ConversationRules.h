#pragma once

// The pure rules of conversations: titles, the inbox's last line and order, the selection
// rule, the inbox filter and the label of shared servers.

#include "records/Conversation.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace conversations {

// Longest last line of an inbox item before it is cut, and the length it is cut to.
constexpr qsizetype LastLineLimit = 56;
constexpr qsizetype LastLineCut = 55;
// Longest group name.
constexpr int MaxNameLength = 64;

// The member a direct conversation is with: the first who is not the user, else the first;
// null without members.
const ConversationMember *otherMember(const Conversation &conversation, const QString &currentUserId);

// The trimmed name; else for a direct conversation the other member's name, for a group the
// names of its first three members joined with ", "; else `fallback`.
QString title(const Conversation &conversation, const QString &currentUserId, const QString &fallback);

// "author: content" with the content on one line, cut to 55 characters (trailing blanks
// removed) and "…" appended when longer than 56; empty without a last message.
QString lastLine(const Conversation &conversation);

// Inbox order: newest activity (lastMessageAt, else updatedAt) first; ties by id.
bool newerFirst(const Conversation &a, const Conversation &b);

// The inbox's type filter.
enum class Filter
{
    All,
    Direct,
    Group
};
// Whether a conversation passes the filter and, for a non-blank query, whether the lower-case
// title, a blank and its last message's content contain the lower-case trimmed query.
bool passes(const Conversation &conversation, Filter filter, const QString &query, const QString &title);

// What the selection rule asks, given the sorted ids, the selected id (empty: none) and the
// draft contact (whether one is set and its direct conversation): the id to select (empty:
// clear the selection), or nothing to change.
std::optional<QString> selectionChange(const QStringList &sortedIds, const QString &selectedId, bool draftSet,
                                       const QString &draftConversationId);

// The shared servers as one label: none -> "Ortak sunucu yok"; one -> its name; two -> "a ve b";
// more -> "a, b +n" (n the servers beyond the first two).
QString sharedServerLabel(const QStringList &serverNames);

} // namespace conversations
