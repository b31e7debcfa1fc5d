/*
 * Builds the system tray icon and its context menu, and handles what the user does with them. Each
 * menu action carries an id as its object name and reports it to handleMenuAction. That method
 * shows the main window, asks to quit, or sends a tray action event through the bridge.
 * TrayMenuState keeps guarded pointers to the status submenu, the sign-out item and the four
 * presence items. syncTrayMenuState, which is reached through the sync_tray_menu_state command,
 * enables those items and checks the chosen presence. A call that arrives before setup is kept in
 * m_pending and applied by setup.
 */
#include "tray/Tray.h"

#include <QAction>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMenu>
#include <QWindow>

namespace {

struct MenuEntry
{
    const char *id;
    const char *label;
};

// The part of each id after "presence_" is the value that handleMenuAction passes on and that
// setPresence accepts.
constexpr MenuEntry kPresenceEntries[] = {
    {"presence_online", "Çevrim içi"},
    {"presence_idle", "Dışarıda"},
    {"presence_dnd", "Meşgul"},
    {"presence_offline", "Çevrim dışı"},
};

} // namespace

// An unknown value is logged and falls back to online; for example, "away" checks online. The
// method returns false when any of the four items has been destroyed, and items before that one
// may already have been updated.
bool TrayMenuState::setPresence(const QString &value)
{
    QPointer<QAction> chosen;
    if (value == QLatin1String("online"))
        chosen = online;
    else if (value == QLatin1String("idle"))
        chosen = idle;
    else if (value == QLatin1String("dnd"))
        chosen = dnd;
    else if (value == QLatin1String("offline"))
        chosen = offline;
    else {
        qCWarning(lcAppLib).noquote()
            << QStringLiteral("unknown presence preference received: \"%1\"").arg(value);
        chosen = online;
    }
    // The checkmarks are kept exclusive by this loop: exactly the chosen item is checked.
    for (const QPointer<QAction> &item : {online, idle, dnd, offline}) {
        if (!item)
            return false;
        item->setChecked(item == chosen);
    }
    return true;
}

// The first top-level window whose object name is "main" is returned, or nullptr when there is
// none.
QWindow *findMainWindow()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName() == QLatin1String("main"))
            return window;
    }
    return nullptr;
}

void showMainWindow()
{
    QWindow *window = findMainWindow();
    if (!window)
        return;
    // Only the minimized flag is cleared, so a maximized or full-screen state is kept.
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->requestActivate();
}

Tray::Tray(HostBridge *bridge, QObject *parent) : QObject(parent), m_bridge(bridge) {}

Tray::~Tray() = default;

