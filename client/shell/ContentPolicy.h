#pragma once

#include <QQmlAbstractUrlInterceptor>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

#include <memory>

class QQmlEngine;

// What the client's QML may load: QML and scripts only from inside the executable
// (and Qt's own installed modules); remote images and media only from the web origin,
// its subdomains and, in development builds, loopback.
class ContentPolicy
{
public:
    ContentPolicy(QUrl webOrigin, bool developmentBuild);

    bool allowsRemote(const QUrl &url) const;
    bool allowsCode(const QUrl &url) const;

    // Installs the policy on an engine (its URL interceptor and network factory). The
    // returned object owns both and must outlive the engine.
    struct Installed;
    static std::unique_ptr<Installed> install(QQmlEngine &engine, const ContentPolicy &policy);

private:
    QString m_webHost;
    QString m_webScheme;
    int m_webPort = -1;
    bool m_development = false;
    QString m_qtQmlDir;
};

class ContentPolicyInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    explicit ContentPolicyInterceptor(ContentPolicy policy) : m_policy(std::move(policy)) {}
    QUrl intercept(const QUrl &url, DataType type) override;

private:
    ContentPolicy m_policy;
};

class ContentPolicyNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit ContentPolicyNetworkFactory(ContentPolicy policy) : m_policy(std::move(policy)) {}
    QNetworkAccessManager *create(QObject *parent) override;

private:
    ContentPolicy m_policy;
};

struct ContentPolicy::Installed
{
    std::unique_ptr<ContentPolicyInterceptor> interceptor;
    std::unique_ptr<ContentPolicyNetworkFactory> networkFactory;
};
