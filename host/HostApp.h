#pragma once

#include "AppConfig.h"
#include "HostBridge.h"
#include "facilities/Facility.h"
#include "tray/Tray.h"

#include <QObject>

#include <memory>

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

    // Start-up up to (not including) the event loop. Returns 0 on success, else the
    // exit status after writing the fixed message to standard error.
    int start(const QStringList &arguments);
    // Runs the event loop; returns the exit status.
    int exec();

    // True when the arguments hold exactly "--hidden" (case-sensitive, no value).
    static bool startsHidden(const QStringList &arguments);
    // The packed QML and assets the executable needs.
    static bool packedAssetsPresent();

    HostBridge *bridge() const { return m_bridge.get(); }
    Tray *tray() const { return m_tray.get(); }
    QQuickWindow *window() const { return m_window.get(); }
    ClientHost *client() const { return m_client.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Builds the tray and sets the window icon, once; false (after the fixed message) when
    // the tray cannot be built.
    bool setUpTray();
    void setUpTrayAfterFirstFrame();

    AppConfig m_config;
    std::unique_ptr<HostBridge> m_bridge;
    FacilityRegistry m_facilities;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<ClientHost> m_client;
    QMetaObject::Connection m_firstFrame;
    bool m_traySetUp = false;
};
