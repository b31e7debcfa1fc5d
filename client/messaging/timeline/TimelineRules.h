#pragma once

// The pure rules of a channel timeline: grouping of consecutive rows, the unread-recent
// mark, the reply preview and the at-bottom test.

#include "mentions/MentionTokens.h"
#include "records/Message.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace timeline {

// Rows of one author at most this far apart continue a group.
constexpr qint64 GroupGapSeconds = 300;
// The view is at the bottom while less than this remains below it.
constexpr double AtBottomMarginPx = 120;
// The next older page loads once the view is this close to the top.
constexpr double LoadOlderMarginPx = 100;
// Longest reply preview, in characters.
constexpr qsizetype ReplyPreviewLength = 72;
// Messages per page.
constexpr int PageSize = 50;
// Messages on each side of a jump target.
constexpr int ContextRadius = 25;
// How long a jump target stays highlighted.
constexpr qint64 HighlightMs = 2600;

// Whether `row` opens a group (avatar, name and time): it is the first row, its author
// differs from the previous row's, it was sent more than GroupGapSeconds after it, or on
// another day (a day separator lies between them). A time that does not parse on either
// side also opens a group.
bool startsGroup(const Message *previous, const Message &row);

// Whether a day separator stands above `row`: a previous row exists and the two were sent on
// different days of the local calendar. Never when either time does not parse.
bool startsDay(const Message *previous, const Message &row);

// What the unread-recent mark reads besides the row.
struct UnreadMarkers
{
    QString currentUserId;
    std::optional<QString> joinedAt; // the user's membership in the row's server
    std::optional<QString> firstUnreadMessageId;
    std::optional<QString> firstUnreadAt;
};

// Whether `row` carries the unread-recent mark: not the user's own, its time parses, it is
// newer than a parseable joinedAt, and it is the first unread message or newer than the
// first unread time.
bool isUnreadRecent(const Message &row, const UnreadMarkers &markers);

// White-space runs as one blank, trimmed, cut to `length` characters (never inside a
// surrogate pair).
QString oneLineExcerpt(QStringView text, qsizetype length = ReplyPreviewLength);

// The excerpt a reply shows of the message it answers: `deletedText` for a deleted
// message, else its content with mentions as "@" labels, as one line.
QString replyPreview(const ReplyReference &reply, const MentionResolver &resolver,
                     const QString &deletedText);

// Whether the remaining scroll distance (content height - offset - visible height) is
// below AtBottomMarginPx.
bool isAtBottom(double contentHeight, double contentY, double viewHeight);

// The server invite a message carries: its trimmed content starts with "parlora-invite:"
// and the trimmed rest is the code. Empty when there is none (a blank code included).
QString inviteCode(QStringView content);

// Whether the view is close enough to the top to load the next older page.
bool nearTop(double contentY, double originY = 0);

} // namespace timeline
