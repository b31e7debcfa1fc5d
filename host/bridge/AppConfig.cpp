/*
 * Builds the executable's configuration from macros set at build time; fromBuild starts from those
 * values and lets environment variables replace the two origins.
 */
#include "bridge/AppConfig.h"

#include "bridge/BuildConfig.h"

AppConfig AppConfig::compiledIn()
{
    AppConfig config;
    config.productName = QStringLiteral(PARLORA_BUILD_PRODUCT_NAME);
    config.version = QStringLiteral(PARLORA_BUILD_VERSION);
    config.appId = QStringLiteral(PARLORA_BUILD_APP_ID);
    config.apiOrigin = QUrl(QStringLiteral(PARLORA_BUILD_API_ORIGIN));
    config.webOrigin = QUrl(QStringLiteral(PARLORA_BUILD_WEB_ORIGIN));
    const QString endpoint = QStringLiteral(PARLORA_BUILD_UPDATER_ENDPOINT);
    // With no endpoint built in, the manifest sits under the web origin; stripping a trailing
    // slash first keeps the joined path from holding a double slash.
    config.updaterEndpoint = endpoint.isEmpty() ? QUrl(config.webOrigin.toString(QUrl::StripTrailingSlash) +
                                                       QStringLiteral("/downloads/desktop/latest.json"))
                                                : QUrl(endpoint);
    config.updaterPublicKey = QStringLiteral(PARLORA_BUILD_UPDATER_PUBKEY);
    config.developmentBuild = PARLORA_BUILD_DEV_LOOPBACK;
    return config;
}

AppConfig AppConfig::fromBuild()
{
    AppConfig config = compiledIn();
    const QByteArray api = qgetenv("PARLORA_API_ORIGIN");
    // An unset or empty variable leaves the compiled-in origin as it is.
    if (!api.isEmpty())
        config.apiOrigin = QUrl(QString::fromUtf8(api));
    const QByteArray web = qgetenv("PARLORA_WEB_ORIGIN");
    if (!web.isEmpty())
        config.webOrigin = QUrl(QString::fromUtf8(web));
    return config;
}
