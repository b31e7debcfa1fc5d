#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QDBusServiceWatcher;

// Follows whether the desktop shows tray icons. Without a tray, hiding the window
// would leave a process nobody can reach, so the host quits on close instead and
// shows the window despite "--hidden".
//
// Qt answers the question (QSystemTrayIcon::isSystemTrayAvailable) but announces no
// change, so the answer is read again whenever what decides it changes: the
// StatusNotifier watcher on the session bus (behind Qt's D-Bus tray) registering or
// going away, and on X11 the owner of the _NET_SYSTEM_TRAY_S<screen> selection
// (behind Qt's XEmbed tray), read with one round trip every two seconds.
class TrayAvailability : public QObject
{
    Q_OBJECT

public:
    using Probe = std::function<bool()>;

    // The desktop's tray.
    explicit TrayAvailability(QObject *parent = nullptr);
    // A given answer, for hosts run without a desktop (offscreen tests).
    explicit TrayAvailability(Probe probe, QObject *parent = nullptr);
    ~TrayAvailability() override;

    bool available() const { return m_available; }
    // Reads the answer again; emits availableChanged when it differs.
    void recheck();

signals:
    void availableChanged(bool available);

private:
    void watchDesktop();
    void pollSelectionOwner();

    Probe m_probe;
    bool m_available = false;
    std::unique_ptr<QDBusServiceWatcher> m_statusNotifierWatcher;
    QTimer m_selectionPoll;
    quint32 m_selectionAtom = 0;
    quint32 m_selectionOwner = 0;
    bool m_settling = false;
};
