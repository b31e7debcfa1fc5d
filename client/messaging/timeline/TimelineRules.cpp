#include "timeline/TimelineRules.h"

#include "records/Timestamp.h"

namespace timeline {

namespace {
constexpr qint64 TicksPerSecond = 10'000'000;
}

bool startsGroup(const Message *previous, const Message &row)
{
    if (!previous || previous->authorId != row.authorId)
        return true;
    const Timestamp before = Timestamp::parse(previous->createdAt);
    const Timestamp at = Timestamp::parse(row.createdAt);
    if (!before.isValid() || !at.isValid())
        return true;
    return at.ticks() - before.ticks() > GroupGapSeconds * TicksPerSecond || startsDay(previous, row);
}

bool startsDay(const Message *previous, const Message &row)
{
    if (!previous)
        return false;
    const Timestamp before = Timestamp::parse(previous->createdAt);
    const Timestamp at = Timestamp::parse(row.createdAt);
    if (!before.isValid() || !at.isValid())
        return false;
    return before.toDateTime().toLocalTime().date() != at.toDateTime().toLocalTime().date();
}

bool isUnreadRecent(const Message &row, const UnreadMarkers &markers)
{
    if (row.authorId == markers.currentUserId)
        return false;
    const Timestamp created = Timestamp::parse(row.createdAt);
    if (!created.isValid())
        return false;
    if (markers.joinedAt) {
        const Timestamp joined = Timestamp::parse(*markers.joinedAt);
        if (joined.isValid() && !(created > joined))
            return false;
    }
    if (markers.firstUnreadMessageId && *markers.firstUnreadMessageId == row.id)
        return true;
    if (markers.firstUnreadAt) {
        const Timestamp first = Timestamp::parse(*markers.firstUnreadAt);
        return first.isValid() && created > first;
    }
    return false;
}

QString oneLineExcerpt(QStringView text, qsizetype length)
{
    const QString collapsed = text.toString().simplified();
    qsizetype units = 0;
    qsizetype characters = 0;
    while (units < collapsed.size() && characters < length) {
        units += (collapsed.at(units).isHighSurrogate() && units + 1 < collapsed.size() &&
                  collapsed.at(units + 1).isLowSurrogate())
                     ? 2
                     : 1;
        ++characters;
    }
    return collapsed.left(units);
}

QString replyPreview(const ReplyReference &reply, const MentionResolver &resolver, const QString &deletedText)
{
    if (reply.isDeleted)
        return deletedText;
    return oneLineExcerpt(mentionsAsText(reply.content, resolver));
}

bool isAtBottom(double contentHeight, double contentY, double viewHeight)
{
    return contentHeight - contentY - viewHeight < AtBottomMarginPx;
}

bool nearTop(double contentY, double originY)
{
    return contentY - originY < LoadOlderMarginPx;
}

QString inviteCode(QStringView content)
{
    static constexpr QLatin1StringView prefix("parlora-invite:");
    const QStringView trimmed = content.trimmed();
    if (!trimmed.startsWith(prefix))
        return {};
    return trimmed.mid(prefix.size()).trimmed().toString();
}

} // namespace timeline
