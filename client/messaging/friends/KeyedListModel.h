#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// A list of rows for a view, each a map from role name to value, identified by the value of
// its first role. setRows() brings the list to the given rows with the smallest set of
// removals, moves, insertions and changes it can find in one pass, so that views keep their
// delegates (and their busy buttons and focus) across refreshes.
class KeyedListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the stores that fill it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // `roles`: the role names; the first one holds each row's key.
    explicit KeyedListModel(QList<QByteArray> roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<QVariantMap> &rows() const { return m_rows; }
    // The row with that key, or an empty map.
    Q_INVOKABLE QVariantMap get(const QString &key) const;

    void setRows(const QList<QVariantMap> &rows);
    // Changes the given roles of the row with that key; false when no row has it.
    bool updateRow(const QString &key, const QVariantMap &values);

signals:
    void countChanged();

private:
    QString keyOf(const QVariantMap &row) const { return row.value(m_keyRole).toString(); }
    qsizetype indexOf(const QString &key, qsizetype from = 0) const;

    QList<QByteArray> m_roleNames;
    QString m_keyRole;
    QList<QVariantMap> m_rows;
};
