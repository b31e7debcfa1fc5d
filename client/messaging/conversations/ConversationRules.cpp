/*
 * Implements the stateless conversation rules declared in the header: finding the other member,
 * building titles and inbox last lines, ordering and filtering the inbox, the selection rule and
 * the shared-server label. Each function reads only its arguments and keeps no state.
 */
#include "conversations/ConversationRules.h"

#include "i18n/LocaleFormat.h"

namespace conversations {

const ConversationMember *otherMember(const Conversation &conversation, const QString &currentUserId)
{
    for (const ConversationMember &member : conversation.members) {
        if (member.userId != currentUserId)
            return &member;
    }
    // Reached when every member is the user, for example a conversation with oneself: the first
    // member is returned so a name can still be shown. The result is null only for an empty member
    // list.
    return conversation.members.isEmpty() ? nullptr : &conversation.members.first();
}

QString title(const Conversation &conversation, const QString &currentUserId, const QString &fallback)
{
    // A name made only of blanks counts as none and falls through to the member-based title.
    const QString name = conversation.name.value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    if (conversation.type == ConversationType::Direct) {
        const ConversationMember *other = otherMember(conversation, currentUserId);
        return other && !other->displayName.isEmpty() ? other->displayName : fallback;
    }
    QStringList names;
    for (const ConversationMember &member : conversation.members) {
        // Without a name, a group takes its members in list order, up to three: members A, B, C
        // and D give "A, B, C". Empty display names are still joined.
        if (names.size() == 3)
            break;
        names.append(member.displayName);
    }
    return names.isEmpty() ? fallback : names.join(QStringLiteral(", "));
}

QString lastLine(const Conversation &conversation)
{
    if (!conversation.lastMessage)
        return {};
    QString text = conversation.lastMessage->content.simplified();
    // simplified() first folds line breaks and runs of blanks into single spaces. A 60-character
    // result is over 56, so it is cut to 55 characters and the ellipsis brings it to 56. A result
    // of exactly 56 characters is kept whole.
    if (text.size() > LastLineLimit) {
        // Never between the two halves of a surrogate pair.
        qsizetype cut = LastLineCut;
        // If character 55 is the first half of a surrogate pair, cutting there would leave half a
        // character, so the cut moves back to 54.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut);
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        text += QChar(0x2026);
    }
    return conversation.lastMessage->authorDisplayName + QStringLiteral(": ") + text;
}

bool newerFirst(const Conversation &a, const Conversation &b)
{
    const QString at = a.activityAt();
    const QString bt = b.activityAt();
    // The activity stamps are compared as strings, in descending order.
    if (at != bt)
        return at > bt;
    // Equal stamps fall back to ascending id, so the order is the same on every sort.
    return a.id < b.id;
}

bool passes(const Conversation &conversation, Filter filter, const QString &query, const QString &title)
{
    if (filter == Filter::Direct && conversation.type != ConversationType::Direct)
        return false;
    if (filter == Filter::Group && conversation.type != ConversationType::Group)
        return false;
    const QString needle = i18n::lowerText(query.trimmed());
    if (needle.isEmpty())
        return true;
    const QString haystack = i18n::lowerText(
        title + u' ' + (conversation.lastMessage ? conversation.lastMessage->content : QString()));
    return haystack.contains(needle);
}

std::optional<QString> selectionChange(const QStringList &sortedIds, const QString &selectedId, bool draftSet,
                                       const QString &draftConversationId)
{
    if (draftSet) {
        // While a draft contact is set, the inbox is ignored. Only the draft's existing
        // conversation can be selected, and a draft without one changes nothing.
        if (!draftConversationId.isEmpty() && draftConversationId != selectedId)
            return draftConversationId;
        return std::nullopt;
    }
    if (sortedIds.isEmpty())
        return selectedId.isEmpty() ? std::nullopt : std::optional<QString>(QString());
    if (selectedId.isEmpty() || !sortedIds.contains(selectedId))
        return sortedIds.first();
    return std::nullopt;
}

QString sharedServerLabel(const QStringList &serverNames)
{
    switch (serverNames.size()) {
    case 0:
        return QStringLiteral("Ortak sunucu yok");
    case 1:
        return serverNames.first();
    case 2:
        return serverNames.at(0) + QStringLiteral(" ve ") + serverNames.at(1);
    default:
        // Four names a, b, c and d give "a, b +2".
        return serverNames.at(0) + QStringLiteral(", ") + serverNames.at(1) + QStringLiteral(" +") +
               QString::number(serverNames.size() - 2);
    }
}

} // namespace conversations
