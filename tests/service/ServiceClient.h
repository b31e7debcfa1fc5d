#pragma once

// A small blocking HTTP client for the service tests: a real QNetworkAccessManager
// talking to the service over loopback.

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrl>

struct HttpResult
{
    int status = 0;
    QJsonObject json;
    QByteArray raw;
    QHash<QByteArray, QByteArray> headers; // names in lower case

    QString code() const { return json.value(QStringLiteral("code")).toString(); }
    QString metadata(const QString &field) const
    {
        return json.value(QStringLiteral("metadata")).toObject().value(field).toString();
    }
    QJsonArray array() const { return QJsonDocument::fromJson(raw).array(); }
};

class ServiceClient
{
public:
    explicit ServiceClient(quint16 port) : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port)) {}

    HttpResult send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                    const QByteArray &token = {})
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply *reply = m_nam.sendCustomRequest(request, method, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(30000);
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.raw = reply->readAll();
        for (const auto &[name, value] : reply->rawHeaderPairs())
            result.headers.insert(name.toLower(), value);
        result.json = QJsonDocument::fromJson(result.raw).object();
        reply->deleteLater();
        return result;
    }

    HttpResult post(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    HttpResult patch(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("PATCH", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    HttpResult put(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("PUT", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    HttpResult get(const QString &path, const QByteArray &token = {}) { return send("GET", path, {}, token); }
    HttpResult del(const QString &path, const QByteArray &token = {})
    {
        return send("DELETE", path, {}, token);
    }

private:
    QString m_base;
    QNetworkAccessManager m_nam;
};
