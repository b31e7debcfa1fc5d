/*
 * Exposes the client's transient messages to QML as a list model whose rows carry an id, the
 * message, its kind and an icon role. add and its three shorthands return the new toast's id,
 * which remove takes back. The toasts live in m_toasts, and m_timers keeps a quint64 value per
 * toast id next to the injected Clock, which is the system clock unless a caller passes another.
 * count mirrors the list size, and countChanged is its notify signal.
 */
#pragma once

#include "support/Clock.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// Every success, error and information message the client shows. Each toast leaves
// 4000 ms after it was added; there is no limit and no merging of equal messages.
class ToastStore : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr qint64 kLifetimeMs = 4000;

    enum Kind
    {
        Info,
        Success,
        Error
    };
    Q_ENUM(Kind)

    enum Role
    {
        // Starting after Qt::UserRole keeps these roles apart from Qt's built-in ones; the rest
        // follow on consecutively, so MessageRole is UserRole + 2.
        IdRole = Qt::UserRole + 1,
        MessageRole,
        KindRole,
        IconRole
    };
    Q_ENUM(Role)

    struct Toast
    {
        QString id;
        QString message;
        Kind kind = Info;
    };

    // The clock is kept in m_clock; a caller such as a test can pass its own in place of
    // Clock::system().
    explicit ToastStore(Clock *clock = Clock::system(), QObject *parent = nullptr);
    ~ToastStore() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Returns the new toast's id; passing that id to remove takes the toast away before its
    // lifetime ends.
    Q_INVOKABLE QString add(const QString &message, ToastStore::Kind kind = Info);
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE QString success(const QString &message) { return add(message, Success); }
    Q_INVOKABLE QString error(const QString &message) { return add(message, Error); }
    Q_INVOKABLE QString info(const QString &message) { return add(message, Info); }

    // A reference into the model's own list, so it reflects every later add or remove.
    const QList<Toast> &toasts() const { return m_toasts; }
    int count() const { return int(m_toasts.size()); }
    static QString iconText(Kind kind);

signals:
    void countChanged();

private:
    Clock *m_clock;
    QList<Toast> m_toasts;
    // Keyed by toast id with a quint64 value per id, held apart from Toast so the row struct
    // carries only what the roles expose.
    QHash<QString, quint64> m_timers;
};
