/*
 * Finds mention tokens in message content and converts between three forms. The first is stored
 * content with tokens, the second is display segments or plain text with labels, and the third is
 * an editable draft where each mention is "@" plus its label with a span over it.
 * findMentionTokens() is the single scanner that every converter goes through, and MentionResolver
 * supplies the labels. decodeMentions() and encodeMentions() are the two directions of the draft,
 * and followEdit() moves the draft's spans along with each text edit so that encodeMentions() can
 * put the tokens back.
 */
#include "mentions/MentionTokens.h"

#include <algorithm>

namespace {

constexpr qsizetype IdLength = 36;

bool isIdChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F') || u == u'-';
}

// A token starting at `at` (which holds "<"), or nullopt.
std::optional<MentionToken> tokenAt(QStringView content, qsizetype at)
{
    // Needs at least "<@" in bounds; the id and the ">" are checked below.
    if (at + 2 > content.size() || content[at] != u'<' || content[at + 1] != u'@')
        return std::nullopt;
    qsizetype idStart = at + 2;
    MentionKind kind = MentionKind::User;
    if (idStart < content.size() && content[idStart] == u'&') {
        kind = MentionKind::Role;
        ++idStart;
    }
    // E.g. a role token at 10: the id runs from 13 to 48, ">" must be at 49 and the end is 50; a
    // user token ends at at + 39.
    const qsizetype close = idStart + IdLength;
    // The >= test also covers content cut off before the ">".
    if (close >= content.size() || content[close] != u'>')
        return std::nullopt;
    for (qsizetype i = idStart; i < close; ++i) {
        if (!isIdChar(content[i]))
            return std::nullopt;
    }
    return MentionToken{kind, content.sliced(idStart, IdLength).toString(), at, close + 1};
}

} // namespace

QList<MentionToken> findMentionTokens(QStringView content)
{
    QList<MentionToken> tokens;
    qsizetype from = 0;
    while (true) {
        // After a valid token the search resumes past it, after an invalid one at the next
        // character, so "<@" followed by a user token still yields that token at offset 2.
        const qsizetype at = content.indexOf(u"<@", from);
        if (at < 0)
            break;
        if (auto token = tokenAt(content, at)) {
            from = token->end;
            tokens.append(std::move(*token));
        } else {
            from = at + 1;
        }
    }
    return tokens;
}

MentionLabel MentionResolver::resolve(MentionKind kind, const QString &id) const
{
    if (lookup) {
        // A known entry with an empty label is treated as unknown.
        if (auto known = lookup(kind, id); known && !known->label.isEmpty())
            return *known;
    }
    return MentionLabel{kind == MentionKind::Role ? roleFallback : userFallback, QString()};
}

QList<ContentSegment> contentSegments(QStringView content, const MentionResolver &resolver)
{
    QList<ContentSegment> segments;
    qsizetype textFrom = 0;
    // Appends the text between the last token and until and skips empty pieces, so adjacent tokens
    // produce no text between them.
    const auto flushText = [&](qsizetype until) {
        if (until > textFrom)
            segments.append(
                ContentSegment{ContentSegment::Text, content.sliced(textFrom, until - textFrom).toString()});
    };
    for (const MentionToken &token : findMentionTokens(content)) {
        flushText(token.start);
        const MentionLabel label = resolver.resolve(token.kind, token.id);
        segments.append(
            ContentSegment{ContentSegment::Mention, label.label, token.kind, token.id, label.color});
        textFrom = token.end;
    }
    flushText(content.size());
    return segments;
}

QString mentionsAsText(QStringView content, const MentionResolver &resolver)
{
    QString out;
    out.reserve(content.size());
    qsizetype textFrom = 0;
    for (const MentionToken &token : findMentionTokens(content)) {
        out.append(content.sliced(textFrom, token.start - textFrom));
        out.append(u'@');
        out.append(resolver.resolve(token.kind, token.id).label);
        textFrom = token.end;
    }
    out.append(content.sliced(textFrom));
    return out;
}

