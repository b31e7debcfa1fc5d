/*
 * Exposes the mention and command suggestion lists to QML as flat list models. Each setItems
 * passes its new list and active row to the shared replaceItems, which turns the change into
 * inserts or removals at the tail plus one dataChanged over the rows both lists share. data maps
 * each role to one field of the item, while the active and section-start roles are computed from
 * the row.
 */
#include "composer/SuggestionModels.h"

int MentionSuggestionModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent never has children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant MentionSuggestionModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects invalid and out-of-range indexes before m_items.at is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MentionSuggestion &item = m_items.at(index.row());
    const bool user = item.kind == MentionKind::User;
    switch (role) {
    case IdRole:
        return item.id;
    case KindRole:
        return user ? QStringLiteral("user") : QStringLiteral("role");
    case SectionRole:
        return user ? QStringLiteral("users") : QStringLiteral("roles");
    case Qt::DisplayRole:
    case LabelRole:
        return item.label;
    case SecondaryLabelRole:
        return item.secondaryLabel;
    case AvatarUrlRole:
        return item.avatarUrl;
    case ColorRole:
        return item.colorHex;
    case StatusRole:
        // The status reaches QML in its wire form through toWire.
        return toWire(item.status);
    case ActiveRole:
        return index.row() == m_active;
    case SectionStartRole:
        // A row starts its section when it is the first row or the previous row has another kind;
        // with 3 users followed by 2 roles, rows 0 and 3 start sections.
        return index.row() == 0 || m_items.at(index.row() - 1).kind != item.kind;
    default:
        return {};
    }
}

QHash<int, QByteArray> MentionSuggestionModel::roleNames() const
{
    // IdRole is exposed as "itemId" here, whereas the command model exposes it as "commandId".
    return {{IdRole, "itemId"},
            {KindRole, "kind"},
            {SectionRole, "section"},
            {LabelRole, "label"},
            {SecondaryLabelRole, "secondaryLabel"},
            {AvatarUrlRole, "avatarUrl"},
            {ColorRole, "colorHex"},
            {StatusRole, "status"},
            {ActiveRole, "active"},
            {SectionStartRole, "sectionStart"}};
}

void MentionSuggestionModel::setItems(const QList<MentionSuggestion> &items, int active)
{
    replaceItems(m_items, m_active, items, active);
}

int CommandSuggestionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant CommandSuggestionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ServerCommand &item = m_items.at(index.row());
    switch (role) {
    case IdRole:
        return item.id;
    case Qt::DisplayRole:
    case NameRole:
        return item.name;
    case BotNameRole:
        return item.botDisplayName;
    case BotAvatarUrlRole:
        return item.botAvatarUrl;
    case InitialRole:
        // The upper-cased first letter of the name; an empty name gives an empty string.
        return item.name.left(1).toUpper();
    case SyntaxRole:
        // The syntax is rebuilt from the options on every call.
        return item.syntax();
    case DescriptionRole:
        return item.description;
    case ActiveRole:
        return index.row() == m_active;
    default:
        return {};
    }
}

QHash<int, QByteArray> CommandSuggestionModel::roleNames() const
{
    return {{IdRole, "commandId"},
            {NameRole, "name"},
            {BotNameRole, "botName"},
            {BotAvatarUrlRole, "botAvatarUrl"},
            {InitialRole, "initial"},
            {SyntaxRole, "syntax"},
            {DescriptionRole, "description"},
            {ActiveRole, "active"}};
}

void CommandSuggestionModel::setItems(const QList<ServerCommand> &items, int active)
{
    replaceItems(m_items, m_active, items, active);
}
