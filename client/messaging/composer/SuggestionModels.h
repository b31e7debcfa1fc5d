#pragma once

#include "composer/MentionDirectory.h"
#include "composer/SlashCommands.h"

#include <QAbstractListModel>

#include <QtQml/qqmlregistration.h>
#include <algorithm>

// A suggestion list that follows a new list row by row: rows that stay are changed in place,
// the rest inserted or removed at the end, so the popover keeps its delegates.
class SuggestionListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

protected:
    template <typename Item>
    void replaceItems(QList<Item> &current, int &currentActive, const QList<Item> &items, int active)
    {
        if (items == current && active == currentActive)
            return;
        const qsizetype oldCount = current.size();
        const int common = int(std::min(oldCount, items.size()));
        if (items.size() > oldCount) {
            beginInsertRows({}, int(oldCount), int(items.size()) - 1);
            current = items;
            currentActive = active;
            endInsertRows();
        } else if (items.size() < oldCount) {
            beginRemoveRows({}, int(items.size()), int(oldCount) - 1);
            current = items;
            currentActive = active;
            endRemoveRows();
        } else {
            current = items;
            currentActive = active;
        }
        if (common > 0)
            emit dataChanged(index(0), index(common - 1));
    }
};

// The mention list of a draft as the popover shows it: users then roles, each row with its
// section ("users" / "roles"), whether it starts its section and whether it is the active one.
class MentionSuggestionModel : public SuggestionListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a draft field")

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        KindRole, // "user" / "role"
        SectionRole,
        LabelRole,
        SecondaryLabelRole,
        AvatarUrlRole,
        ColorRole,
        StatusRole,
        ActiveRole,
        SectionStartRole // the first row of its section (the view puts the title above it)
    };
    Q_ENUM(Role)

    using SuggestionListModel::SuggestionListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setItems(const QList<MentionSuggestion> &items, int active);

private:
    QList<MentionSuggestion> m_items;
    int m_active = 0;
};

// The slash list of the composer.
class CommandSuggestionModel : public SuggestionListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the composer")

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        NameRole,
        BotNameRole,
        BotAvatarUrlRole,
        InitialRole,
        SyntaxRole,
        DescriptionRole,
        ActiveRole
    };
    Q_ENUM(Role)

    using SuggestionListModel::SuggestionListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setItems(const QList<ServerCommand> &items, int active);

private:
    QList<ServerCommand> m_items;
    int m_active = 0;
};