QString mentionToken(MentionKind kind, const QString &id)
{
    return (kind == MentionKind::Role ? QStringLiteral("<@&") : QStringLiteral("<@")) + id + u'>';
}

MentionText decodeMentions(QStringView content, const MentionResolver &resolver)
{
    MentionText out;
    out.text.reserve(content.size());
    qsizetype textFrom = 0;
    for (const MentionToken &token : findMentionTokens(content)) {
        out.text.append(content.sliced(textFrom, token.start - textFrom));
        // start is where the "@" lands in the draft, not the token's offset in content; e.g. "hi "
        // plus a token with label Ann gives text "hi @Ann" and a span from 3 to 7.
        MentionSpan span{token.id, token.kind, resolver.resolve(token.kind, token.id).label, out.text.size(),
                         0};
        out.text.append(u'@');
        out.text.append(span.label);
        span.end = out.text.size();
        out.spans.append(std::move(span));
        textFrom = token.end;
    }
    out.text.append(content.sliced(textFrom));
    return out;
}

QString encodeMentions(QStringView text, const QList<MentionSpan> &spans)
{
    // Pointers leave the caller's list untouched; the stable sort keeps spans with equal starts in
    // their given order, so the first given is encoded first.
    QList<const MentionSpan *> ordered;
    ordered.reserve(spans.size());
    for (const MentionSpan &span : spans)
        ordered.append(&span);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const MentionSpan *a, const MentionSpan *b) { return a->start < b->start; });
    QString out;
    // 40 is the longest token: "<@&", 36 id characters and ">".
    out.reserve(text.size() + spans.size() * 40);
    qsizetype copied = 0;
    for (const MentionSpan *span : std::as_const(ordered)) {
        // Overlapping, negative or out-of-range spans are skipped, leaving their text as it is.
        if (span->start < copied || span->start < 0 || span->end > text.size() || span->end < span->start)
            continue;
        out.append(text.sliced(copied, span->start - copied));
        out.append(mentionToken(span->kind, span->id));
        copied = span->end;
    }
    out.append(text.sliced(copied));
    return out;
}

void followEdit(QList<MentionSpan> &spans, QStringView before, QStringView after)
{
    if (spans.isEmpty())
        return;
    const qsizetype shorter = std::min(before.size(), after.size());
    const char16_t *b = before.utf16();
    const char16_t *a = after.utf16();
    // Length of the common prefix, compared over the raw UTF-16 data.
    qsizetype prefix = std::mismatch(b, b + shorter, a).first - b;
    if (prefix == before.size() && prefix == after.size())
        return; // no change
    qsizetype suffix = 0;
    // The suffix may not reach into the prefix; e.g. "aa" to "aaa" gives prefix 2, suffix 0,
    // region [2,2) and delta 1.
    const qsizetype maxSuffix = shorter - prefix;
    while (suffix < maxSuffix && b[before.size() - 1 - suffix] == a[after.size() - 1 - suffix])
        ++suffix;
    const qsizetype regionStart = prefix;
    const qsizetype regionEnd = before.size() - suffix;
    const qsizetype delta = after.size() - before.size();
    // Drops spans overlapping the replaced range of before; one ending at regionStart or starting
    // at regionEnd is kept, so typing right after "@Ann" keeps it, while "@Ann" to "@Axnn" gives
    // region [2,2) and removes the span [0,4).
    spans.removeIf([&](const MentionSpan &span) { return span.end > regionStart && span.start < regionEnd; });
    for (MentionSpan &span : spans) {
        // Spans from regionEnd on shift by the length change; e.g. inserting "x" at 0 moves a span
        // at [0,4) to [1,5).
        if (span.start >= regionEnd) {
            span.start += delta;
            span.end += delta;
        }
    }
}
