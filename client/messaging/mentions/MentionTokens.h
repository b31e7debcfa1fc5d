#pragma once

// Mention tokens inside message content: "<@" + user id + ">" for a user and
// "<@&" + role id + ">" for a role, where the id is exactly 36 characters, each a
// hexadecimal digit or "-". Anything else (a shorter id, other characters) is text.

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

enum class MentionKind
{
    User,
    Role
};

// One token found in content; `start` and `end` are offsets in the content (end exclusive).
struct MentionToken
{
    MentionKind kind = MentionKind::User;
    QString id;
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const MentionToken &) const = default;
};

// The tokens of `content`, in order.
QList<MentionToken> findMentionTokens(QStringView content);

// What a mention shows: its label (the text after the "@") and a colour ("#rrggbb" or empty).
struct MentionLabel
{
    QString label;
    QString color;
};

// Turns token ids into labels. `lookup` answers for ids it knows (a member of the server,
// a role); unknown ids show the fallback label of their kind without a colour.
struct MentionResolver
{
    std::function<std::optional<MentionLabel>(MentionKind kind, const QString &id)> lookup;
    QString userFallback;
    QString roleFallback;

    MentionLabel resolve(MentionKind kind, const QString &id) const;
};

// A piece of content as a row draws it: plain text, or a mention chip.
struct ContentSegment
{
    enum Kind
    {
        Text,
        Mention
    };
    Kind kind = Text;
    QString text; // the text, or the mention's label without "@"
    MentionKind mentionKind = MentionKind::User;
    QString id;    // mentions only
    QString color; // mentions only; empty when none
    bool operator==(const ContentSegment &) const = default;
};

// `content` cut into text and mention pieces; adjacent text is one piece and empty text
// pieces are left out.
QList<ContentSegment> contentSegments(QStringView content, const MentionResolver &resolver);

// `content` with every token replaced by "@" + its label.
QString mentionsAsText(QStringView content, const MentionResolver &resolver);

// A mention inside a draft's text: the "@" at `start`, the label up to `end` (exclusive).
struct MentionSpan
{
    QString id;
    MentionKind kind = MentionKind::User;
    QString label;
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const MentionSpan &) const = default;
};

// A draft as the user edits it: the text with each mention as "@" + label, and the spans
// of those mentions sorted by `start`.
struct MentionText
{
    QString text;
    QList<MentionSpan> spans;
    bool operator==(const MentionText &) const = default;
};

// `content` as a draft: every token becomes "@" + its label and a span over it.
MentionText decodeMentions(QStringView content, const MentionResolver &resolver);

// The draft as content: each span (in order of start) replaced by its token. A span that
// starts before the end of the previous kept one or reaches past the text is left as text.
QString encodeMentions(QStringView text, const QList<MentionSpan> &spans);

// Keeps `spans` in step with an edit from `before` to `after`: the changed region lies
// between the common prefix and the common suffix; spans before it stay, spans after it
// move by the change in length, spans that touch its inside are dropped (they became text).
void followEdit(QList<MentionSpan> &spans, QStringView before, QStringView after);

// The token of a mention: "<@" + id + ">" or "<@&" + id + ">".
QString mentionToken(MentionKind kind, const QString &id);
