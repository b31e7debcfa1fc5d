#pragma once

#include "bridge/AppConfig.h"
#include "bridge/HostBridge.h"
#include "facilities/Facility.h"
#include "tray/Tray.h"
#include "tray/TrayAvailability.h"
#include "window/EdgeResizer.h"

#include <QObject>

#include <memory>
#include <thread>

class QQuickWindow;
class ClientHost;

// The native process: registers the facilities, installs the command table, builds
// the main window with the client inside, runs the setup step and the event loop.
class HostApp : public QObject
{
    Q_OBJECT

public:
    explicit HostApp(AppConfig config, QObject *parent = nullptr);
    ~HostApp() override;

    // Replaces the desktop's tray answer before start() (hosts run without a desktop).
    void setTrayAvailability(std::unique_ptr<TrayAvailability> availability);

    // Start-up up to (not including) the event loop. Returns 0 on success, else the
    // exit status after writing the fixed message to standard error.
    int start(const QStringList &arguments);
    // Runs the event loop; returns the exit status.
    int exec();

    // True when the arguments hold exactly "--hidden" (case-sensitive, no value).
    static bool startsHidden(const QStringList &arguments);
    // The packed QML and assets the executable needs.
    static bool packedAssetsPresent();

    // A later launch handed its arguments to this process: links go to their route, and
    // any launch but autostart's bare "--hidden" brings the window up.
    void acceptLaunch(const QStringList &arguments);

    HostBridge *bridge() const { return m_bridge.get(); }
    Tray *tray() const { return m_tray.get(); }
    TrayAvailability *trayAvailability() const { return m_trayAvailability.get(); }
    QQuickWindow *window() const { return m_window.get(); }
    EdgeResizer *resizer() const { return m_resizer.get(); }
    ClientHost *client() const { return m_client.get(); }

signals:
    // "parlora:" links from a later launch; the deep-link facility routes them.
    void linksReceived(const QStringList &urls);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void trayAvailabilityChanged(bool available);
    // Builds the tray and sets the window icon, once; false (after the fixed message) when
    // the tray cannot be built.
    bool setUpTray();
    void setUpTrayAfterFirstFrame();
    void setUpTrayNow();
    void watchTrayAvailability();
    // Reads the TLS backend on another core once the client heads for the main layout.
    void warmUpTlsForMainLayout();

    AppConfig m_config;
    std::unique_ptr<HostBridge> m_bridge;
    FacilityRegistry m_facilities;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<TrayAvailability> m_trayAvailability;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<EdgeResizer> m_resizer;
    std::unique_ptr<ClientHost> m_client;
    QMetaObject::Connection m_firstFrame;
    bool m_traySetUp = false;
    // Declared last: joined before the members above go.
    std::jthread m_tlsWarmUp;
};
