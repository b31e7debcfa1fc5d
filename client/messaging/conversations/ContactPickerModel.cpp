/*
 * Holds the group picker's contacts, sorted by display name in locale order, plus the picked user
 * ids in the order they were picked. setContacts resets everything, the picks included, while
 * toggle flips one pick and refreshes only that row's PickedRole.
 */
#include "conversations/ContactPickerModel.h"

#include "i18n/LocaleFormat.h"

#include <algorithm>

void ContactPickerModel::setContacts(QList<DirectContact> contacts)
{
    // stable_sort keeps the given order among equal names.
    std::stable_sort(contacts.begin(), contacts.end(), [](const DirectContact &a, const DirectContact &b) {
        return i18n::compareText(a.displayName, b.displayName) < 0;
    });
    beginResetModel();
    m_contacts = std::move(contacts);
    // Picks are cleared together with the list, so they can only name contacts of the current
    // list.
    m_picked.clear();
    endResetModel();
    emit countChanged();
    emit pickedChanged();
}

void ContactPickerModel::toggle(const QString &userId)
{
    const auto it = std::find_if(m_contacts.cbegin(), m_contacts.cend(),
                                 [&userId](const DirectContact &c) { return c.userId == userId; });
    // Unknown ids are ignored, so every pick names a listed contact.
    if (it == m_contacts.cend())
        return;
    // removeOne returns false when the id was not picked; it is then appended at the end, which
    // keeps the pick order.
    if (!m_picked.removeOne(userId))
        m_picked.append(userId);
    const int row = int(it - m_contacts.cbegin());
    emit dataChanged(index(row), index(row), {PickedRole});
    emit pickedChanged();
}

int ContactPickerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_contacts.size());
}

QVariant ContactPickerModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DirectContact &c = m_contacts.at(index.row());
    switch (role) {
    case UserIdRole:
        return c.userId;
    case DisplayNameRole:
        return c.displayName;
    case UsernameRole:
        return u'@' + c.username;
    case AvatarUrlRole:
        // Without an avatar an invalid QVariant is returned, which QML sees as undefined.
        return c.avatarUrl ? QVariant(*c.avatarUrl) : QVariant();
    case AvatarLetterRole:
        // The letter comes from the trimmed name, so leading spaces do not give a blank letter.
        return c.displayName.trimmed().left(1).toUpper();
    case SharedServerLabelRole:
        return c.sharedServerLabel();
    case PickedRole:
        // contains is linear in the number of picks.
        return m_picked.contains(c.userId);
    default:
        return {};
    }
}

QHash<int, QByteArray> ContactPickerModel::roleNames() const
{
    return {{UserIdRole, "userId"},
            {DisplayNameRole, "displayName"},
            {UsernameRole, "username"},
            {AvatarUrlRole, "avatarUrl"},
            {AvatarLetterRole, "avatarLetter"},
            {SharedServerLabelRole, "sharedServerLabel"},
            {PickedRole, "picked"}};
}
