#pragma once

#include "HostLog.h"
#include "bridge/HostBridge.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWindow;

inline constexpr auto kTrayActionEvent = "parlora://tray-action";
inline constexpr auto kTraySyncFailed = "Tray menüsü güncellenemedi.";

// Live handles to the tray menu entries that follow the client's session and presence.
class TrayMenuState
{
public:
    QPointer<QMenu> statusMenu;
    QPointer<QAction> signOut;
    QPointer<QAction> online;
    QPointer<QAction> idle;
    QPointer<QAction> dnd;
    QPointer<QAction> offline;

    // Leaves exactly the item of `value` checked; an unknown value logs a warning and
    // counts as "online". False when an entry is gone.
    bool setPresence(const QString &value);
};

// Finds the window labelled "main"; null when there is none.
QWindow *findMainWindow();
// Un-minimises, shows and focuses the main window; each step's failure is ignored.
void showMainWindow();

class Tray : public QObject
{
    Q_OBJECT

public:
    explicit Tray(HostBridge *bridge, QObject *parent = nullptr);
    ~Tray() override;

    // Builds the icon and its menu and registers TrayMenuState. False when the tray
    // cannot be built.
    bool setup(const QIcon &icon, QString *error);

    void handleMenuAction(const QString &id);
    void handlePresenceMenuAction(const QString &value);
    void handleActivated(QSystemTrayIcon::ActivationReason reason);
    BridgeResult syncTrayMenuState(bool isAuthenticated, const QString &presencePreference);

    // The command the client calls whenever its session or presence changes.
    static CommandSpec syncCommand(Tray *tray);

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *icon() const { return m_icon.get(); }
    TrayMenuState *state() const { return m_state.get(); }
    QAction *action(const QString &id) const;

signals:
    void quitRequested(int status);

private:
    struct PendingState
    {
        bool isAuthenticated = false;
        QString presencePreference;
    };

    QPointer<HostBridge> m_bridge;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<TrayMenuState> m_state;
    std::optional<PendingState> m_pending;
};
