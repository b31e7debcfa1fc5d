#include "HostApp.h"

#include "commands/DesktopCommands.h"
#include "facilities/UrlOpener.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "shell/ClientHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QQuickWindow>
#include <QSslSocket>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// How long a shown window waits at most for its first frame before the tray is built.
constexpr int kTrayAtTheLatestMs = 2000;

// Whether the root's stage shows the main layout, built to its end.
bool mainLayoutShown(const QQuickItem *root)
{
    const auto *stage = root->findChild<QObject *>(QStringLiteral("stage"));
    const auto *item = stage ? stage->property("item").value<QObject *>() : nullptr;
    return item && item->objectName() == QLatin1String("mainLayout");
}

// Whether the main layout is built and its first load over: the signed-in screen settled.
bool mainLayoutSettled(const ClientApp *app)
{
    return app && app->rootItem() && app->stage() == ClientApp::Main &&
           !app->servers()->navigation()->firstLoadRunning() && mainLayoutShown(app->rootItem());
}

void failWith(const char *message)
{
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Hands the heap pages the start-up freed (parsed sources, type loading, the first
// layout) back to the system.
void releaseStartUpMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

struct IconFile
{
    int size;
    const char *path;
};

constexpr IconFile kIconFiles[] = {
    {32, ":/parlora/icons/32x32.png"},
    {128, ":/parlora/icons/128x128.png"},
    {256, ":/parlora/icons/128x128@2x.png"},
};

// The application icon from its packed files. Each request decodes the file that fits
// and keeps nothing: the window and the tray ask rarely, and holding the decoded images
// would cost a third of a megabyte for the life of the process.
class PackedIconEngine : public QIconEngine
{
public:
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The smallest file at least as large as asked, else the largest.
        const int wanted = qMax(size.width(), size.height());
        const IconFile *file = &kIconFiles[std::size(kIconFiles) - 1];
        for (const IconFile &candidate : kIconFiles) {
            if (candidate.size >= wanted) {
                file = &candidate;
                break;
            }
        }
        QImage image(QString::fromLatin1(file->path));
        if (image.isNull() || size.isEmpty())
            return {};
        if (image.size() != size)
            image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return QPixmap::fromImage(std::move(image));
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const IconFile &file : kIconFiles)
            sizes << QSize(file.size, file.size);
        return sizes;
    }

    QIconEngine *clone() const override { return new PackedIconEngine; }
    QString key() const override { return QStringLiteral("parlora-packed"); }
};

QIcon applicationIcon()
{
    return QIcon(new PackedIconEngine);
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
    desktop_commands::registerAll(*m_bridge, std::make_shared<SystemUrlOpener>(),
                                  std::make_shared<SystemSaveDialog>());
    connect(m_tray.get(), &Tray::quitRequested, qApp, [](int status) { QCoreApplication::exit(status); });

    // 3. The packed client and its assets.
    if (!packedAssetsPresent()) {
        failWith("error while running parlora application: the packed client assets could not be prepared");
        return 101;
    }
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

    // 5. The setup step, once the window exists: the tray, then "--hidden". A shown window
    // gets its tray (and starts watching whether a tray host exists) after its first frame;
    // without a tray the window is the only way in, so "--hidden" then shows it too.
    bool hidden = false;
    if (startsHidden(arguments)) {
        watchTrayAvailability();
        hidden = m_trayAvailability->available();
    }
    if (hidden) {
        if (!setUpTray())
            return 1;
        QTimer::singleShot(0, this, &releaseStartUpMemory);
    } else {
        setUpTrayAfterFirstFrame();
        m_window->show();
        m_window->requestActivate();
    }

    // Start-up measurements and process tests watch for this line.
    if (qEnvironmentVariableIsSet("PARLORA_REPORT_FIRST_FRAME")) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        // The first frame of the sign-in screen or the main layout (past the update gate
        // and the session restore).
        *connection = connect(m_window.get(), &QQuickWindow::frameSwapped, this, [this, connection] {
            const ClientApp *app = m_client ? m_client->app() : nullptr;
            const auto stage = app && app->rootItem() ? app->stage() : ClientApp::Restoring;
            if (stage != ClientApp::SignIn && stage != ClientApp::Main)
                return;
            disconnect(*connection);
            std::printf("first-frame %s\n", stage == ClientApp::Main ? "main" : "signIn");
            std::fflush(stdout);
        });
        // And the first frame of the signed-in layout complete: the first load over, a server
        // selected with its snapshot in (what the start-up benchmark compares).
        auto ready = std::make_shared<QMetaObject::Connection>();
        *ready = connect(m_window.get(), &QQuickWindow::frameSwapped, this, [this, ready] {
            ClientApp *app = m_client ? m_client->app() : nullptr;
            if (!mainLayoutSettled(app))
                return;
            const ServerStore *store = app->servers()->store();
            if (store->activeServerId().isEmpty() || store->members(store->activeServerId()).isEmpty())
                return;
            disconnect(*ready);
            std::printf("first-frame ready\n");
            std::fflush(stdout);
        });
    }

    // The client loads inside the window, shown or hidden.
    m_client = std::make_unique<ClientHost>(m_config, m_bridge.get(), m_window.get());
    m_client->setAsynchronousRoot(true);
    connect(m_client.get(), &ClientHost::failed, this, [] {
        failWith("error while running parlora application: the packed client assets could not be prepared");
        QCoreApplication::exit(101);
    });
    if (!m_client->start()) {
        failWith("error while running parlora application: the packed client assets could not be prepared");
        return 101;
    }
    warmUpTlsForMainLayout();
    connect(m_client.get(), &ClientHost::reloaded, this, &HostApp::warmUpTlsForMainLayout);
    return 0;
}

