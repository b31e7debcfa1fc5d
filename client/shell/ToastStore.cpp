/*
 * A list model of short-lived notices: add() appends a row and schedules its removal on the
 * injected clock after kLifetimeMs, remove() cancels that timer and drops the row, and m_timers
 * maps each listed toast's id to its timer.
 */
#include "shell/ToastStore.h"

#include <QRandomGenerator>

namespace {

QString randomBase36()
{
    quint64 value = QRandomGenerator::global()->generate64();
    // A 64-bit value in base 36 gives up to 13 lowercase characters.
    return QString::number(value, 36);
}

} // namespace

ToastStore::ToastStore(Clock *clock, QObject *parent) : QAbstractListModel(parent), m_clock(clock) {}

ToastStore::~ToastStore()
{
    // Pending timers are cancelled so none fires into a destroyed store.
    for (quint64 timer : std::as_const(m_timers))
        m_clock->cancel(timer);
}

int ToastStore::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_toasts.size());
}

QVariant ToastStore::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Toast &toast = m_toasts.at(index.row());
    switch (role) {
    case IdRole:
        return toast.id;
    case Qt::DisplayRole:
    case MessageRole:
        return toast.message;
    case KindRole:
        return toast.kind;
    case IconRole:
        return iconText(toast.kind);
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastStore::roleNames() const
{
    return {{IdRole, "toastId"}, {MessageRole, "message"}, {KindRole, "kind"}, {IconRole, "icon"}};
}

QString ToastStore::iconText(Kind kind)
{
    switch (kind) {
    case Success:
        return QStringLiteral("OK");
    case Error:
        return QStringLiteral("!");
    case Info:
        break;
    }
    return QStringLiteral("i");
}

QString ToastStore::add(const QString &message, Kind kind)
{
    QString id;
    do {
        id = randomBase36();
    } while (m_timers.contains(id));
    // Any kind value other than Success and Error is stored as Info.
    const Kind normalized = (kind == Success || kind == Error) ? kind : Info;
    const int row = int(m_toasts.size());
    beginInsertRows({}, row, row);
    m_toasts.append(Toast{id, message, normalized});
    endInsertRows();
    m_timers.insert(id, m_clock->schedule(kLifetimeMs, this, [this, id] {
        // The entry is dropped before remove() so it does not cancel the timer that is firing.
        m_timers.remove(id);
        remove(id);
    }));
    emit countChanged();
    return id;
}

void ToastStore::remove(const QString &id)
{
    if (const auto timer = m_timers.find(id); timer != m_timers.end()) {
        m_clock->cancel(*timer);
        m_timers.remove(id);
    }
    // An unknown or already removed id changes nothing and emits no countChanged.
    for (int row = 0; row < m_toasts.size(); ++row) {
        if (m_toasts.at(row).id == id) {
            beginRemoveRows({}, row, row);
            m_toasts.removeAt(row);
            endRemoveRows();
            emit countChanged();
            return;
        }
    }
}
