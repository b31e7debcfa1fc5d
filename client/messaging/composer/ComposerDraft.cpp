/*
 * Keeps a draft's text, mention spans, caret and mention list consistent. Each mutator changes the
 * text, spans or caret, then refresh re-derives the trigger before the caret, asks the directory
 * for the list and clamps the active item into it. Spans stay sorted by start.
 */
#include "composer/ComposerDraft.h"

#include <algorithm>

// Walks back from the character before the caret: the nearest "@" decides, and white space met
// first means no trigger. Example: "hi @bo" with caret 6 reaches "@" at 3 after a blank and yields
// {3, 6, "bo"}. "a@b" yields none, and so does a negative caret.
std::optional<MentionTrigger> mentionTrigger(const QString &text, qsizetype caret)
{
    if (caret < 0 || caret > text.size())
        return std::nullopt;
    for (qsizetype at = caret - 1; at >= 0; --at) {
        const QChar c = text.at(at);
        if (c == u'@') {
            const bool opens =
                at == 0 || text.at(at - 1).isSpace() || QStringView(u"([{").contains(text.at(at - 1));
            if (!opens)
                return std::nullopt;
            return MentionTrigger{at, caret, text.mid(at + 1, caret - at - 1)};
        }
        if (c.isSpace())
            return std::nullopt;
    }
    return std::nullopt;
}

void ComposerDraft::setDirectory(std::shared_ptr<const MentionDirectory> directory)
{
    m_directory = std::move(directory);
    refresh();
}

void ComposerDraft::edit(const QString &text, qsizetype caret)
{
    // followEdit gets both the old text and the new one, so spans move before the text is
    // replaced. An unchanged text leaves the spans alone.
    if (text != m_text.text) {
        followEdit(m_text.spans, m_text.text, text);
        m_text.text = text;
    }
    m_caret = std::clamp<qsizetype>(caret, 0, text.size());
    refresh();
}

void ComposerDraft::moveCaret(qsizetype caret)
{
    m_caret = std::clamp<qsizetype>(caret, 0, m_text.text.size());
    refresh();
}

void ComposerDraft::reset(MentionText text, qsizetype caret)
{
    m_text = std::move(text);
    // -2 puts the caret at the end. -1 is kept and means no trigger, so the list stays closed.
    m_caret = caret == -2 ? m_text.text.size() : std::clamp<qsizetype>(caret, -1, m_text.text.size());
    m_active = 0;
    refresh();
}

void ComposerDraft::replace(qsizetype start, qsizetype end, const QString &replacement, qsizetype caret)
{
    start = std::clamp<qsizetype>(start, 0, m_text.text.size());
    end = std::clamp<qsizetype>(end, start, m_text.text.size());
    const qsizetype delta = replacement.size() - (end - start);
    // A span that only touches [start, end) at a border survives. Example: replacing 3..6 with
    // five characters gives delta 2, so a span at 8..12 moves to 10..14.
    m_text.spans.removeIf([&](const MentionSpan &span) { return span.end > start && span.start < end; });
    for (MentionSpan &span : m_text.spans) {
        if (span.start >= end) {
            span.start += delta;
            span.end += delta;
        }
    }
    m_text.text.replace(start, end - start, replacement);
    m_caret = std::clamp<qsizetype>(caret, 0, m_text.text.size());
    refresh();
}

bool ComposerDraft::applySuggestion(int index)
{
    const std::optional<MentionTrigger> found = trigger();
    if (!found || index < 0 || index >= m_suggestions.size())
        return false;
    const MentionSuggestion item = m_suggestions.at(index);
    const QString mention = u'@' + item.label;
    // For label "Bob" over "hi @bo" the text becomes "hi @Bob " with the caret at 8, past the
    // blank, so the list closes. The span covers 3..7 and leaves out the blank.
    replace(found->start, found->end, mention + u' ', found->start + mention.size() + 1);
    MentionSpan span{item.id, item.kind, item.label, found->start, found->start + mention.size()};
    const auto at = std::upper_bound(m_text.spans.cbegin(), m_text.spans.cend(), span.start,
                                     [](qsizetype start, const MentionSpan &s) { return start < s.start; });
    m_text.spans.insert(at, std::move(span));
    m_active = 0;
    refresh();
    return true;
}

void ComposerDraft::setActiveSuggestion(int index)
{
    if (index >= 0 && index < m_suggestions.size())
        m_active = index;
}

ComposerDraft::KeyResult ComposerDraft::handleKey(int key, Qt::KeyboardModifiers modifiers, bool editor)
{
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (listOpen()) {
        const int count = int(m_suggestions.size());
        switch (key) {
        case Qt::Key_Down:
            // count is at least 1 here. With 3 items, Up from 0 gives (0 + 3 - 1) % 3 = 2.
            m_active = (m_active + 1) % count;
            return KeyResult::Consumed;
        case Qt::Key_Up:
            m_active = (m_active + count - 1) % count;
            return KeyResult::Consumed;
        case Qt::Key_Tab:
            applySuggestion(m_active);
            return KeyResult::Consumed;
        case Qt::Key_Escape:
            // A caret of -1 makes trigger() fail, so refresh empties the list. The next edit or
            // caret move clamps the caret back to 0 or more.
            m_caret = -1;
            m_active = 0;
            refresh();
            return editor ? KeyResult::Cancel : KeyResult::Consumed;
        default:
            if (enter) {
                applySuggestion(m_active);
                return KeyResult::Consumed;
            }
            return KeyResult::Ignored;
        }
    }
    // Shift+Enter is ignored so the field inserts the line break itself.
    if (enter && !(modifiers & Qt::ShiftModifier))
        return KeyResult::Submit;
    if (key == Qt::Key_Escape)
        return editor ? KeyResult::Cancel : KeyResult::Consumed;
    return KeyResult::Ignored;
}

void ComposerDraft::refresh()
{
    const std::optional<MentionTrigger> found = trigger();
    if (!found || !m_directory)
        m_suggestions.clear();
    else
        m_suggestions = m_directory->suggestions(found->query);
    if (m_suggestions.isEmpty())
        m_active = 0;
    else
        m_active = std::min(m_active, int(m_suggestions.size()) - 1);
}
