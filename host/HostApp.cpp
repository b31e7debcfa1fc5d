#include "HostApp.h"

#include "shell/ClientHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QQuickWindow>
#include <QTextStream>

#include <cstdio>

namespace {

void failWith(const char *message)
{
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QIcon applicationIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/parlora/icons/32x32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/parlora/icons/128x128.png"), QSize(128, 128));
    icon.addFile(QStringLiteral(":/parlora/icons/128x128@2x.png"), QSize(256, 256));
    return icon;
}

} // namespace

HostApp::HostApp(AppConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_bridge(std::make_unique<HostBridge>())
{
}

HostApp::~HostApp()
{
    m_client.reset();
    m_resizer.reset();
    if (m_window)
        m_window->removeEventFilter(this);
    m_window.reset();
    m_tray.reset();
}

bool HostApp::startsHidden(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--hidden"), Qt::CaseSensitive);
}

bool HostApp::packedAssetsPresent()
{
    return QFile::exists(ClientApp::rootQmlPath()) &&
           QFile::exists(QStringLiteral(":/parlora/icons/32x32.png"));
}

int HostApp::start(const QStringList &arguments)
{
    // 1. Facilities, in their order.
    m_facilities = FacilityRegistry::standard();
    QString error;
    if (!m_facilities.setupAll(*m_bridge, &error)) {
        failWith("error while running parlora application: a desktop facility could not be set up");
        return 1;
    }

    // 2. The command table.
    m_tray = std::make_unique<Tray>(m_bridge.get());
    m_bridge->registerCommand(Tray::syncCommand(m_tray.get()));
    connect(m_tray.get(), &Tray::quitRequested, qApp, [](int status) { QCoreApplication::exit(status); });

    // 3. The packed client and its assets.
    if (!packedAssetsPresent()) {
        failWith("error while running parlora application: the packed client assets could not be prepared");
        return 101;
    }
    const QIcon icon = applicationIcon();
    QGuiApplication::setWindowIcon(icon);

    m_window = std::make_unique<QQuickWindow>();
    m_window->setObjectName(QStringLiteral("main"));
    m_window->setTitle(m_config.productName);
    m_window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint |
                       Qt::WindowCloseButtonHint);
    m_window->resize(1280, 800);
    m_window->setMinimumSize(QSize(900, 600));
    m_window->setColor(QColor(QStringLiteral("#111214")));
    // 4. The close hook, on the main window only: other windows (dialogs) close as usual.
    m_window->installEventFilter(this);
    // The frameless window resizes from its edges.
    m_resizer = std::make_unique<EdgeResizer>(m_window.get());

    // 5. The setup step, once the window exists: the tray, then "--hidden".
    if (!m_tray->setup(icon, &error)) {
        failWith("error while running parlora application: the tray could not be set up");
        return 1;
    }
    // Without a tray the window is the only way in: "--hidden" then shows it too.
    if (!m_trayAvailability)
        m_trayAvailability = std::make_unique<TrayAvailability>();
    connect(m_trayAvailability.get(), &TrayAvailability::availableChanged, this,
            &HostApp::trayAvailabilityChanged);
    if (!startsHidden(arguments) || !m_trayAvailability->available()) {
        m_window->show();
        m_window->requestActivate();
    }

    // Start-up measurements and process tests watch for this line.
    if (qEnvironmentVariableIsSet("PARLORA_REPORT_FIRST_FRAME")) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        // The first frame of the sign-in screen or the main layout (past the update gate
        // and the session restore).
        *connection = connect(m_window.get(), &QQuickWindow::frameSwapped, this, [this, connection] {
            const QString stage = m_client && m_client->app() ? m_client->app()->stage() : QString();
            if (stage != QLatin1String("signIn") && stage != QLatin1String("main"))
                return;
            disconnect(*connection);
            std::printf("first-frame %s\n", qPrintable(stage));
            std::fflush(stdout);
        });
    }

    // The client loads inside the window, shown or hidden.
    m_client = std::make_unique<ClientHost>(m_config, m_bridge.get(), m_window.get());
    if (!m_client->start()) {
        failWith("error while running parlora application: the packed client assets could not be prepared");
        return 101;
    }
    return 0;
}

int HostApp::exec()
{
    const int status = QApplication::exec();
    // A quit while a command still runs must not wait for it.
    if (!m_bridge->waitForCommands(250)) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

void HostApp::setTrayAvailability(std::unique_ptr<TrayAvailability> availability)
{
    m_trayAvailability = std::move(availability);
}

void HostApp::acceptLaunch(const QStringList &arguments)
{
    QStringList links;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("parlora:"), Qt::CaseInsensitive))
            links << argument;
    }
    if (!links.isEmpty())
        emit linksReceived(links);
    // Autostart at login while we already run: stay as we are.
    if (arguments == QStringList{QStringLiteral("--hidden")})
        return;
    showMainWindow();
}

void HostApp::trayAvailabilityChanged(bool available)
{
    // The tray went away while the window was hidden: bring it back, or nothing could.
    if (!available && m_window && !m_window->isVisible())
        showMainWindow();
}

bool HostApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == m_window.get()) {
        m_window->hide();
        event->ignore();
        // With no tray to bring it back, closing ends the process.
        if (!m_trayAvailability || !m_trayAvailability->available())
            QCoreApplication::exit(0);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
