#pragma once

#include <QString>
#include <QUrl>

// The build configuration the executable carries (CMake cache settings).
struct AppConfig
{
    QString productName;
    QString version;
    QString appId;  // reverse-domain identifier; names the per-user data folders
    QUrl apiOrigin; // REST under /api, the hub under /hubs/chat
    QUrl webOrigin; // update manifest, invite links, allowed remote media
    QUrl updaterEndpoint;
    QString updaterPublicKey;      // base64 text of the minisign public key
    bool developmentBuild = false; // loopback origins allowed over plain HTTP; TLS is never relaxed

    // The compiled-in values. Development and test runs may point the app at another
    // local service with PARLORA_API_ORIGIN / PARLORA_WEB_ORIGIN.
    static AppConfig fromBuild();
    static AppConfig compiledIn();
};
