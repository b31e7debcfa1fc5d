#include "HostApp.h"
#include "bridge/AppConfig.h"
#include "i18n/TextDictionary.h"
#include "instance/SingleInstance.h"
#include "startup/PluginPreload.h"
#include "startup/SceneGraphChoice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QImageReader>
#include <QPalette>
#include <QQuickStyle>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    // What the first frame would otherwise wait for on the main thread (fontconfig's
    // configuration and caches, the parsed text dictionary) is read on another core
    // while the application, the window and the QML are built; the QML plugins are mapped
    // there too, before the type loader asks for them.
    std::jthread warmUp([] {
        FcInit();
        preloadQmlPlugins();
        TextDictionary::builtin();
    });
    applySceneGraphChoice();

    const AppConfig config = AppConfig::fromBuild();
    QApplication::setApplicationName(config.productName);
    QApplication::setApplicationVersion(config.version);
    QApplication::setDesktopFileName(config.appId);
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    // The image format plugins (the first image) and the session bus connection (the
    // accessibility check of the first item) likewise. The TLS backend waits for the main
    // layout (HostApp).
    std::jthread warmUpWithApp([] {
        QImageReader::supportedImageFormats();
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            QDBusConnection::sessionBus();
    });

    // One Parlora per user, settled before anything expensive: a later launch hands its
    // arguments to the running process and ends.
    SingleInstance instance(SingleInstance::socketPathFor(config.appId));
    switch (instance.claim(QCoreApplication::arguments().mid(1))) {
    case SingleInstance::Role::Secondary:
        return 0;
    case SingleInstance::Role::Unanswered:
        std::fputs("Parlora is already running but does not answer.\n", stderr);
        return 1;
    case SingleInstance::Role::Primary:
        break;
    }

    // A dark palette so the Fusion controls match the client's colours.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1b, 0x1d, 0x21));
    palette.setColor(QPalette::WindowText, QColor(0xe8, 0xea, 0xed));
    palette.setColor(QPalette::Base, QColor(0x11, 0x12, 0x14));
    palette.setColor(QPalette::AlternateBase, QColor(0x24, 0x27, 0x2c));
    palette.setColor(QPalette::Text, QColor(0xe8, 0xea, 0xed));
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0xa0, 0xa6));
    palette.setColor(QPalette::Button, QColor(0x24, 0x27, 0x2c));
    palette.setColor(QPalette::ButtonText, QColor(0xe8, 0xea, 0xed));
    palette.setColor(QPalette::Highlight, QColor(0x58, 0x65, 0xf2));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x24, 0x27, 0x2c));
    palette.setColor(QPalette::ToolTipText, QColor(0xe8, 0xea, 0xed));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6b, 0x70, 0x76));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6b, 0x70, 0x76));
    QApplication::setPalette(palette);

    HostApp host(config);
    if (const int status = host.start(QCoreApplication::arguments()); status != 0)
        return status;
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &host, &HostApp::acceptLaunch);
    return host.exec();
}
