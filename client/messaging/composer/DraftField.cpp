/*
 * Wraps a ComposerDraft for QML. Every draft operation runs through change, which refreshes the
 * mention model, runs afterChange and fires only the signals whose values moved. Operations that
 * rewrite the text themselves pass placed as true, so the view moves its cursor.
 */
#include "composer/DraftField.h"

DraftField::DraftField(QObject *parent)
    : QObject(parent), m_mentions(std::make_unique<MentionSuggestionModel>())
{
}

DraftField::~DraftField() = default;

// Any item of that kind counts, so this and hasRoleSuggestions can both be true for one list.
bool DraftField::hasUserSuggestions() const
{
    const QList<MentionSuggestion> &items = m_draft.suggestions();
    return std::any_of(items.cbegin(), items.cend(),
                       [](const MentionSuggestion &item) { return item.kind == MentionKind::User; });
}

bool DraftField::hasRoleSuggestions() const
{
    const QList<MentionSuggestion> &items = m_draft.suggestions();
    return std::any_of(items.cbegin(), items.cend(),
                       [](const MentionSuggestion &item) { return item.kind == MentionKind::Role; });
}

void DraftField::setDirectory(std::shared_ptr<const MentionDirectory> directory)
{
    change([&] { m_draft.setDirectory(std::move(directory)); }, false);
}

void DraftField::edit(const QString &text, int caret)
{
    // A report that already matches the draft does nothing, so no signals fire.
    if (text == m_draft.text() && caret == m_draft.caret())
        return;
    change([&] { m_draft.edit(text, caret); }, false);
}

void DraftField::moveCaret(int caret)
{
    if (caret == m_draft.caret())
        return;
    change([&] { m_draft.moveCaret(caret); }, false);
}

bool DraftField::handleKey(int key, int modifiers)
{
    ComposerDraft::KeyResult result = ComposerDraft::KeyResult::Ignored;
    const QString before = m_draft.text();
    change([&] { result = m_draft.handleKey(key, Qt::KeyboardModifiers(modifiers), isEditor()); }, false);
    // Tab or Enter can apply a suggestion and rewrite the text while change ran with placed false,
    // so caretPlaced is sent here.
    if (m_draft.text() != before)
        emit caretPlaced();
    switch (result) {
    case ComposerDraft::KeyResult::Submit:
        submit();
        return true;
    case ComposerDraft::KeyResult::Cancel:
        cancel();
        return true;
    case ComposerDraft::KeyResult::Consumed:
        return true;
    case ComposerDraft::KeyResult::Ignored:
        return false;
    }
    return false;
}

void DraftField::applySuggestion(int index)
{
    change([&] { m_draft.applySuggestion(index); }, true);
    emit focusRequested();
}

// The default caret of reset puts the caret at the end of the new text.
void DraftField::resetDraft(MentionText text)
{
    change([&] { m_draft.reset(std::move(text)); }, true);
}
