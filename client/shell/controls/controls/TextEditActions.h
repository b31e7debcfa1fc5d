#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The entries of a text field's context menu (cut, copy, paste, select all) with their
// labels in the current language and whether each applies now. A masked field (a
// password) offers neither cut nor copy: its text never leaves it.
class TextEditActions : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    enum Action
    {
        Cut,
        Copy,
        Paste,
        SelectAll
    };
    Q_ENUM(Action)

    enum Role
    {
        ActionRole = Qt::UserRole + 1,
        LabelRole,
        AvailableRole
    };
    Q_ENUM(Role)

    explicit TextEditActions(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);

    // Re-reads the target (mode, selection, clipboard) and the labels; call it when
    // the menu opens.
    Q_INVOKABLE void refresh();
    // Runs one entry on the target; entries that do not apply now do nothing.
    Q_INVOKABLE void trigger(TextEditActions::Action action);

    bool masked() const;

signals:
    void targetChanged();

private:
    struct Entry
    {
        Action action;
        QString label;
        bool available;
    };
    // Paste applies only when `askClipboard` is set and the clipboard holds text.
    QList<Entry> entriesNow(bool askClipboard = true) const;

    QPointer<QQuickItem> m_target;
    QList<Entry> m_entries;
};