// error may be null; it is written only on failure.
bool Tray::setup(const QIcon &icon, QString *error)
{
    if (icon.isNull()) {
        if (error)
            *error = QStringLiteral("the tray icon image is missing");
        return false;
    }
    m_menu = std::make_unique<QMenu>();
    auto addItem = [this](QMenu *menu, const QString &id, const QString &label) {
        QAction *action = menu->addAction(label);
        action->setObjectName(id);
        connect(action, &QAction::triggered, this, [this, id] { handleMenuAction(id); });
        return action;
    };

    addItem(m_menu.get(), QStringLiteral("show"), QStringLiteral("Parlora'i Göster"));
    QMenu *status = m_menu->addMenu(QStringLiteral("Durum değiştir"));
    status->setObjectName(QStringLiteral("status"));
    // The status submenu and logout stay disabled until syncTrayMenuState reports a signed-in
    // user.
    status->setEnabled(false);
    QList<QAction *> presence;
    for (const MenuEntry &entry : kPresenceEntries) {
        QAction *action = addItem(status, QString::fromUtf8(entry.id), QString::fromUtf8(entry.label));
        action->setCheckable(true);
        // presence is empty only for the first entry, so online starts out checked.
        action->setChecked(presence.isEmpty());
        presence << action;
    }
    m_menu->addSeparator();
    QAction *logout = addItem(m_menu.get(), QStringLiteral("logout"), QStringLiteral("Çıkış yap"));
    logout->setEnabled(false);
    addItem(m_menu.get(), QStringLiteral("quit"), QStringLiteral("Uygulamayı kapat"));

    // m_state must be filled before the pending state is replayed, because syncTrayMenuState fails
    // without its items.
    m_state = std::make_unique<TrayMenuState>();
    m_state->statusMenu = status;
    m_state->signOut = logout;
    m_state->online = presence[0];
    m_state->idle = presence[1];
    m_state->dnd = presence[2];
    m_state->offline = presence[3];
    // The client may have sent its state before the tray was built.
    if (m_pending)
        syncTrayMenuState(m_pending->isAuthenticated, m_pending->presencePreference);
    // The reset happens after the replay, so a stored state is applied only once.
    m_pending.reset();

    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    m_icon->setObjectName(QStringLiteral("main"));
    m_icon->setToolTip(QStringLiteral("Parlora"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &Tray::handleActivated);
    m_icon->show();
    return true;
}

QAction *Tray::action(const QString &id) const
{
    // Returns nullptr before setup; otherwise the action is looked up by its id as an object name.
    return m_menu ? m_menu->findChild<QAction *>(id) : nullptr;
}

void Tray::handleMenuAction(const QString &id)
{
    if (id == QLatin1String("show")) {
        showMainWindow();
    } else if (id == QLatin1String("quit")) {
        emit quitRequested(0);
    } else if (id == QLatin1String("logout")) {
        if (m_bridge)
            m_bridge->emitEvent(QString::fromLatin1(kTrayActionEvent),
                                QJsonObject{{"kind", "logout"}, {"presence", QJsonValue::Null}});
    } else if (id.startsWith(QLatin1String("presence_"))) {
        // Example: "presence_dnd" gives "dnd". Any suffix other than the four known ones is
        // ignored and sends no event.
        const QString value = id.mid(int(qstrlen("presence_")));
        if (value == QLatin1String("online") || value == QLatin1String("idle") ||
            value == QLatin1String("dnd") || value == QLatin1String("offline"))
            handlePresenceMenuAction(value);
    }
}

void Tray::handlePresenceMenuAction(const QString &value)
{
    // The checkmark is updated locally before the event is sent, and the event is sent even when
    // the menu state is missing.
    if (m_state)
        m_state->setPresence(value);
    if (m_bridge)
        m_bridge->emitEvent(QString::fromLatin1(kTrayActionEvent),
                            QJsonObject{{"kind", "setPresence"}, {"presence", value}});
}

void Tray::handleActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a left click (delivered on release) toggles the window.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    QWindow *window = findMainWindow();
    if (!window)
        return;
    // This toggles the window: a visible window is hidden, and otherwise it is un-minimized, shown
    // and activated.
    if (window->isVisible())
        window->hide();
    else
        showMainWindow();
}

BridgeResult Tray::syncTrayMenuState(bool isAuthenticated, const QString &presencePreference)
{
    // Only the latest state before setup is kept, and the caller is told it succeeded.
    if (!m_menu) {
        // Not built yet (it follows the first frame): applied when it is.
        m_pending = PendingState{isAuthenticated, presencePreference};
        return BridgeResult::success();
    }
    const BridgeResult failed = BridgeResult::failure(QString::fromUtf8(kTraySyncFailed));
    // This fails when the status submenu or the sign-out item has been destroyed.
    if (!m_state || !m_state->statusMenu || !m_state->signOut)
        return failed;
    m_state->statusMenu->setEnabled(isAuthenticated);
    m_state->signOut->setEnabled(isAuthenticated);
    if (!m_state->setPresence(presencePreference))
        return failed;
    return BridgeResult::success();
}

CommandSpec Tray::syncCommand(Tray *tray)
{
    // The QPointer makes a call after the tray is destroyed fail with kTraySyncFailed instead of
    // using a stale pointer.
    QPointer<Tray> guarded(tray);
    return CommandSpec{QStringLiteral("sync_tray_menu_state"),
                       {{QStringLiteral("isAuthenticated"), ArgType::Bool},
                        {QStringLiteral("presencePreference"), ArgType::String}},
                       CommandThread::Gui,
                       [guarded](const QJsonObject &args, const CommandContext &) {
                           if (!guarded)
                               return BridgeResult::failure(QString::fromUtf8(kTraySyncFailed));
                           return guarded->syncTrayMenuState(
                               args.value(QStringLiteral("isAuthenticated")).toBool(),
                               args.value(QStringLiteral("presencePreference")).toString());
                       }};
}
