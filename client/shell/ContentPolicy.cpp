/*
 * Enforces a ContentPolicy on a QML engine at two points: a URL interceptor that swaps any QML,
 * script or qmldir address outside the allowed code locations for a bundled placeholder, and a
 * network factory whose managers rewrite refused remote requests before they go out. install()
 * wires both onto the engine and trims its import paths to allowed locations; each hook keeps its
 * own copy of the policy.
 */
#include "shell/ContentPolicy.h"

#include "shell/ShellLog.h"

#include <QDir>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlEngine>

// Warnings and above show by default; debug lines need a logging rule.
Q_LOGGING_CATEGORY(lcApp, "parlora.app", QtWarningMsg)

namespace {

bool isLoopbackHost(const QString &host)
{
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
           host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

class PolicyNetworkAccessManager : public QNetworkAccessManager
{
public:
    PolicyNetworkAccessManager(ContentPolicy policy, QObject *parent)
        : QNetworkAccessManager(parent), m_policy(std::move(policy))
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        const QUrl url = request.url();
        const QString scheme = url.scheme();
        // data: URLs carry their content inline, so they skip the policy check. A refused request
        // keeps only the host, under the refused: scheme, so the original address is never
        // requested and the query and user info stay out of the log.
        if (scheme != QLatin1String("data") && !m_policy.allowsRemote(url)) {
            qCWarning(lcApp).noquote() << "refused" << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
            QNetworkRequest refused(request);
            refused.setUrl(QUrl(QStringLiteral("refused:%1").arg(url.host())));
            return QNetworkAccessManager::createRequest(op, refused, data);
        }
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    ContentPolicy m_policy;
};

} // namespace

ContentPolicy::ContentPolicy(QUrl webOrigin, bool developmentBuild)
    : m_webHost(webOrigin.host().toLower()), m_webScheme(webOrigin.scheme()), m_webPort(webOrigin.port()),
      m_development(developmentBuild),
      m_qtQmlDir(QDir(QLibraryInfo::path(QLibraryInfo::QmlImportsPath)).canonicalPath())
{
}

bool ContentPolicy::allowsRemote(const QUrl &url) const
{
    const QString scheme = url.scheme();
    const QString host = url.host().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    if (m_development && isLoopbackHost(host))
        return true;
    // Without a web origin host, only development loopback remains allowed.
    if (m_webHost.isEmpty())
        return false;
    // The web origin itself over its own scheme (a loopback service in development
    // speaks plain http); its subdomains over https only.
    if (host == m_webHost)
        return scheme == QLatin1String("https") || (scheme == m_webScheme && url.port() == m_webPort);
    return scheme == QLatin1String("https") && host.endsWith(QLatin1Char('.') + m_webHost);
}

bool ContentPolicy::allowsCode(const QUrl &url) const
{
    if (url.scheme() == QLatin1String("qrc"))
        return true;
    if (url.isLocalFile() && !m_qtQmlDir.isEmpty()) {
        const QString path = QDir::cleanPath(url.toLocalFile());
        // The trailing separator keeps a sibling folder whose name merely starts with the Qt
        // folder's name from matching.
        return path == m_qtQmlDir || path.startsWith(m_qtQmlDir + QLatin1Char('/'));
    }
    return false;
}

std::unique_ptr<ContentPolicy::Installed> ContentPolicy::install(QQmlEngine &engine,
                                                                 const ContentPolicy &policy)
{
    auto installed = std::make_unique<Installed>();
    installed->interceptor = std::make_unique<ContentPolicyInterceptor>(policy);
    installed->networkFactory = std::make_unique<ContentPolicyNetworkFactory>(policy);
    engine.addUrlInterceptor(installed->interceptor.get());
    engine.setNetworkAccessManagerFactory(installed->networkFactory.get());
    // qrc:/qt/qml goes in first and removeDuplicates keeps first occurrences, so it stays at the
    // front of the import list.
    QStringList paths{QStringLiteral("qrc:/qt/qml")};
    for (const QString &path : engine.importPathList()) {
        if (policy.allowsCode(QUrl::fromLocalFile(path)) || path.startsWith(QLatin1String("qrc:")) ||
            path.startsWith(QLatin1Char(':')))
            paths << path;
    }
    paths.removeDuplicates();
    engine.setImportPathList(paths);
    return installed;
}

QUrl ContentPolicyInterceptor::intercept(const QUrl &url, DataType type)
{
    // UrlString covers URLs assigned as property values, which this check does not treat as code.
    if (type == UrlString)
        return url;
    if (m_policy.allowsCode(url))
        return url;
    qCWarning(lcApp).noquote() << "refused code from"
                               << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    // Refused QML, scripts and qmldir files are swapped for the bundled placeholder file.
    return QUrl(QStringLiteral("qrc:/parlora/refused.qml"));
}

QNetworkAccessManager *ContentPolicyNetworkFactory::create(QObject *parent)
{
    return new PolicyNetworkAccessManager(m_policy, parent);
}
