/*
 * Keeps a list of QVariantMap rows for Qt views, where a row's key is the string value of the
 * first role name given to the constructor. Role numbers start at Qt::UserRole and follow the
 * order of the role names, and data() maps a role back to the row's map entry. setRows()
 * reconciles the current rows with a new list by key. It removes missing rows in blocks, then
 * walks the new list moving, inserting or updating rows in place, so views get fine-grained
 * signals instead of a reset. updateRow() changes single values of one row found by key.
 */
#include "friends/KeyedListModel.h"

#include <QSet>

// m_keyRole can read m_roleNames after the move because m_roleNames is declared before m_keyRole
// and is therefore initialised first.
KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), m_roleNames(std::move(roles)),
      m_keyRole(QString::fromLatin1(m_roleNames.value(0)))
{
}

int KeyedListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const
{
    // Roles are numbered from Qt::UserRole, so Qt::UserRole + 2 reads the third role name;
    // anything below or past the list gives an invalid QVariant.
    const int column = role - Qt::UserRole;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || column < 0 || column >= m_roleNames.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roleNames.at(column)));
}

QHash<int, QByteArray> KeyedListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roleNames.size(); ++i)
        names.insert(Qt::UserRole + i, m_roleNames.at(i));
    return names;
}

QVariantMap KeyedListModel::get(const QString &key) const
{
    const qsizetype at = indexOf(key);
    return at < 0 ? QVariantMap() : m_rows.at(at);
}

qsizetype KeyedListModel::indexOf(const QString &key, qsizetype from) const
{
    // A linear scan by key where the first match wins, so with duplicate keys the later rows are
    // never found from the start.
    for (qsizetype i = from; i < m_rows.size(); ++i) {
        if (keyOf(m_rows.at(i)) == key)
            return i;
    }
    return -1;
}

void KeyedListModel::setRows(const QList<QVariantMap> &rows)
{
    // Taken first so that countChanged fires only when the size really differs at the end.
    const int before = count();
    if (m_rows.isEmpty() || rows.isEmpty()) {
        // Filling an empty list or emptying one: a single change.
        if (!m_rows.isEmpty()) {
            beginRemoveRows({}, 0, before - 1);
            m_rows.clear();
            endRemoveRows();
        } else if (!rows.isEmpty()) {
            beginInsertRows({}, 0, int(rows.size()) - 1);
            m_rows = rows;
            endInsertRows();
        }
        if (count() != before)
            emit countChanged();
        return;
    }
    QSet<QString> wanted;
    wanted.reserve(rows.size());
    for (const QVariantMap &row : rows)
        wanted.insert(keyOf(row));

    // Rows that go, from the bottom so that earlier indexes stay valid.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (wanted.contains(keyOf(m_rows.at(i))))
            continue;
        qsizetype first = i;
        // Extends the run upward over consecutive unwanted rows so that one removal covers the
        // block; e.g. with rows 3, 4 and 5 unwanted, i starts at 5, first falls to 3 and rows 3 to
        // 5 go at once.
        while (first > 0 && !wanted.contains(keyOf(m_rows.at(first - 1))))
            --first;
        beginRemoveRows({}, int(first), int(i));
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        // The loop's decrement then continues at first - 1, the row just above the removed block.
        i = first;
    }

    // Then row by row: keep, move up from further down, or insert.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantMap &row = rows.at(i);
        const QString key = keyOf(row);
        // After the removals every remaining row is wanted, so a mismatch here means the key sits
        // further down or is new.
        if (i < m_rows.size() && keyOf(m_rows.at(i)) == key) {
            if (m_rows.at(i) != row) {
                m_rows[i] = row;
                emit dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        const qsizetype at = indexOf(key, i + 1);
        if (at >= 0) {
            // at is always greater than i here, so the destination lies outside [at, at + 1] as
            // beginMoveRows requires.
            beginMoveRows({}, int(at), int(at), {}, int(i));
            m_rows.move(at, i);
            endMoveRows();
            if (m_rows.at(i) != row) {
                m_rows[i] = row;
                emit dataChanged(index(int(i)), index(int(i)));
            }
        } else {
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, row);
            endInsertRows();
        }
    }
    if (count() != before)
        emit countChanged();
}

bool KeyedListModel::updateRow(const QString &key, const QVariantMap &values)
{
    const qsizetype at = indexOf(key);
    if (at < 0)
        return false;
    QVariantMap &row = m_rows[at];
    bool changed = false;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Only differing values are written and dataChanged fires at most once; the result is true
        // whenever the key exists, even when nothing changed.
        if (row.value(it.key()) != it.value()) {
            row.insert(it.key(), it.value());
            changed = true;
        }
    }
    if (changed)
        emit dataChanged(index(int(at)), index(int(at)));
    return true;
}
