#pragma once

#include "composer/ComposerDraft.h"
#include "composer/SuggestionModels.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// A text field with mentions as QML sees it: the draft's text and caret, the mention
// list as a model, and the keys. The composer and the in-place editor build on it; the
// view reports each edit and caret move, and puts the caret where `caretPlaced` says
// after the draft changed the text itself.
class DraftField : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Base of the composer and the editor")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(int caret READ caret NOTIFY caretChanged)
    Q_PROPERTY(bool mentionListOpen READ mentionListOpen NOTIFY mentionListChanged)
    Q_PROPERTY(int activeSuggestion READ activeSuggestion NOTIFY mentionListChanged)
    Q_PROPERTY(bool hasUserSuggestions READ hasUserSuggestions NOTIFY mentionListChanged)
    Q_PROPERTY(bool hasRoleSuggestions READ hasRoleSuggestions NOTIFY mentionListChanged)
    Q_PROPERTY(MentionSuggestionModel *mentions READ mentions CONSTANT)

public:
    explicit DraftField(QObject *parent = nullptr);
    ~DraftField() override;

    QString text() const { return m_draft.text(); }
    int caret() const { return int(m_draft.caret()); }
    bool mentionListOpen() const { return m_draft.listOpen(); }
    int activeSuggestion() const { return m_draft.activeSuggestion(); }
    bool hasUserSuggestions() const;
    bool hasRoleSuggestions() const;
    MentionSuggestionModel *mentions() const { return m_mentions.get(); }
    const ComposerDraft &draft() const { return m_draft; }

    void setDirectory(std::shared_ptr<const MentionDirectory> directory);

    // The view's text changed (typing, pasting, deleting) / its cursor moved.
    Q_INVOKABLE virtual void edit(const QString &text, int caret);
    Q_INVOKABLE void moveCaret(int caret);
    // A key press in the field; true when it was handled here (the field must ignore it).
    Q_INVOKABLE virtual bool handleKey(int key, int modifiers);
    // A press on a mention item; the focus stays in the field.
    Q_INVOKABLE void applySuggestion(int index);

signals:
    void textChanged();
    void caretChanged();
    void mentionListChanged();
    // The draft changed the text itself: the view shows `text` and puts its cursor at `caret`.
    void caretPlaced();
    // The text field should take the focus on the next frame.
    void focusRequested();

protected:
    // Enter without Shift while no list takes it; Escape with the list closed.
    virtual void submit() {}
    // Escape with the mention list open also cancels in the editor.
    virtual bool isEditor() const { return false; }
    virtual void cancel() {}
    // Replaces the whole draft (rebuild or clear); the view follows.
    void resetDraft(MentionText text = {});
    // Runs an operation on the draft and announces what changed; `placed`: the draft
    // changed the text itself, so the view must follow.
    template <typename Operation> void change(Operation operation, bool placed);
    // After every change of text or caret (the composer's slash list follows it).
    virtual void afterChange() {}
    ComposerDraft m_draft;

private:
    std::unique_ptr<MentionSuggestionModel> m_mentions;
};

template <typename Operation> void DraftField::change(Operation operation, bool placed)
{
    const QString before = m_draft.text();
    const qsizetype caretBefore = m_draft.caret();
    const bool openBefore = m_draft.listOpen();
    const int activeBefore = m_draft.activeSuggestion();
    operation();
    m_mentions->setItems(m_draft.suggestions(), m_draft.activeSuggestion());
    afterChange();
    if (m_draft.text() != before)
        emit textChanged();
    if (m_draft.caret() != caretBefore)
        emit caretChanged();
    if (m_draft.listOpen() != openBefore || m_draft.activeSuggestion() != activeBefore || m_draft.listOpen())
        emit mentionListChanged();
    if (placed)
        emit caretPlaced();
}