void HostApp::warmUpTlsForMainLayout()
{
    // The hub's socket loads the TLS backend when it is made, even for a plain connection,
    // and the main layout's first load waits for it; the sign-in screen never makes one, and
    // once loaded the backend stays resident for the whole run.
    ClientApp *app = m_client ? m_client->app() : nullptr;
    if (!app || m_tlsWarmUp.joinable())
        return;
    auto warmUp = [this] {
        const ClientApp *current = m_client ? m_client->app() : nullptr;
        if (current && current->stage() == ClientApp::Main && !m_tlsWarmUp.joinable())
            m_tlsWarmUp = std::jthread([] { QSslSocket::supportsSsl(); });
    };
    connect(app, &ClientApp::stageChanged, this, warmUp);
    warmUp();
}

void HostApp::setUpTrayAfterFirstFrame()
{
    // Queued: the frame reaches the screen before the tray's D-Bus and image work runs. The
    // frame that counts shows the client's first screen settled: the sign-in screen, or the
    // main layout built and its first load over (the window is shown before the client's QML
    // has loaded, and the layout is built while the first load runs). A window that is never
    // exposed (another desktop), or a first screen that takes long, gets its tray after a
    // short wait.
    auto setUpAfterFrame = [this] {
        const ClientApp *app = m_client ? m_client->app() : nullptr;
        if (!app || !app->rootItem())
            return;
        if (app->stage() == ClientApp::SignIn || mainLayoutSettled(app))
            setUpTrayNow();
    };
    m_firstFrame =
        connect(m_window.get(), &QQuickWindow::frameSwapped, this, setUpAfterFrame, Qt::QueuedConnection);
    QTimer::singleShot(kTrayAtTheLatestMs, this, &HostApp::setUpTrayNow);
}

void HostApp::setUpTrayNow()
{
    if (m_traySetUp)
        return;
    if (!setUpTray()) {
        QCoreApplication::exit(1);
        return;
    }
    QTimer::singleShot(0, this, &releaseStartUpMemory);
}

void HostApp::watchTrayAvailability()
{
    if (m_trayAvailability)
        return;
    m_trayAvailability = std::make_unique<TrayAvailability>();
    connect(m_trayAvailability.get(), &TrayAvailability::availableChanged, this,
            &HostApp::trayAvailabilityChanged);
}

bool HostApp::setUpTray()
{
    if (m_traySetUp)
        return true;
    m_traySetUp = true;
    disconnect(m_firstFrame);
    watchTrayAvailability();
    const QIcon icon = applicationIcon();
    QGuiApplication::setWindowIcon(icon);
    QString error;
    if (!m_tray->setup(icon, &error)) {
        failWith("error while running parlora application: the tray could not be set up");
        return false;
    }
    return true;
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
    connect(m_trayAvailability.get(), &TrayAvailability::availableChanged, this,
            &HostApp::trayAvailabilityChanged);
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
