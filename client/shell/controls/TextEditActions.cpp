/*
 * Builds a text field's context-menu model by reading the target item's echoMode, readOnly,
 * length, selectedText and canPaste properties by name, so any item exposing those names works.
 * setTarget rebuilds the rows without asking the clipboard, and refresh rebuilds them asking it.
 * trigger recomputes availability at call time and then invokes the target's method by name.
 */
#include "controls/TextEditActions.h"

#include "i18n/Localisation.h"

namespace {

// QQuickTextInput::EchoMode::Normal; every other mode hides the text.
constexpr int kEchoNormal = 0;

QString labelKey(TextEditActions::Action action)
{
    switch (action) {
    case TextEditActions::Cut:
        return QStringLiteral("common.cut");
    case TextEditActions::Copy:
        return QStringLiteral("common.copy");
    case TextEditActions::Paste:
        return QStringLiteral("common.paste");
    case TextEditActions::SelectAll:
        return QStringLiteral("common.selectAll");
    }
    // Reached only for a value outside the four enumerators; translate then gets an empty key.
    return {};
}

} // namespace

TextEditActions::TextEditActions(QObject *parent) : QAbstractListModel(parent) {}

int TextEditActions::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant TextEditActions::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects indexes from other models, rows out of range and child indexes.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case ActionRole:
        return entry.action;
    // DisplayRole mirrors LabelRole, so views that use the default role still show the text.
    case Qt::DisplayRole:
    case LabelRole:
        return entry.label;
    case AvailableRole:
        return entry.available;
    }
    return {};
}

QHash<int, QByteArray> TextEditActions::roleNames() const
{
    // QML reads ActionRole under the name "command".
    return {{ActionRole, "command"}, {LabelRole, "label"}, {AvailableRole, "available"}};
}

void TextEditActions::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    m_target = target;
    emit targetChanged();
    // The clipboard is asked only when the menu opens (refresh): on X11 the question is a
    // round trip to the selection's owner, and every field sets its target while it is built.
    beginResetModel();
    m_entries = entriesNow(false);
    endResetModel();
}

bool TextEditActions::masked() const
{
    // Without a target no field counts as masked.
    return m_target && m_target->property("echoMode").toInt() != kEchoNormal;
}

QList<TextEditActions::Entry> TextEditActions::entriesNow(bool askClipboard) const
{
    if (!m_target)
        return {};
    const bool readOnly = m_target->property("readOnly").toBool();
    const int length = int(m_target->property("length").toInt());
    // With length 10, selecting all 10 makes SelectAll unavailable, while selecting 3 leaves it
    // available and enables Cut and Copy.
    const int selected = int(m_target->property("selectedText").toString().size());
    const bool canPaste = askClipboard && m_target->property("canPaste").toBool();
    QList<Entry> entries;
    // A masked field gets only Paste and SelectAll, so row positions differ between modes; the
    // action role, not the row, identifies an entry.
    if (!masked()) {
        entries.append({Cut, i18n::translate(labelKey(Cut)), !readOnly && selected > 0});
        entries.append({Copy, i18n::translate(labelKey(Copy)), selected > 0});
    }
    entries.append({Paste, i18n::translate(labelKey(Paste)), !readOnly && canPaste});
    entries.append({SelectAll, i18n::translate(labelKey(SelectAll)), length > 0 && selected < length});
    return entries;
}

void TextEditActions::refresh()
{
    beginResetModel();
    m_entries = entriesNow();
    endResetModel();
}

void TextEditActions::trigger(Action action)
{
    // Decided on the target's state now, not on what the menu showed when it opened.
    const QList<Entry> entries = entriesNow();
    const auto found =
        std::find_if(entries.begin(), entries.end(), [action](const Entry &e) { return e.action == action; });
    if (found == entries.end() || !found->available)
        return;
    // Indexed by the Action value, so this order must match the enum's Cut, Copy, Paste,
    // SelectAll.
    static const char *const methods[] = {"cut", "copy", "paste", "selectAll"};
    // Reached only with a target, since entriesNow returns no entries without one.
    QMetaObject::invokeMethod(m_target, methods[action]);
}
