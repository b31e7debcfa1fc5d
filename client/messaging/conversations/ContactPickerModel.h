#pragma once

#include "conversations/DirectContact.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The people of the group picker, sorted by name, each with a check box; picks are kept in
// the order they were made.
class ContactPickerModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the conversations module")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int pickedCount READ pickedCount NOTIFY pickedChanged)

public:
    enum Role
    {
        UserIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        UsernameRole,
        AvatarUrlRole,
        AvatarLetterRole,
        SharedServerLabelRole,
        PickedRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    // Replaces the people (sorted here) and clears the picks.
    void setContacts(QList<DirectContact> contacts);
    int count() const { return int(m_contacts.size()); }
    int pickedCount() const { return int(m_picked.size()); }
    QStringList picked() const { return m_picked; }
    Q_INVOKABLE void toggle(const QString &userId);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void pickedChanged();

private:
    QList<DirectContact> m_contacts;
    QStringList m_picked;
};
