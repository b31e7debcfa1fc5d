#pragma once

#include "composer/MentionDirectory.h"
#include "composer/SlashCommands.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// The mention list of a draft as the popover shows it: users then roles, each row with its
// section ("users" / "roles"), whether it starts its section and whether it is the active one.
class MentionSuggestionModel : public QAbstractListModel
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

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Row by row: rows that stay are changed in place, the rest inserted or removed at the end.
    void setItems(const QList<MentionSuggestion> &items, int active);

private:
    QList<MentionSuggestion> m_items;
    int m_active = 0;
};

// The slash list of the composer.
class CommandSuggestionModel : public QAbstractListModel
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

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setItems(const QList<ServerCommand> &items, int active);

private:
    QList<ServerCommand> m_items;
    int m_active = 0;
};
