#include "AppConfig.h"
#include "HostApp.h"

#include <QApplication>
#include <QQuickStyle>


int main(int argc, char *argv[])
{
    const AppConfig config = AppConfig::fromBuild();
    QApplication::setApplicationName(config.productName);
    QApplication::setApplicationVersion(config.version);
    QApplication::setDesktopFileName(config.appId);
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);

    HostApp host(config);
    if (const int status = host.start(QCoreApplication::arguments()); status != 0)
        return status;
    return host.exec();
}
