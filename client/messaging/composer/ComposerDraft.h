#pragma once

#include "composer/MentionDirectory.h"
#include "mentions/MentionTokens.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The "@" being typed before the caret: from the "@" (`start`) to the caret, and the
// characters after the "@".
struct MentionTrigger
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString query;
    bool operator==(const MentionTrigger &) const = default;
};

// The trigger of `text` with the caret at `caret` (-1: none): an "@" at the start or after
// white space, "(", "[" or "{", followed up to the caret by neither white space nor "@".
std::optional<MentionTrigger> mentionTrigger(const QString &text, qsizetype caret);

// A text being written with mentions in it: the text the user sees, the mention spans,
// the caret and the mention list with its active item. The composer and the in-place
// editor each hold one; every rule of editing mentions lives here.
class ComposerDraft
{
public:
    enum class KeyResult
    {
        Ignored,  // the text field handles the key itself
        Consumed, // the draft handled it (the list moved, an item was applied, the list closed)
        Submit,   // send, or save the edit
        Cancel    // Escape while the list is closed
    };

    const QString &text() const { return m_text.text; }
    const QList<MentionSpan> &spans() const { return m_text.spans; }
    qsizetype caret() const { return m_caret; }
    int activeSuggestion() const { return m_active; }
    const QList<MentionSuggestion> &suggestions() const { return m_suggestions; }
    // Open when a trigger exists and the list has items.
    bool listOpen() const { return !m_suggestions.isEmpty(); }
    std::optional<MentionTrigger> trigger() const { return mentionTrigger(m_text.text, m_caret); }
    // The content to send: the spans as tokens.
    QString encoded() const { return encodeMentions(m_text.text, m_text.spans); }

    // Who can be mentioned; the list follows at once.
    void setDirectory(std::shared_ptr<const MentionDirectory> directory);
    const MentionDirectory *directory() const { return m_directory.get(); }

    // The user changed the text: spans follow the edit, the caret moves.
    void edit(const QString &text, qsizetype caret);
    void moveCaret(qsizetype caret);
    // Replaces the whole draft (a rebuild from content, or clearing it).
    void reset(MentionText text = {}, qsizetype caret = -2);
    // Replaces [start, end) with `replacement`: spans inside it go, spans after it move.
    void replace(qsizetype start, qsizetype end, const QString &replacement, qsizetype caret);

    // Puts "@" + label and a blank over the trigger and a span over the mention.
    bool applySuggestion(int index);
    void setActiveSuggestion(int index);

    // The keys of the text field while the mention list is open or closed.
    KeyResult handleKey(int key, Qt::KeyboardModifiers modifiers, bool editor);

private:
    void refresh();

    MentionText m_text;
    qsizetype m_caret = 0;
    int m_active = 0;
    QList<MentionSuggestion> m_suggestions;
    std::shared_ptr<const MentionDirectory> m_directory;
};
