/*
 * Tracks whether a system tray exists by asking a probe, by default Qt's own check. The desktop
 * constructor adds two triggers: a D-Bus watcher on the StatusNotifier service, and on X11 a
 * two-second poll of the tray selection's owner through TraySelection. Both lead into recheck,
 * which stores the new answer and emits availableChanged only when it differs from the stored one.
 */
#include "tray/TrayAvailability.h"

#include "HostLog.h"
#include "tray/TraySelection.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

namespace {

constexpr int kSelectionPollMs = 2000;

} // namespace

TrayAvailability::TrayAvailability(QObject *parent)
    : TrayAvailability(&QSystemTrayIcon::isSystemTrayAvailable, parent)
{
    // Only the desktop constructor watches; one built with its own probe never asks again unless
    // recheck is called.
    watchDesktop();
}

TrayAvailability::TrayAvailability(Probe probe, QObject *parent) : QObject(parent), m_probe(std::move(probe))
{
    m_available = m_probe();
    qCInfo(lcAppLib) << (m_available ? "a system tray is available" : "no system tray is available");
}

TrayAvailability::~TrayAvailability() = default;

void TrayAvailability::recheck()
{
    const bool available = m_probe();
    if (available == m_available)
        return;
    m_available = available;
    qCInfo(lcAppLib) << (available ? "a system tray is available" : "no system tray is available");
    emit availableChanged(available);
}

void TrayAvailability::watchDesktop()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        m_statusNotifierWatcher = std::make_unique<QDBusServiceWatcher>(
            QStringLiteral("org.kde.StatusNotifierWatcher"), bus, QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_statusNotifierWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                &TrayAvailability::recheck);
    }

    m_selectionAtom = TraySelection::atom();
    // Zero means there is no X11 connection, so no poll is started.
    if (m_selectionAtom == 0)
        return;
    m_selectionOwner = TraySelection::owner(m_selectionAtom);
    m_selectionPoll.setTimerType(Qt::VeryCoarseTimer);
    m_selectionPoll.setInterval(kSelectionPollMs);
    connect(&m_selectionPoll, &QTimer::timeout, this, &TrayAvailability::pollSelectionOwner);
    m_selectionPoll.start();
}

void TrayAvailability::pollSelectionOwner()
{
    const quint32 owner = TraySelection::owner(m_selectionAtom);
    if (owner != m_selectionOwner) {
        m_selectionOwner = owner;
        // Qt learns of a tray that went away from its destroy notice, which may not
        // have been handled yet: read once more on the next round.
        m_settling = true;
        recheck();
    } else if (m_settling) {
        m_settling = false;
        recheck();
    }
}
